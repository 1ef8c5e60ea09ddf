// Reports over several windows: offers and their expiry, what `atlas_want`
// releases, presence, the sample budget per report, and no secret in any
// sample.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "atlas/limits.h"
#include "atlas_fixture.h"
#include "common/base64.h"

namespace cv::atlas::test {
namespace {

using ::testing::ElementsAre;

class AtlasReportTest : public AtlasFixture {
 protected:
  // A type with one sample on offer; returns the offer's id.
  std::string offer_one(const std::string& type, std::uint64_t now, Json payload = Json{{"a", 1}}) {
    observe(frame(type, std::move(payload)), now);
    Json r = report(now + 1);
    EXPECT_EQ(r["offers"].size(), 1u);
    return r["offers"][0]["id"];
  }
  std::vector<std::string> sample_ids(const Json& r) {
    std::vector<std::string> ids;
    if (r.contains("samples")) {
      for (const Json& s : r["samples"]) ids.push_back(s["id"]);
    }
    return ids;
  }
};

TEST_F(AtlasReportTest, ASampleAsTheHostSeesIt) {
  collector_.set_creator("host");
  Json payload = parse(R"({"common":{"roomId":"7300000000000000001"},"user":{"nickname":"N"},"payloadAsU8":[1,2,3]})");
  Json f = frame("WebcastLikeMessage", payload);
  f["type"] = "Like_1";
  const std::string id = offer_one("unused", kT0);  // another type, to move the ids on
  EXPECT_EQ(id, "s100000001");
  observe(f, kT0 + 10);
  Json offers = report(kT0 + 11)["offers"];
  ASSERT_EQ(offers.size(), 1u);
  EXPECT_EQ(offers[0], parse(R"({"id":"s200000002","type":"WebcastLikeMessage","reason":"new_type","size":)" +
                             std::to_string(offers[0]["size"].get<std::int64_t>()) + "}"));
  collector_.apply_want(AtlasWish{{"s200000002"}, {}, false});
  Json r = report(kT0 + 12);
  ASSERT_EQ(r["samples"].size(), 1u);
  const Json& s = r["samples"][0];
  std::vector<std::string> keys;
  for (auto it = s.begin(); it != s.end(); ++it) keys.push_back(it.key());
  EXPECT_THAT(keys, ElementsAre("id", "type", "method", "creator", "reason", "at", "size", "layout", "paths", "b64",
                                "json", "roomId", "studioType"));
  EXPECT_EQ(s["creator"], "host");
  EXPECT_EQ(s["b64"], base64::encode("\x01\x02\x03"));
  EXPECT_EQ(s["json"], parse(R"({"common":{"roomId":"7300000000000000001"},"user":{"nickname":"N"}})"));
  EXPECT_THAT(s["paths"].get<std::vector<std::string>>(),
              ElementsAre("common/o", "common/o.roomId/s", "user/o", "user/o.nickname/s"));
  EXPECT_EQ(s["studioType"], "Like_1");
  EXPECT_EQ(s["layout"].get<std::string>().size(), 8u);
}

TEST_F(AtlasReportTest, OffersStayRequestableForThreeReports) {
  const std::string id = offer_one("A", kT0);                     // report 1
  EXPECT_FALSE(collector_.report_now(kT0 + 2));                   // report 2: nothing to say
  collector_.apply_want(AtlasWish{{id}, {}, false});
  EXPECT_THAT(sample_ids(report(kT0 + 3)), ElementsAre(id));      // report 3

  const std::string late = offer_one("B", kT0 + 10);              // report 4
  EXPECT_FALSE(report(kT0 + 12).contains("samples"));             // 5: a presence table only
  EXPECT_FALSE(collector_.report_now(kT0 + 13));                  // 6
  EXPECT_FALSE(collector_.report_now(kT0 + 14));                  // 7: expired here
  collector_.apply_want(AtlasWish{{late}, {}, false});
  EXPECT_FALSE(collector_.report_now(kT0 + 15));
  // An id asked for before it was offered is not released either.
  observe(frame("C", Json{{"a", 1}}), kT0 + 20);
  collector_.apply_want(AtlasWish{{"s3" "00000003"}, {}, false});
  Json r = report(kT0 + 21);
  EXPECT_FALSE(r.contains("samples"));
  EXPECT_EQ(r["offers"][0]["id"], "s300000003");
}

TEST_F(AtlasReportTest, WantConsidersThe32FirstIdsAndThe8FirstNames) {
  // 16 offered samples, all requested behind 32 unknown ids.
  for (int i = 0; i < 16; ++i) observe(frame("T" + std::to_string(i), Json{{"a", i}}), kT0);
  std::vector<std::string> ids = offered_ids(report(kT0 + 1));
  ASSERT_EQ(ids.size(), 16u);
  std::vector<std::string> upload(32, "nope");
  upload.insert(upload.end(), ids.begin(), ids.end());
  collector_.apply_want(AtlasWish{upload, {}, false});
  EXPECT_FALSE(collector_.report_now(kT0 + 2));

  std::vector<std::string> names;
  for (int i = 0; i < 10; ++i) names.push_back("T" + std::to_string(i));
  collector_.apply_want(AtlasWish{{}, names, false});
  // Eight refresh samples wait in the outbox and leave two a report.
  std::vector<std::string> refreshed;
  for (int k = 0; k < 5; ++k) {
    auto r = collector_.report_now(kT0 + 3 + k);
    if (!r) break;
    for (const Json& s : (*r)["samples"]) refreshed.push_back(s["type"]);
  }
  EXPECT_THAT(refreshed, ElementsAre("T0", "T1", "T2", "T3", "T4", "T5", "T6", "T7"));
}

TEST_F(AtlasReportTest, ReleasedSampleRefusedByAFullOutboxStaysQueued) {
  // An outbox of eight new_type samples refuses a ninth: it stays queued
  // under its offer and can be asked for again later.
  std::vector<std::string> ids;
  for (int i = 0; i < 9; ++i) observe(frame("F" + std::to_string(i), Json{{"a", i}}), kT0 + 100);
  ids = offered_ids(report(kT0 + 101));
  ASSERT_EQ(ids.size(), 9u);
  collector_.apply_want(AtlasWish{ids, {}, false});
  std::vector<std::string> first = sample_ids(report(kT0 + 102));
  EXPECT_EQ(first.size(), 2u);
  collector_.apply_want(AtlasWish{{ids[8]}, {}, false});
  std::vector<std::string> delivered = first;
  for (int k = 0; k < 5; ++k) {
    auto r = collector_.report_now(kT0 + 103 + k);
    if (!r) break;
    for (const Json& s : (*r)["samples"]) delivered.push_back(s["id"]);
  }
  EXPECT_THAT(delivered, ::testing::UnorderedElementsAreArray(ids));
}

TEST_F(AtlasReportTest, ThreeLargeSamplesLeaveTwoAtATime) {
  std::vector<std::string> ids;
  for (int i = 0; i < 3; ++i) {
    Json payload = Json::object();
    for (int k = 0; k < 58; ++k) payload["k" + std::to_string(k)] = std::string(500, static_cast<char>('a' + i));
    observe(frame("L" + std::to_string(i), payload), kT0);
  }
  Json r = report(kT0 + 1);
  for (const Json& o : r["offers"]) {
    EXPECT_GT(o["size"].get<std::int64_t>(), 29'000);
    EXPECT_LT(o["size"].get<std::int64_t>(), 32'768);
  }
  collector_.apply_want(AtlasWish{offered_ids(r), {}, false});
  EXPECT_EQ(sample_ids(report(kT0 + 2)).size(), 2u);
  EXPECT_EQ(sample_ids(report(kT0 + 3)).size(), 1u);
}

TEST_F(AtlasReportTest, PresenceEveryFifthReport) {
  for (int k = 1; k <= 5; ++k) {
    for (int i = 0; i < k; ++i) observe(frame("P", Json{{"a", 1}, {"b", Json{{"c", 1}}}}), kT0 + 1000 * k);
    observe(frame("Q", Json{{"x", true}}), kT0 + 1000 * k);
    Json r = report(kT0 + 1000 * k + 1);
    if (k < 5) {
      EXPECT_FALSE(r.contains("presence")) << k;
      continue;
    }
    // Counts since the last presence table: every window's walks.
    EXPECT_EQ(r["presence"], parse(R"({"P":{"walked":15,"fields":{"a/n":15,"b/o":15,"b/o.c/n":15}},)"
                                   R"("Q":{"walked":5,"fields":{"x/b":5}}})"));
  }
  for (int k = 6; k <= 10; ++k) {
    observe(frame("Q", Json{{"x", true}}), kT0 + 1000 * k);
    Json r = report(kT0 + 1000 * k + 1);
    if (k == 10) EXPECT_EQ(r["presence"], parse(R"({"Q":{"walked":5,"fields":{"x/b":5}}})"));
  }
}

// What the redaction could not read, or a key it would hide, keeps the raw
// bytes back too: protobuf bytes carry no key names to find the secret by.
Json beyond_the_redaction(const std::string& kind, const std::string& secret) {
  const Json bytes = base64::encode("\x0a\x0b" + secret);
  if (kind == "array") {
    Json list = Json::array();
    for (int i = 0; i < 50; ++i) list.push_back(Json{{"a", 0}});
    list.push_back(Json{{"token", secret}});
    return Json{{"list", list}, {"payloadAsU8", bytes}};
  }
  if (kind == "depth") {
    Json deep = Json{{"token", secret}};
    for (int i = 0; i < 35; ++i) deep = Json{{"d", deep}};
    return Json{{"d", deep}, {"payloadAsU8", bytes}};
  }
  if (kind == "entries") {
    Json wide = Json::object();
    for (int i = 0; i < 2000; ++i) wide["k" + std::to_string(i)] = 0;
    wide["token"] = secret;
    return Json{{"w", wide}, {"payloadAsU8", bytes}};
  }
  if (kind == "budget") {
    Json filler = Json::array();
    for (int i = 0; i < 40; ++i) filler.push_back(std::string(500, 'f'));
    Json body = Json::object();
    for (int i = 0; i < 4; ++i) body["f" + std::to_string(i)] = filler;
    body["token"] = secret;
    body["payloadAsU8"] = bytes;
    return body;
  }
  // A secret key whose value the redaction keeps as it is.
  return Json{{"n", 1}, {"authorized", true}, {"payloadAsU8", bytes}};
}

TEST_F(AtlasReportTest, NoSecretInAnySample) {
  const std::string secret = "S3CR3TV4LU3";
  struct Case {
    const char* name;
    Json payload;
  };
  // A cookie header of 620 units: the secret before unit 512, the cookie's
  // name after it.
  std::string header = "Authorization-Like: " + secret + "; ";
  header.resize(530, 'x');
  header += "; sessionid=abc";
  header.resize(620, 'y');
  const Case cases[] = {
      {"a token after 50 array elements", beyond_the_redaction("array", secret)},
      {"a token 36 levels deep", beyond_the_redaction("depth", secret)},
      {"a token after 2000 entries", beyond_the_redaction("entries", secret)},
      {"a token past the redaction's budget", beyond_the_redaction("budget", secret)},
      {"a secret key holding a bool", beyond_the_redaction("key", secret)},
      {"a long cookie header named after its 512th unit", Json{{"h", header}}},
      {"cookie text in the bytes",
       Json{{"n", 1}, {"payloadAsU8", base64::encode("\x0a\x10sessionid=" + secret)}}},
      {"secret key name in the bytes", Json{{"n", 1}, {"payloadAsU8", base64::encode("\x12\x05token\x1a" + secret)}}},
      {"the JSON redaction replaced a value",
       Json{{"auth", secret}, {"payloadAsU8", base64::encode("\x0a\x0b" + secret)}}},
  };
  std::uint64_t now = kT0;
  for (const auto& c : cases) {
    const std::string type = std::string("X") + std::to_string(now - kT0);
    observe(frame(type, c.payload), now);
    Json r = report(now + 1);
    collector_.apply_want(AtlasWish{offered_ids(r), {type}, false});
    // The upload and the refresh, in one report or, when large, in two.
    std::vector<Json> delivered;
    for (std::uint64_t k = 2; k < 5 && delivered.size() < 2; ++k) {
      Json out = report(now + k);
      for (const Json& s : out["samples"]) delivered.push_back(s);
    }
    ASSERT_EQ(delivered.size(), 2u) << c.name;
    for (const Json& s : delivered) {
      EXPECT_FALSE(s.contains("b64")) << c.name;
      EXPECT_EQ(s["json"].dump().find(secret), std::string::npos) << c.name;
    }
    now += 10;
  }
  // Harmless bytes do travel, beside a harmless text cut at 512 units.
  observe(frame("Plain", Json{{"n", 1}, {"t", std::string(600, 'p')}, {"payloadAsU8", base64::encode("\x08\x01hello")}}),
          now);
  collector_.apply_want(AtlasWish{offered_ids(report(now + 1)), {}, false});
  EXPECT_EQ(report(now + 2)["samples"][0]["b64"], base64::encode("\x08\x01hello"));
}

TEST_F(AtlasReportTest, OversizedReportsShedPresenceThenSamples) {
  // 100 types of 64 long fields each: a presence table far over the report's size.
  const std::string a(46, 'k'), b(44, 'q');
  for (int k = 1; k <= 4; ++k) {
    for (int t = 0; t < 100; ++t) {
      Json inner = Json::object();
      for (int f = 0; f < 64; ++f) inner[b + std::to_string(f)] = f;
      observe(frame("T" + std::to_string(t), Json{{a, inner}}), kT0 + 1000 * k);
    }
    report(kT0 + 1000 * k + 1);
  }
  for (int t = 0; t < 100; ++t) observe(frame("T" + std::to_string(t), Json{{"x", 1}}), kT0 + 5000);
  Json fifth = report(kT0 + 5001);
  EXPECT_FALSE(fifth.contains("presence"));
  EXPECT_EQ(fifth["walk"]["walked"], 100);

  // Two samples on their way out, in a report whose frame counts alone are
  // too large: the samples wait, in their order, for the next report.
  // (A minute on, as the 100 types took the last one's samples.)
  const std::string first = offer_one("S1", kT0 + 60'000);
  const std::string second = offer_one("S2", kT0 + 60'010);
  collector_.apply_want(AtlasWish{{first, second}, {}, false});
  for (int c = 0; c < 60; ++c) {
    collector_.set_creator("creator" + std::to_string(c));
    for (int n = 0; n < 399; ++n) {
      std::string name = "M" + std::to_string(n);
      name.resize(81, '_');
      collector_.observe_frame(frame(name, nullptr), kT0 + 61'000);
    }
  }
  Json crowded = report(kT0 + 61'001);
  EXPECT_EQ(crowded["creators"].size(), 60u);
  EXPECT_FALSE(crowded.contains("samples"));
  EXPECT_THAT(sample_ids(report(kT0 + 61'002)), ElementsAre(first, second));
}

}  // namespace
}  // namespace cv::atlas::test
