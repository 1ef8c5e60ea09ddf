// A store file's writer escapes again only what changed: whatever the edits
// between two texts, the quoted form is the one json::write_string writes,
// and the file written from it is the one written from the text alone.
#include "games/quoted_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/json_writer.h"
#include "store/store.h"
#include "temp_state_dir.h"

namespace cv {
namespace {

std::string written(std::string_view text) {
  std::string out;
  json::write_string(text, out);
  return out;
}

// Text like a snapshot's, with characters of every width, bytes that are no
// valid UTF-8 and control characters among them.
std::string sample(std::mt19937& rng, std::size_t length) {
  static const std::vector<std::string> kPieces = {
      R"({"id":")", R"(","coins":12,)", "\\", "abc", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x8E\xA1",
      "\xE2\x82", "\x80", "\xFF", "\n", "\x01", " ", "}"};
  std::string out;
  while (out.size() < length) out += kPieces[rng() % kPieces.size()];
  return out;
}

TEST(QuotedText, EachTextIsQuotedAsTheWriterQuotesIt) {
  struct Case {
    const char* name;
    std::vector<std::string> texts;
  };
  const std::string big(10'000, 'x');
  const Case cases[] = {
      {"from nothing and back", {"", "a\"b", "", ""}},
      {"a change at either end", {big, "y" + big.substr(1), big.substr(1) + "\"", big}},
      {"a character completed across the change", {big + "\xE2\x82" + "a" + big, big + "\xE2\x82\xAC" + big}},
      {"a character cut by the change", {big + "\xE2\x82\xAC" + big, big + "\xE2" + "a\x82\xAC" + big}},
      {"a continuation first, then something before it", {"\x80" + big, "\xE2\x82" + std::string("\x80") + big}},
      {"an insertion and a removal in the middle", {big + big, big + "\"ins\"" + big, big + big.substr(7)}},
  };
  for (const Case& c : cases) {
    QuotedText quoted;
    for (std::size_t i = 0; i < c.texts.size(); ++i) {
      EXPECT_EQ(quoted.quote(c.texts[i]), written(c.texts[i])) << c.name << ", text " << i;
    }
  }
}

TEST(QuotedText, AnyRunOfEditsGivesTheWritersForm) {
  std::mt19937 rng(20261215);
  QuotedText quoted;
  std::string text = sample(rng, 50'000);
  for (int round = 0; round < 300; ++round) {
    // One to three edits anywhere: replace a stretch with new text.
    for (int edits = 1 + static_cast<int>(rng() % 3); edits > 0; --edits) {
      const std::size_t at = text.empty() ? 0 : rng() % text.size();
      const std::size_t cut = std::min<std::size_t>(rng() % 40, text.size() - at);
      text.replace(at, cut, sample(rng, rng() % 40));
    }
    ASSERT_EQ(quoted.quote(text), written(text)) << "round " << round;
  }
}

TEST(QuotedText, TheFileIsTheOneWrittenFromTheTextAlone) {
  testing_support::TempStateDir dir;
  const std::string payload = R"({"matches":{},"name":"é \"quoted\"\n"})";
  Json envelope = Json::object();
  envelope["payload"] = payload;
  envelope["tag"] = sign_payload(payload);
  const std::string expected = json::dump(envelope);

  ASSERT_TRUE(save_store_payload(kSpinRoyaleStore, payload));
  EXPECT_EQ(testing_support::read_text(dir.file(std::string(kSpinRoyaleStore))), expected);
  QuotedText quoted;
  ASSERT_TRUE(save_store_payload(kSpinRoyaleStore, payload, quoted));
  EXPECT_EQ(testing_support::read_text(dir.file(std::string(kSpinRoyaleStore))), expected);
}

}  // namespace
}  // namespace cv
