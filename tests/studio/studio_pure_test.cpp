// Text work of the studio side: listings, probe ranking, chat replies, web-API
// addresses and bodies, the gift-list reduction, script filling.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "common/json_reader.h"
#include "common/json_writer.h"
#include "studio/bridge_flag.h"
#include "studio/chat_send.h"
#include "studio/devtools.h"
#include "studio/feed_attach.h"
#include "studio/native_probe.h"
#include "studio/page_scripts.h"
#include "studio/webcast_query.h"
#include "studio/webcast_request.h"

namespace cv {
namespace {

using ::testing::ElementsAre;

// The parse result is dereferenced without a check, so the text has to be valid JSON. Cases about
// bad input therefore pass well-formed JSON of the wrong shape.
Json J(const char* text) { return *json::parse(text); }

TEST(StudioListing, PageTargetsInListOrder) {
  auto listing = J(R"([
    {"type":"page","url":"https://a/studio/x","webSocketDebuggerUrl":"ws://1"},
    {"type":"Page","url":"https://a/studio/y","webSocketDebuggerUrl":"ws://2"},
    {"type":"service_worker","url":"https://a/studio","webSocketDebuggerUrl":"ws://3"},
    {"type":"page","url":"https://b/other","webSocketDebuggerUrl":"ws://4"},
    {"type":"page","url":"https://a/STUDIO/z"},
    {"type":"page","webSocketDebuggerUrl":"ws://6"},
    "junk"])");
  EXPECT_THAT(page_targets_from_listing(listing), ElementsAre("ws://1", "ws://4", "ws://6"));
  EXPECT_THAT(webcast_targets_from_listing(listing), ElementsAre("ws://1"));
  EXPECT_TRUE(page_targets_from_listing(J(R"({"type":"page"})")).empty());
}

TEST(StudioListing, OnlyTheLocalEndpointIsConnectedTo) {
  EXPECT_TRUE(is_local_devtools_ws_url("ws://127.0.0.1:9222/devtools/page/A"));
  for (const char* url : {"ws://127.0.0.1:92220/x", "ws://127.0.0.2:9222/x", "wss://127.0.0.1:9222/x",
                          "ws://localhost:9222/x", "ws://127.0.0.1:9222@evil:80/x", "ws://127.0.0.1:9222"}) {
    EXPECT_FALSE(is_local_devtools_ws_url(url)) << url;
  }
}

TEST(StudioListing, InvalidUtf8IsReplaced) {
  // Each bad byte becomes its own U+FFFD: the cut-off sequence E2 82 gives two, while the complete
  // C3 A9 passes unchanged. The literals are split before "b" because b is a hex digit and would
  // otherwise be read into the \x escape.
  EXPECT_EQ(utf8_lossy("a\xff" "b\xC3\xA9\xE2\x82"), "a\xEF\xBF\xBD" "b\xC3\xA9\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(utf8_lossy("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // a surrogate
}

TEST(FeedProbe, Ranking) {
  auto a = feed_candidate(J(R"({"feed":true,"rows":50,"age":1000})"));
  auto b = feed_candidate(J(R"({"svc":true,"rows":3})"));
  ASSERT_TRUE(a && b);
  // The "svc" flag outranks the row count and freshness: b wins with 3 rows and no age over a
  // fresh feed of 50 rows.
  EXPECT_TRUE(better_candidate(*b, *a));
  EXPECT_FALSE(better_candidate(*a, *b));
  auto c = feed_candidate(J(R"({"svc":true,"rows":10})"));
  EXPECT_FALSE(better_candidate(*c, *feed_candidate(J(R"({"svc":true,"rows":10})"))));  // ties keep the first
  // The flags must be real booleans and at least one must be true, so the string "true" yields no
  // candidate.
  EXPECT_FALSE(feed_candidate(J(R"({"svc":"true"})")));
  EXPECT_FALSE(feed_candidate(J(R"({"svc":false,"feed":false})")));
  struct Age {
    const char* reply;
    bool fresh;
  };
  // The age limit is exclusive: 119999 is fresh and 120000 is not. A missing, negative or
  // fractional age makes the candidate stale but does not discard it.
  for (auto [reply, fresh] : {Age{R"({"feed":true,"age":119999})", true}, Age{R"({"feed":true,"age":120000})", false},
                              Age{R"({"feed":true,"age":-1})", false}, Age{R"({"feed":true,"age":5.5})", false},
                              Age{R"({"feed":true})", false}}) {
    EXPECT_EQ(feed_candidate(J(reply))->fresh, fresh) << reply;
  }
}

// "rows" and "age" are counts the page script writes as plain integers: any
// other shape, or an integer past the u64 range, reads as no count at all.
TEST(FeedProbe, RowsAndAgeReadOnlyNonNegativeIntegers) {
  struct Case {
    const char* value;  // written as both "rows" and "age"; null when both are left out
    std::uint64_t rows;
    bool fresh;
  };
  // An unreadable age must stay distinct from 0, since 0 is fresh while null is not.
  // 9223372036854775808 is 2^63, one past the signed 64-bit range, so the value has to be read as
  // unsigned; 2^64 - 1 still fits and 2^64 falls back to 0 rows. "1e3" is refused for its
  // notation, although its value is whole.
  const Case cases[] = {
      {nullptr, 0, false},
      {"null", 0, false},
      {R"("12")", 0, false},
      {"-3", 0, false},
      {"2.5", 0, false},
      {"1e3", 0, false},
      {"true", 0, false},
      {"0", 0, true},
      {"7", 7, true},
      {"9223372036854775808", 9223372036854775808ull, false},
      {"18446744073709551615", 18446744073709551615ull, false},
      {"18446744073709551616", 0, false},
  };
  for (const Case& c : cases) {
    const std::string reply =
        c.value ? std::string(R"({"feed":true,"rows":)") + c.value + R"(,"age":)" + c.value + "}" : R"({"feed":true})";
    auto candidate = feed_candidate(J(reply.c_str()));
    ASSERT_TRUE(candidate) << reply;
    EXPECT_EQ(candidate->rows, c.rows) << reply;
    EXPECT_EQ(candidate->fresh, c.fresh) << reply;
  }
}

TEST(FeedProbe, NativeUsability) {
  // Usable means three things at once: "feed" is the boolean true, there is at least one row, and
  // the age is below 120000. The cases after this one each break a single condition.
  EXPECT_TRUE(native_feed_usable(J(R"({"feed":true,"rows":5,"age":119999})")));
  EXPECT_FALSE(native_feed_usable(J(R"({"feed":true,"rows":5,"age":120000})")));
  EXPECT_FALSE(native_feed_usable(J(R"({"feed":true,"rows":5})")));
  EXPECT_FALSE(native_feed_usable(J(R"({"feed":true,"rows":0,"age":1})")));
  EXPECT_FALSE(native_feed_usable(J(R"({"feed":1,"rows":3,"age":1})")));
}

TEST(FeedProbe, ReattachLogAndPauses) {
  EXPECT_EQ(reattached_log_text("cdp_closed", 2), "feed socket lost (cdp_closed); re-attached on try 2");
  // The sum of the three pauses is pinned, not the single values, so they can be rebalanced as
  // long as the total stays 7000.
  EXPECT_EQ(kReattachPauses[0].count() + kReattachPauses[1].count() + kReattachPauses[2].count(), 7000);
}

// Each inner list is one process's command line, program first. A restart is needed when a studio
// process is found without the debugging port flag; with no studio process at all the answer is
// false.
TEST(BridgeFlag, StudioWithoutDebuggingPort) {
  using Lines = std::vector<std::vector<std::string>>;
  EXPECT_FALSE(studio_needs_bridge_restart(Lines{{"/usr/bin/bash"}}));
  EXPECT_TRUE(studio_needs_bridge_restart(Lines{{"C:\\Apps\\TikTok LIVE Studio.exe", "--type=renderer"}}));
  EXPECT_FALSE(studio_needs_bridge_restart(Lines{{"/opt/LiveStudio/livestudio", "--remote-debugging-port=9222"}}));
}

TEST(ChatReply, Outcomes) {
  struct Case {
    const char* reply;
    const char* expect;
  };
  // A "mid" of "0" counts as sent but not broadcast, while "77" counts as broadcast. A failed
  // reply is not broadcast even when it carries "mid":"5", and an absent or empty reason becomes
  // "rejected". The string "true" is not accepted as success.
  for (auto [reply, expect] : {
           Case{R"({"ok":true,"mid":"0"})", R"({"type":"chat_send_result","id":0,"ok":true,"broadcast":false})"},
           Case{R"({"ok":false})", R"({"type":"chat_send_result","id":0,"ok":false,"broadcast":false,"reason":"rejected"})"},
           Case{R"({"ok":false,"reason":""})",
                R"({"type":"chat_send_result","id":0,"ok":false,"broadcast":false,"reason":"rejected"})"},
           Case{R"({"ok":"true","mid":"5"})",
                R"({"type":"chat_send_result","id":0,"ok":false,"broadcast":false,"reason":"rejected"})"},
           Case{R"({"ok":true,"mid":"77","code":1.5})", R"({"type":"chat_send_result","id":0,"ok":true,"broadcast":true})"},
       }) {
    EXPECT_EQ(serialize(chat_outcome_from_reply(J(reply))), expect) << reply;
  }
  // The answer is filled even though the send failed. The nine-digit "rid" gives no room id; the
  // two checks at the end show that ten digits are enough, unless they are all zeros.
  auto answered = chat_outcome_from_reply(J(R"({"ok":false,"t":"x","f":"","mid":"9","rid":"123456789","code":-4})"));
  ASSERT_TRUE(answered.answer);
  EXPECT_EQ(answered.answer->method, "m1");
  EXPECT_TRUE(answered.answer->msg_id);
  EXPECT_EQ(answered.answer->top, "x");
  EXPECT_FALSE(answered.answer->keys);
  EXPECT_FALSE(answered.answer->room_id);
  EXPECT_EQ(answered.status_code, -4);
  EXPECT_FALSE(chat_outcome_from_reply(J(R"({"t":1,"rid":"0000000000"})")).answer->room_id);
  EXPECT_EQ(chat_outcome_from_reply(J(R"({"t":1,"rid":"7000000000"})")).answer->room_id, "7000000000");
}

TEST(ChatReply, VersionAfterPrefix) {
  // The prefix is found without regard to case, and the version ends at the next space. It needs a
  // dot, so a bare "28" further down gives nothing.
  EXPECT_EQ(extract_version_after("Mozilla LIVE Studio/0.87.2 Electron/28.3.1 x", "studio/"), "0.87.2");
  EXPECT_EQ(extract_version_after("x electron/28.3.1", "Electron/"), "28.3.1");
  EXPECT_FALSE(extract_version_after("x Electron/28 y", "Electron/"));
  EXPECT_FALSE(extract_version_after("x Electron/", "Electron/"));
  EXPECT_FALSE(extract_version_after("nothing", "Electron/"));
}

TEST(PageScripts, HostTextCannotChangeTheScript) {
  // Filling is a single pass: the "__Y__" that replaces "__X__" is not filled again, otherwise the
  // result would be "a 1 b 1".
  EXPECT_EQ(fill_placeholders("a __X__ b __Y__", {{"__X__", "__Y__"}, {"__Y__", "1"}}), "a __Y__ b 1");
  const auto script = chat_script("\"); alert(1); (\"__P__\u2028");
  EXPECT_NE(script.find(R"("\"); alert(1); (\"__P__\u2028")"), std::string::npos) << script;
  EXPECT_EQ(page_script().find("__BIND__"), std::string::npos);
  EXPECT_EQ(stop_script().find("__STOP__"), std::string::npos);
  const auto fetch = page_fetch_script("https://h/p?a=\"b\"", "{}");
  // The address is quoted as a script string, but the second argument goes in as it is, so callers
  // must pass text that is already a valid object literal.
  EXPECT_NE(fetch.find(R"(fetch("https://h/p?a=\"b\"", {}))"), std::string::npos);
}

TEST(WebcastQuery, Paths) {
  for (const char* p : {"webcast/a", "/webcast/a", "///webcast/a"}) EXPECT_EQ(build_webcast_path(p), "/webcast/a");
  EXPECT_TRUE(is_relative_api_path("/webcast/room/mod/"));
  EXPECT_TRUE(is_relative_api_path("webcast/sub_path/%41"));
  EXPECT_TRUE(is_relative_api_path("webcast/a:b/"));
  // A colon is refused in the first segment, where "a:b/c" could be read as a scheme, yet
  // "webcast/a:b/" above is accepted. Dot segments, empty segments, queries, fragments,
  // backslashes, spaces and non-ASCII bytes are refused as well.
  for (const char* p : {"", "/", "webcast/../x", "./x", "webcast/x?y", "webcast/x#y", "webcast\\x", "webcast x",
                        "webcast/\xC3\xA9", "https://elsewhere/x", "webcast//x", "a:b/c"}) {
    EXPECT_FALSE(is_relative_api_path(p)) << p;
  }
}

TEST(WebcastQuery, BaseCapture) {
  // The captured query becomes the base for other calls, so per-call parameters such as rank_type
  // and count are removed. The rest keeps its order, including "x=" with an empty value.
  EXPECT_EQ(base_query_from_request_url("https://h/webcast/ranklist/x/?anchor_id=1&rank_type=3&room_id=2&count=20&x="),
            "anchor_id=1&room_id=2&x=");
  EXPECT_FALSE(base_query_from_request_url("https://h/other/?anchor_id=1&room_id=2"));
  EXPECT_FALSE(base_query_from_request_url("https://h/webcast/x/?room_id=2"));
  EXPECT_FALSE(base_query_from_request_url("https://h/webcast/x/anchor_id=1&room_id=2"));
  EXPECT_FALSE(webcast_query_param_allowed("offset=0"));
  EXPECT_TRUE(webcast_query_param_allowed("offsets=0"));
  EXPECT_FALSE(webcast_query_param_allowed("count"));  // a bare name counts as the name
  // Empty pieces are skipped, the first room_id wins over the later 9, and its value is
  // percent-decoded: %31 is "1", so 7%31 gives 71.
  EXPECT_EQ(room_from_base("&&a=1&room_id=7%31&room_id=9"), "71");
  EXPECT_FALSE(room_from_base("a=1&room_id="));
  EXPECT_FALSE(room_from_base("a=1"));
}

TEST(WebcastQuery, PageFetchPlans) {
  const Json fields = J(R"({"s":"a b&c","n":5,"t":true,"o":{"k":[1]},"room_id":"over"})");
  auto post = plan_page_fetch("webcast/x/", fields, "PUT", false, "room_id=71&aid=1", "71");
  // Fields follow the base query in their own order, form-encoded, with nested objects written as
  // compact JSON first. Nothing is deduplicated in the address, so room_id=71 from the base and
  // room_id=over both appear.
  const std::string tail = "&s=a+b%26c&n=5&t=true&o=%7B%22k%22%3A%5B1%5D%7D&room_id=over";
  EXPECT_EQ(post.first_url, "https://webcast.tiktok.com/webcast/x/?room_id=71&aid=1" + tail);
  EXPECT_THAT(post.second_url, ::testing::EndsWith("&browser_language=en-US&room_id=71" + tail));
  // The JSON body starts from the room id and is then overlaid with the fields, so "over" replaces
  // "71" but keeps the first position. The method "PUT" is sent as POST, as is the empty method
  // below.
  EXPECT_EQ(post.init_text,
            R"({"method":"POST","credentials":"include","headers":{"accept":"application/json","content-type":"application/json"},"body":"{\"room_id\":\"over\",\"s\":\"a b&c\",\"n\":5,\"t\":true,\"o\":{\"k\":[1]}}"})");
  auto form = plan_page_fetch("x", J(R"({"a":"1 2"})"), "", true, "room_id=71", "71");
  EXPECT_EQ(form.init_text,
            R"({"method":"POST","credentials":"include","headers":{"accept":"application/json","content-type":"application/x-www-form-urlencoded"},"body":"room_id=71&a=1+2"})");
  // Fields that are not an object add nothing to the address, and "Get" is recognised whatever its
  // case.
  auto none = plan_page_fetch("x", J("[1,2]"), "Get", false, "room_id=71", "71");
  EXPECT_EQ(none.first_url, "https://webcast.tiktok.com/x?room_id=71");
  EXPECT_THAT(none.init_text, ::testing::HasSubstr(R"("method":"GET")"));
  auto room_only = plan_page_fetch("x", J("\"text\""), "POST", false, "room_id=71", "71");
  EXPECT_THAT(room_only.init_text, ::testing::HasSubstr(R"("body":"{\"room_id\":\"71\"}")"));
}

TEST(WebcastQuery, RetryAndStatusCodes) {
  // The retry needs the integer 10011 exactly; the same number as a string or written 10011.0 does
  // not trigger it.
  EXPECT_TRUE(wants_second_address(J(R"({"status_code":10011})")));
  EXPECT_FALSE(wants_second_address(J(R"({"status_code":"10011"})")));
  EXPECT_FALSE(wants_second_address(J(R"({"status_code":10011.0})")));
  EXPECT_EQ(integer_status_code(J(R"({"status_code":-3})")), -3);
  EXPECT_FALSE(integer_status_code(J(R"({"status_code":1e2})")));
  // This value is 2^64 - 1, too large for a signed 64-bit code, so it reads as no code instead of
  // wrapping to -1.
  EXPECT_FALSE(integer_status_code(J(R"({"status_code":18446744073709551615})")));
}

TEST(WebcastQuery, FetchAddresses) {
  const std::string base = "aid=1&rank_type=2&language=fr&app_language=fr&room_id=7";
  const std::string o = "https://webcast.tiktok.com";
  // The base's rank_type=2 is dropped because this address sets its own: 8 by default, or the
  // given number unchanged, even when negative.
  EXPECT_EQ(webcast_fetch_address("rank", std::nullopt, base),
            o + "/webcast/ranklist/list/v2/?aid=1&language=fr&app_language=fr&room_id=7&rank_type=8&region_type=1");
  EXPECT_EQ(webcast_fetch_address("rank", -3, base),
            o + "/webcast/ranklist/list/v2/?aid=1&language=fr&app_language=fr&room_id=7&rank_type=-3&region_type=1");
  EXPECT_EQ(webcast_fetch_address("fanclub", std::nullopt, ""),
            o + "/webcast/privilege/fans_rank_list/?&count=100&rank_type=1");
  // Here rank_type=2 survives, while language and app_language are removed so that the English
  // values appended at the end are not contradicted by "fr".
  EXPECT_EQ(webcast_fetch_address("giftlist", std::nullopt, base),
            o + "/webcast/gift/list/?aid=1&rank_type=2&room_id=7"
                "&fetch_giftlist_from=12&app_language=en&language=en&webcast_language=en");
  EXPECT_EQ(webcast_fetch_address("rewards", std::nullopt, base),
            o + "/webcast/wallet_api_tiktok/real_time_live_rewards?" + base);
  EXPECT_EQ(webcast_fetch_address("rewards_status", 1, "a=1"), o + "/webcast/wallet_api_tiktok/decoupling_info?a=1");
  // Names are case-sensitive: "Rank" does not match "rank" and ends up at the gallery address.
  EXPECT_EQ(webcast_fetch_address("Rank", 1, "a=1"), o + "/webcast/gift/gallery/?a=1");
}

TEST(GiftList, Reduction) {
  auto out = reduce_gift_list(J(R"({"pages":[
      {"gifts":[{"id":1,"name":" A ","type":1,"diamond_count":5,"is_displayed_on_panel":true,
                 "icon":{"url_list":[]},"image":{"url_list":["img-a"]}},
                {"id":2,"name":"B","type":3},
                {"id":3,"name":"   ","type":1},
                {"id":4,"name":"D","type":2,"is_box_gift":true},
                {"id":5,"name":"E","type":4,"is_effect_befview":true},
                {"id":6.5,"name":"F","type":1.0}],
       "backfill_gifts":[{"id":1,"name":"dup","type":1}]},
      {"gifts":[{"id":"7934","name":"X","type":99,"is_box_gift":true,"diamond_count":1.5}]}],
    "gifts":[{"id":"g","name":"G","type":2,"icon":{"url_list":["icon-g"]}},{"id":true,"name":"H","type":1}]})"));
  // Gift 1 takes its picture from "image" because its icon list is empty, and its later duplicate
  // is ignored. Type 3, the blank name, the flagged gifts 4 and 5, the fractional id and the
  // boolean id all drop out, while "7934" stays despite its type and box flag. The fractional
  // price reads as 0 coins, and "shown" counts just the one gift marked as displayed on the panel.
  EXPECT_EQ(json::dump(out),
            R"({"gifts":[{"id":"1","name":"A","coins":5,"imageUrl":"img-a"},{"id":"7934","name":"X","coins":0,"imageUrl":""},{"id":"g","name":"G","coins":0,"imageUrl":"icon-g"}],"shown":1})");
  // When no gift survives, the result is null and not an object with an empty list.
  EXPECT_EQ(reduce_gift_list(J(R"({"gifts":[{"id":1,"name":"","type":1}]})")), Json(nullptr));
  // Names are trimmed of Unicode white space: one of only no-break or
  // ideographic spaces is empty, and the gift is dropped.
  EXPECT_EQ(reduce_gift_list(J(R"({"gifts":[{"id":1,"name":"\u00a0","type":1},{"id":2,"name":"\u3000\u3000","type":1}]})")),
            Json(nullptr));
  EXPECT_EQ(json::dump(reduce_gift_list(J(R"({"gifts":[{"id":1,"name":"\u00a0Rose\u3000","type":1}]})"))),
            R"({"gifts":[{"id":"1","name":"Rose","coins":0,"imageUrl":""}],"shown":0})");
  EXPECT_EQ(reduce_gift_list(Json(nullptr)), Json(nullptr));

  Json many = Json::object();
  many["gifts"] = Json::array();
  for (int i = 0; i < 2500; ++i) many["gifts"].push_back(J(R"({"name":"n","type":1})"));
  // The ids must differ, or duplicates would be merged and the limit of 2000 would not be what
  // cuts the 2500 gifts.
  for (int i = 0; i < 2500; ++i) many["gifts"][i]["id"] = i;
  EXPECT_EQ(reduce_gift_list(many)["gifts"].size(), 2000u);
}

}  // namespace
}  // namespace cv
