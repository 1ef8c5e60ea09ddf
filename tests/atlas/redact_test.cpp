// The redaction, the size estimate, sample fitting, the outbox and the
// payload bytes: what may leave the machine and how much of it.
#include <gtest/gtest.h>

#include "atlas/limits.h"
#include "atlas/payload.h"
#include "atlas/redact.h"
#include "atlas/sample.h"
#include "atlas_fixture.h"
#include "common/base64.h"

namespace cv::atlas::test {
namespace {

struct RedactCase {
  const char* name;
  const char* in;
  const char* out;
  bool truncated;
};

TEST(AtlasRedact, Table) {
  // Under a secret key, texts and numbers are replaced, while booleans, nulls and empty texts
  // stay. The key's effect reaches down through nested objects and arrays. A cookie name counts
  // only with its "=", which is why "sessionid is fine" survives, and a match replaces the whole
  // text, not just the cookie.
  const RedactCase cases[] = {
      {"secret-like keys match by substring, any case",
       R"({"user_token_id":"abc","AuthLevel":"x","signature":42,"token":true,"plain":"keep","n":1})",
       R"({"user_token_id":"<redacted>","AuthLevel":"<redacted>","signature":"<redacted>","token":true,"plain":"keep","n":1})",
       false},
      {"everything under a secret key", R"({"session":{"a":"x","b":[1,"y",""],"c":null}})",
       R"({"session":{"a":"<redacted>","b":["<redacted>","<redacted>",""],"c":null}})", false},
      {"a cookie anywhere in a text", R"({"h":"a=1; SessionID=xyz","u":"x?tt_csrf_token=q","v":"sessionid is fine"})",
       R"({"h":"<redacted>","u":"<redacted>","v":"sessionid is fine"})", false},
      {"payloadAsU8 only at the top", R"({"payloadAsU8":[1],"x":{"payloadAsU8":[2]}})",
       R"({"x":{"payloadAsU8":[2]}})", false},
  };
  for (const auto& c : cases) {
    Redacted r = redact_json(parse(c.in), kRedactBudget);
    EXPECT_EQ(r.value, parse(c.out)) << c.name;
    // Hiding a value or removing payloadAsU8 does not count as truncation; the flag stands for
    // content given up to a limit.
    EXPECT_EQ(r.truncated, c.truncated) << c.name;
  }
}

TEST(AtlasRedact, LongTextsDepthAndWidth) {
  // 600 units, some of them a surrogate pair straddling the cut.
  std::string text = std::string(511, 'a') + "\xF0\x9F\x98\x80" + std::string(87, 'b');
  Redacted r = redact_json(Json{{"t", text}}, kRedactBudget);
  EXPECT_TRUE(r.truncated);
  // The pair fills units 512 and 513, so a cut at 512 would keep half of it. The text stops at 511
  // instead and the ellipsis follows.
  EXPECT_EQ(r.value["t"], std::string(511, 'a') + "\xE2\x80\xA6");
  Redacted plain = redact_json(Json{{"t", std::string(600, 'z')}}, kRedactBudget);
  EXPECT_EQ(plain.value["t"], std::string(512, 'z') + "\xE2\x80\xA6");
  // 2 for the object, 1 + 4 for the key, 513 + 2 for the text.
  EXPECT_EQ(plain.bytes_used, 2 + 5 + 515);

  // A cookie header longer than the cut: its cookie's name comes after
  // unit 512, the session token before it.
  std::string header = "x-sign-on=S3CR3TV4LU3; " + std::string(520, 'h') + "; sessionid=abc";
  // The first part is 23 units long, so "sessionid=" starts at unit 546, past the cut. The search
  // for cookies must therefore read the whole text before it is shortened; a search of the first
  // 512 units would find no cookie and let the token through.
  header.resize(620, 'h');
  Redacted cookie = redact_json(Json{{"h", header}}, kRedactBudget);
  EXPECT_EQ(cookie.value["h"], "<redacted>");
  EXPECT_TRUE(cookie.truncated);

  Json deep = 1;
  for (int i = 0; i < 40; ++i) deep = Json{{"d", deep}};
  Redacted d = redact_json(deep, kRedactBudget);
  EXPECT_TRUE(d.truncated);
  const Json* at = &d.value;
  // Steps through the 32 objects that are kept. The value below them, still eight objects deep,
  // was replaced by a single ellipsis.
  for (int i = 0; i < 32; ++i) at = &(*at)["d"];
  EXPECT_EQ(*at, "\xE2\x80\xA6");

  Json wide = Json::array();
  for (int i = 0; i < 60; ++i) wide.push_back(i);
  Redacted w = redact_json(wide, kRedactBudget);
  EXPECT_TRUE(w.truncated);
  // Elements past the 50th are dropped with no ellipsis in their place, so only the flag tells
  // that the array was longer.
  EXPECT_EQ(w.value.size(), 50u);
}

TEST(AtlasRedact, BudgetRunsOut) {
  // The object costs 2, which leaves room to start on "a". That entry takes 5 for the key and 12
  // for the text, bringing the total to 19, so "b" is not taken.
  Redacted r = redact_json(Json{{"a", "0123456789"}, {"b", "x"}}, 10);
  EXPECT_TRUE(r.truncated);
  EXPECT_EQ(r.value, parse(R"({"a":"0123456789"})"));
  // The entry that crossed the budget is kept and counted in full.
  EXPECT_EQ(r.bytes_used, 2 + 12 + 5);
  // With nothing to spend, even the outermost object is not opened: the result is null, not an
  // empty object.
  Redacted none = redact_json(Json{{"a", 1}}, 0);
  EXPECT_TRUE(none.truncated);
  EXPECT_TRUE(none.value.is_null());
}

// Wraps the number 1 in the given count of objects: nested(2) is {"d":{"d":1}}, and nested(0) is
// the bare number.
Json nested(int levels) {
  Json v = 1;
  for (int i = 0; i < levels; ++i) v = Json{{"d", v}};
  return v;
}

Json array_of(int n) {
  Json a = Json::array();
  for (int i = 0; i < n; ++i) a.push_back(i);
  return a;
}

Json object_of(int n) {
  Json o = Json::object();
  for (int i = 0; i < n; ++i) o["k" + std::to_string(i)] = i;
  return o;
}

TEST(AtlasRedact, RawBytesGoOnlyWhereEverythingWasReadAndNothingHidden) {
  struct Case {
    const char* name;
    Json in;
    std::int64_t budget;
    bool clears;
  };
  // Each limit is tried on both sides: 50 and 51 elements, 2000 and 2001 entries, 32 and 33
  // levels. The number inside 32 objects is still read; with 33, an object stands at that depth
  // and is not opened.
  const Case cases[] = {
      {"plain", Json{{"a", "x"}, {"n", 1}}, kRedactBudget, true},
      {"a text cut at 512 units is read whole", Json{{"t", std::string(600, 't')}}, kRedactBudget, true},
      {"50 array elements", array_of(50), kRedactBudget, true},
      {"51 array elements", array_of(51), kRedactBudget, false},
      {"2000 object entries", object_of(2000), kRedactBudget, true},
      {"2001 object entries", object_of(2001), kRedactBudget, false},
      {"32 nested objects", nested(32), kRedactBudget, true},
      {"33 nested objects", nested(33), kRedactBudget, false},
      {"the budget runs out", Json{{"a", "0123456789"}, {"b", "x"}}, 10, false},
      {"a secret key over a bool", Json{{"isAuthorized", true}}, kRedactBudget, false},
      {"a secret key over an empty text", Json{{"token", ""}}, kRedactBudget, false},
      {"a cookie in a text", Json{{"h", "ttwid=1"}}, kRedactBudget, false},
  };
  for (const auto& c : cases) {
    // This is a stricter question than whether a value was replaced, and a different one from
    // truncated. A secret key over a boolean blocks the bytes although its value stays in the
    // JSON, while a text cut at 512 units does not, because all of it was searched.
    EXPECT_EQ(redact_json(c.in, c.budget).clears_raw_bytes(), c.clears) << c.name;
  }
}

TEST(AtlasRedact, SizeEstimate) {
  // The weights add up to 37, while the text itself has 26 characters: this is an estimate, not
  // the printed length.
  EXPECT_EQ(json_size_estimate(parse(R"({"ab":[null,true,1,"xyz"]})")), (2 + 4) + (4 + 2) + 4 + 8 + 8 + 5);
  EXPECT_EQ(json_size_estimate(Json("\xF0\x9F\x98\x80")), 4);  // two units and the quotes
  Json many = Json::array();
  for (int i = 0; i < 10000; ++i) many.push_back(std::string(10, 'x'));
  EXPECT_GT(json_size_estimate(many), kSizeEstimateCap);
  // Counting stops soon after the cap is passed, so the overshoot stays below the cost of two of
  // these strings. Counted to the end, 10,000 texts of 10 units and two quotes would come to at
  // least 120,000.
  EXPECT_LT(json_size_estimate(many), kSizeEstimateCap + 20);
}

TEST(AtlasRedact, SecretBytes) {
  EXPECT_TRUE(bytes_look_secret("xx\x01Cookie: SESSIONID=abc"));
  // A bare key name is enough here, in any case and without "=". The explicit length 7 is the two
  // leading bytes plus the five letters.
  EXPECT_TRUE(bytes_look_secret(std::string("\x0a\x05TOKEN", 7)));
  EXPECT_FALSE(bytes_look_secret("hello world \x01\x02"));
}

// The id joins the reason's name and the size, such as "new_type100", so two samples of equal
// reason and size share an id unless the caller adds to it.
AtlasSample sample_of(SampleReason reason, std::int64_t size) {
  AtlasSample s;
  s.reason = reason;
  s.size = size;
  s.id = std::string(sample_reason_name(reason)) + std::to_string(size);
  return s;
}

TEST(AtlasOutbox, EvictsByClassAndSize) {
  Outbox full;
  for (int i = 0; i < 8; ++i) {
    auto s = sample_of(SampleReason::NewType, 100 + i);
    ASSERT_TRUE(atlas_queue_sample(full, s));
  }
  auto refresh = sample_of(SampleReason::Refresh, 10);
  EXPECT_FALSE(atlas_queue_sample(full, refresh));
  // A newcomer pushes out only samples of a lower class. Against eight of its own class it is
  // refused, however small it is.
  auto ninth = sample_of(SampleReason::NewType, 10);
  EXPECT_FALSE(atlas_queue_sample(full, ninth));

  Outbox mixed;
  for (SampleReason reason : {SampleReason::NewType, SampleReason::RefreshField, SampleReason::NewField,
                              SampleReason::RefreshField, SampleReason::NewType, SampleReason::NewField,
                              SampleReason::NewType, SampleReason::NewType}) {
    auto s = sample_of(reason, 10);
    // The size is 10 throughout, so the position is appended to tell the samples apart: the third
    // one becomes "new_field" + "10" + "2".
    s.id += std::to_string(mixed.samples.size());
    ASSERT_TRUE(atlas_queue_sample(mixed, s));
  }
  // The outbox is full again, but this sample outranks the two refresh_field ones at positions 1
  // and 3. The earlier of them goes, the later ones move up by one, and the newcomer joins at the
  // end.
  auto incoming = sample_of(SampleReason::NewField, 10);
  ASSERT_TRUE(atlas_queue_sample(mixed, incoming));
  ASSERT_EQ(mixed.samples.size(), 8u);
  EXPECT_EQ(mixed.samples[0].id, "new_type100");
  EXPECT_EQ(mixed.samples[1].id, "new_field102");  // the first refresh_field left
  EXPECT_EQ(mixed.samples[2].id, "refresh_field103");
  EXPECT_EQ(mixed.samples.back().id, "new_field10");

  // Bytes: a big sample makes room by evicting several smaller ones of a lower class.
  Outbox bytes;
  for (int i = 0; i < 7; ++i) {
    auto s = sample_of(SampleReason::Refresh, 65'000);
    ASSERT_TRUE(atlas_queue_sample(bytes, s));
  }
  // Seven samples hold 455,000 bytes and an eighth would still fit by count, so it is the bytes,
  // 520,536 in all, that force an eviction. Dropping one refresh sample brings them to 455,536.
  auto big = sample_of(SampleReason::NewType, 65'536);
  ASSERT_TRUE(atlas_queue_sample(bytes, big));
  EXPECT_EQ(bytes.samples.size(), 7u);
  EXPECT_EQ(bytes.bytes, 6 * 65'000 + 65'536);
  // One byte more than the sample just accepted. Its class could still evict the refresh samples,
  // so it is refused for its own size.
  auto too_big = sample_of(SampleReason::NewType, 65'537);
  EXPECT_FALSE(atlas_queue_sample(bytes, too_big));
}

TEST(AtlasFit, LongBase64IsCutAndTheJsonKeptWhole) {
  AtlasSample s;
  s.reason = SampleReason::NewType;
  s.paths = {"a/s", "b/n"};
  s.json = Json{{"a", "x"}, {"b", 1}};
  s.b64 = std::string(100'000, 'Q');
  atlas_fit_sample(s);
  EXPECT_EQ(s.json, parse(R"({"a":"x","b":1})"));
  EXPECT_FALSE(s.truncated);
  ASSERT_TRUE(s.b64);
  EXPECT_TRUE(s.b64_truncated);
  // Base64 is cut between groups of four characters, so what remains can still be decoded.
  EXPECT_EQ(s.b64->size() % 4, 0u);
  EXPECT_LE(s.size, kFittedSampleBytes);
  // Cutting in steps of four leaves at most three units of the budget unused.
  EXPECT_GT(s.size, kFittedSampleBytes - 4);
}

TEST(AtlasFit, SharesTheBudgetAndDropsWhatCannotFit) {
  // Both large: each gets about half, the JSON re-redacted into its share.
  AtlasSample both;
  Json big = Json::array();
  for (int i = 0; i < 50; ++i) big.push_back(std::string(500, 'j'));
  Json doc = Json::object();
  for (int i = 0; i < 10; ++i) doc["k" + std::to_string(i)] = big;
  // Only the value is taken over, not its truncated flag, so the flag expected below has to come
  // from the fitting itself.
  both.json = redact_json(doc, kRedactBudget).value;
  both.b64 = std::string(100'000, 'Q');
  atlas_fit_sample(both);
  EXPECT_TRUE(both.truncated);
  EXPECT_TRUE(both.b64_truncated);
  EXPECT_FALSE(both.json.is_null());
  EXPECT_LE(both.size, kFittedSampleBytes);

  // Paths alone over the budget: no room for anything else, and no huge
  // budget from unsigned arithmetic either.
  AtlasSample paths;
  // Ten paths of 201 units and ninety of 202 make 20,190 units before the JSON or the base64 is
  // counted.
  for (int i = 0; i < 100; ++i) paths.paths.push_back(std::string(200, 'p') + std::to_string(i));
  paths.json = Json{{"a", std::string(400, 'x')}};
  paths.b64 = "QUFB";
  atlas_fit_sample(paths);
  EXPECT_LT(paths.paths.size(), 100u);
  EXPECT_LE(paths_size(paths.paths), kFitPathUnits + 3);
}

struct BytesCase {
  const char* name;
  const char* frame;
  std::optional<std::string> bytes;
  bool truncated;
};

TEST(AtlasPayloadBytes, Table) {
  // An index map is read by the number in each key, not by position: "1" stands first, yet the
  // result is "hi". One bad element, such as 300, which does not fit a byte, rejects the whole
  // value. An empty array reads as nothing, not as zero bytes.
  const BytesCase cases[] = {
      {"array", R"({"payload":{"payloadAsU8":[104,105]}})", "hi", false},
      {"array with 300", R"({"payload":{"payloadAsU8":[1,300]}})", std::nullopt, false},
      {"index map", R"({"payload":{"payloadAsU8":{"1":105,"0":104}}})", "hi", false},
      {"index map with a gap", R"({"payload":{"payloadAsU8":{"0":1,"2":3}}})", std::nullopt, false},
      // Keys that are not indexes still count as entries, so indexes 1 and 2 are missing.
      {"index map with other keys", R"({"payload":{"payloadAsU8":{"0":104,"01":1,"x":2}}})", std::nullopt, false},
      {"base64 text", R"({"payload":{"payloadAsU8":"aGk="}})", "hi", false},
      {"bad base64", R"({"payload":{"payloadAsU8":"a*k="}})", std::nullopt, false},
      {"the frame's own", R"({"payload":{},"payloadAsU8":[104]})", "h", false},
      {"empty", R"({"payload":{"payloadAsU8":[]}})", std::nullopt, false},
      {"none", R"({"payload":{}})", std::nullopt, false},
  };
  for (const auto& c : cases) {
    auto got = read_payload_bytes(parse(c.frame));
    // Stops the test on a mismatch, because *c.bytes below may be read only when both sides hold a
    // value.
    ASSERT_EQ(got.has_value(), c.bytes.has_value()) << c.name;
    if (got) {
      EXPECT_EQ(got->base64, base64::encode(*c.bytes)) << c.name;
      EXPECT_EQ(got->truncated, c.truncated) << c.name;
    }
  }
  Json long_array = Json::array();
  for (std::size_t i = 0; i < kMaxPayloadBytes + 5; ++i) long_array.push_back(7);
  auto cut = read_payload_bytes(Json{{"payloadAsU8", long_array}});
  ASSERT_TRUE(cut);
  EXPECT_TRUE(cut->truncated);
  // Three bytes give four characters, so this equality also requires the kept bytes to be a
  // multiple of three, with no padded group at the end.
  EXPECT_EQ(cut->base64.size(), kMaxPayloadBytes / 3 * 4);
}

// A frame or payload of another shape, or a member of another type, reads as
// nothing; a null payload bytes member falls back to the frame's own.
TEST(AtlasPayload, OddShapesReadAsNothing) {
  const std::pair<const char*, std::optional<std::string>> bytes[] = {
      {R"([104])", std::nullopt},
      {R"("payloadAsU8")", std::nullopt},
      {R"({"payload":null,"payloadAsU8":[104]})", "h"},
      {R"({"payload":[1],"payloadAsU8":[104]})", "h"},
      {R"({"payload":{"payloadAsU8":null},"payloadAsU8":[105]})", "i"},
      {R"({"payload":{"payloadAsU8":null}})", std::nullopt},
      {R"({"payload":"x"})", std::nullopt},
      {R"({"payloadAsU8":true})", std::nullopt},
  };
  for (const auto& [frame, expected] : bytes) {
    auto got = read_payload_bytes(parse(frame));
    ASSERT_EQ(got.has_value(), expected.has_value()) << frame;
    if (got) {
      EXPECT_EQ(got->base64, base64::encode(*expected)) << frame;
    }
  }

  // Only a text made of digits is a room id. The JSON number 123 is refused although the text
  // "123" is accepted.
  const std::pair<const char*, std::optional<std::string>> rooms[] = {
      {R"({"common":{"roomId":"123"}})", "123"},
      {R"({"common":{"roomId":123}})", std::nullopt},
      {R"({"common":{"roomId":"-1"}})", std::nullopt},
      {R"({"common":{"roomId":"1.5"}})", std::nullopt},
      {R"({"common":{"roomId":true}})", std::nullopt},
      {R"({"common":{"roomId":null}})", std::nullopt},
      {R"({"common":{}})", std::nullopt},
      {R"({"common":null})", std::nullopt},
      {R"({"common":["123"]})", std::nullopt},
      {R"(["123"])", std::nullopt},
      {R"(null)", std::nullopt},
  };
  // This call takes the payload itself, while atlas_studio_type below takes the whole frame.
  for (const auto& [payload, expected] : rooms) EXPECT_EQ(atlas_room_id(parse(payload)), expected) << payload;

  // An empty type reads as nothing, like a missing one.
  const std::pair<const char*, std::optional<std::string>> types[] = {
      {R"({"type":"Room_Stats2"})", "Room_Stats2"},
      {R"({"type":null})", std::nullopt},
      {R"({"type":5})", std::nullopt},
      {R"({"type":""})", std::nullopt},
      {R"({})", std::nullopt},
      {R"(["type"])", std::nullopt},
      {R"("type")", std::nullopt},
  };
  for (const auto& [frame, expected] : types) EXPECT_EQ(atlas_studio_type(parse(frame)), expected) << frame;
}

}  // namespace
}  // namespace cv::atlas::test
