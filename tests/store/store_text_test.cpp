// A payload handed as pieces is signed and written piece by piece; the file
// must be the one its joined text gives, byte for byte, wherever the pieces
// are cut: saved games are read back from these files.
#include "games/store_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../games/temp_state_dir.h"
#include "games/quoted_text.h"
#include "store/store.h"

namespace cv {
namespace {

StoreText pieced(const std::vector<std::string>& pieces) {
  StoreText text;
  for (const std::string& piece : pieces) text.add(make_store_piece(piece));
  return text;
}

// Many pieces, more than one system call takes at once, some small, some
// large enough to be hashed on their own.
std::vector<std::string> many_pieces() {
  std::vector<std::string> pieces;
  for (int i = 0; i < 3000; ++i) {
    pieces.push_back(i % 2 == 0 ? "," : "\"t" + std::to_string(i) + "\":{\"n\":\"\xC3\xA9\"}");
    if (i % 700 == 0) pieces.push_back(std::string(5000 + i, 'x'));
  }
  return pieces;
}

TEST(StoreText, TheFileFromPiecesIsTheFileFromTheJoinedText) {
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
  };
  const Case cases[] = {
      {"nothing", {}},
      {"empty pieces among others", {"", "{\"a\":1}", ""}},
      {"plain entries", {"{\"matches\":{", "\"a\":{}", ",", "\"b\":[1,2]", "}}"}},
      {"characters of every width within pieces", {"\"\xC3\xA9\"", ",\"\xE2\x82\xAC\"", ",\"\xF0\x9F\x8E\xA1\""}},
      {"a character cut in two", {"\"caf\xC3", "\xA9\""}},
      {"a four-byte character over three pieces", {"a\xF0\x9F", "\x8E", "\xA1z"}},
      {"a cut character first", {"\x82\xAC tail"}},
      {"invalid bytes on both sides of a cut", {"a\xFF", "\x80\x80", "\xFE" "b"}},
      {"a truncated character before a plain piece", {"a\xE2\x82", "b\xE2\x82"}},
      {"escapes at the cuts", {"back\\", "\"quote\n", "\x01", "\x7F", "\t"}},
      {"many pieces", many_pieces()},
  };
  for (const Case& c : cases) {
    testing_support::TempStateDir dir;
    const auto file = dir.file(std::string(kSpinRoyaleStore));
    const StoreText text = pieced(c.pieces);
    std::string joined;
    for (const std::string& piece : c.pieces) joined += piece;
    ASSERT_EQ(text.joined(), joined) << c.name;
    EXPECT_EQ(sign_text(text), sign_payload(joined)) << c.name;

    ASSERT_TRUE(save_store_payload(kSpinRoyaleStore, joined)) << c.name;
    const std::string expected = testing_support::read_text(file);
    ASSERT_TRUE(save_store_text(kSpinRoyaleStore, text)) << c.name;
    EXPECT_EQ(testing_support::read_text(file), expected) << c.name << ": saved at once";
    QuotedText quoted;
    KeptMac mac;
    ASSERT_TRUE(save_store_text(kSpinRoyaleStore, text, quoted, mac)) << c.name;
    EXPECT_EQ(testing_support::read_text(file), expected) << c.name << ": through a writer";
    ASSERT_TRUE(save_store_text(kSpinRoyaleStore, StoreText(joined), quoted, mac)) << c.name;
    EXPECT_EQ(testing_support::read_text(file), expected) << c.name << ": whole through a writer";
  }
}

}  // namespace
}  // namespace cv
