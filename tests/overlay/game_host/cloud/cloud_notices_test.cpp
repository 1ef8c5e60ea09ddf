// The cloud's notices on the pages: reputation and vouches for the presets
// that show them (a recent chat vouch and held presets skipped), the log line
// to the host, and the admin popup and scammer alert with their clamps.
#include "overlay/game_host/cloud/cloud_notices.h"

#include <gtest/gtest.h>

#include "common/clock.h"
#include "../host_fixture.h"
#include "overlay/game_host/live/live_intake.h"

namespace cv::overlay::game::test {
namespace {

// Feeds cloud notices to the live-event handler and checks what reaches the pages and the host's
// log. Each notice runs to its end on the fixture's state, and both the page emits and the host
// messages are taken out as they are read, so a check sees just what came since the last one. The
// presets with connected pages, the winner cards, the held marks and the recent chat vouchers are
// set straight on the state before a notice goes in.
class CloudNotices : public ::testing::Test {
 protected:
  // Broad notices go to rooms, one emit per preset whatever its page count: "pa" and "pb" get one
  // each although "pb" has two pages. "gone" stays in the map at 0 and must get nothing.
  CloudNotices() {
    auto& counts = host_.state().overlay_counts;
    counts["pa"] = 1;
    counts["pb"] = 2;
    counts["gone"] = 0;
  }
  std::vector<PageEmit> notice(const char* name, const Json& data) {
    host_.run(handle_live_event(host_.state(), LiveEvent{name, data}));
    return host_.pages().take();
  }
  // Without this overload a raw string would turn into a Json string value instead of being
  // parsed.
  std::vector<PageEmit> notice(const char* name, const char* data) { return notice(name, Json::parse(data)); }
  // A Coin Match winner card whose vouch window is still open.
  void open_card(const std::string& token) {
    CoinMatchSideState::WinnerCard card;
    // Measured from now_ms() because a notice carries no time of its own into the handler.
    card.window_until = now_ms() + 60'000;
    host_.state().local_overlay.coin.winner_cards[token] = card;
  }
  std::vector<std::string> logs() {
    std::vector<std::string> out;
    for (auto& m : host_.host_messages()) {
      if (auto* log = std::get_if<report::Log>(&m)) out.push_back(log->level + " " + log->message);
    }
    return out;
  }

  HostFixture host_;
};

TEST_F(CloudNotices, VouchReceivedShowsReputationAndTheVouch) {
  open_card("pa");
  open_card("held");
  // The card of "held" is open like that of "pa", so the held mark is what keeps the vouch from
  // it. A held_at of 0 still counts as held.
  host_.state().sr_presets.put<&SrHostPreset::held_at>("held", 0);
  const Json data = Json::parse(
      R"({"totalVouches":12,"newScore":88,"newTier":"GOLD","from":{"username":"Alice"},"extra":[1]})");
  auto emits = notice("vouchReceived", data);
  // The notice has no uniqueVouchers, so the emit fills in 0.
  const Json reputation = Json::parse(R"({"score":88,"tier":"GOLD","totalVouches":12,"uniqueVouchers":0})");
  // Reputation goes to both connected presets first. The vouch then goes to "pa" alone, with the
  // notice's data unchanged, "extra" included.
  EXPECT_EQ(emits, (std::vector<PageEmit>{{"room:preset:pa", "reputation", reputation},
                                          {"room:preset:pb", "reputation", reputation},
                                          {"room:preset:pa", "vouchReceived", data}}));
  EXPECT_EQ(logs(), (std::vector<std::string>{"info [OverlayServer] ☁️ cloud vouchReceived → coin-match:2 spin-royale:0"}));

  // Alice vouched in chat a moment ago: Coin Match already showed it.
  host_.state().recent_chat_vouchers.insert_or_assign("alice", now_ms() - 1'000);
  // The voucher is kept in lower case, so "Alice" in the notice matches "alice". Two emits are
  // left, the reputations.
  emits = notice("vouchReceived", data);
  EXPECT_EQ(emits.size(), 2u);
  EXPECT_EQ(logs(), (std::vector<std::string>{"info [OverlayServer] ☁️ cloud vouchReceived → coin-match:skip spin-royale:0"}));
  // Six seconds is past the limit for "just shown in chat", so the vouch is back as the third
  // emit.
  host_.state().recent_chat_vouchers.insert_or_assign("alice", now_ms() - 6'000);
  EXPECT_EQ(notice("vouchReceived", data).size(), 3u);
}

TEST_F(CloudNotices, VouchReceivedDefaultsAndMissingParts) {
  // A score or tier of the wrong type is replaced by its default, not converted: "88" becomes 0
  // and 5 becomes "NEW".
  auto emits = notice("vouchReceived", R"({"totalVouches":1,"newScore":"88","newTier":5})");
  ASSERT_EQ(emits.size(), 2u);
  EXPECT_EQ(emits[0].payload, Json::parse(R"({"score":0,"tier":"NEW","totalVouches":1,"uniqueVouchers":0})"));
  EXPECT_TRUE(logs().empty()) << "no voucher: no delivery";

  open_card("pa");
  emits = notice("vouchReceived", R"({"totalVouches":"12","from":{"username":"bob"}})");
  EXPECT_EQ(emits.size(), 1u) << "no reputation without a numeric total, the vouch still goes out";
  EXPECT_EQ(emits[0].event, "vouchReceived");
  // The card of "pa" is still open here, so it is the empty user name that stops the vouch.
  EXPECT_TRUE(notice("vouchReceived", R"({"from":{"username":""}})").empty());
}

TEST_F(CloudNotices, VouchAvailableSkipsCoinMatch) {
  open_card("pa");
  // An open card makes no difference to this notice, yet the log line is still written.
  EXPECT_TRUE(notice("vouchAvailable", R"({"x":1})").empty());
  EXPECT_EQ(logs(), (std::vector<std::string>{"info [OverlayServer] ☁️ cloud vouchAvailable → coin-match:skip spin-royale:0"}));
}

TEST_F(CloudNotices, AdminPopupClamps) {
  struct Case {
    const char* duration;
    std::int64_t ms;
  };
  // Whole numbers, also as text, are held between 2'000 and 30'000: 500 rises to 2'000 and 45000
  // drops to 30'000. A missing, fractional or unreadable duration gives 8'000.
  for (const Case& c : {Case{"500", 2'000}, Case{"45000", 30'000}, Case{"null", 8'000}, Case{"\"4500\"", 4'500},
                        Case{"4500.5", 8'000}, Case{"\"x\"", 8'000}, Case{"12000", 12'000}}) {
    Json data = Json::parse(R"({"text":"  hello  "})");
    // "null" in the table means the member is left out, not sent as a JSON null.
    if (std::string(c.duration) != "null") data["durationMs"] = Json::parse(c.duration);
    auto emits = notice("admin:popup", data);
    ASSERT_EQ(emits.size(), 2u) << c.duration;
    EXPECT_EQ(emits[0].target, "room:preset:pa");
    EXPECT_EQ(emits[1].target, "room:preset:pb");
    EXPECT_EQ(emits[0].payload, (Json{{"text", "hello"}, {"durationMs", c.ms}})) << c.duration;
  }
  Json data = Json::object();
  std::string long_text;
  // Each "é" takes two bytes in UTF-8, so 250 of them cut to 200 characters leave 400 bytes. A cut
  // counted in bytes would give another size.
  for (int i = 0; i < 250; ++i) long_text += "é";
  data["text"] = long_text;
  EXPECT_EQ(notice("admin:popup", data)[0].payload["text"].get<std::string>().size(), 400u) << "200 characters";
  EXPECT_TRUE(notice("admin:popup", R"({"text":"   "})").empty());
  EXPECT_TRUE(notice("admin:popup", R"({"text":5})").empty());
  EXPECT_TRUE(logs().empty());
}

TEST_F(CloudNotices, ScammerAlertClamps) {
  struct Case {
    const char* extra;
    double volume;
    const char* voice;
  };
  // Numbers are held between 0 and 1, while "0.5" as text falls back to 1.0. The default voice
  // fills in just for a missing member: an empty voice stays empty and " v " keeps its spaces.
  for (const Case& c : {Case{R"({"volume":3})", 1.0, "en-US-AriaNeural"}, Case{R"({"volume":-1})", 0.0, "en-US-AriaNeural"},
                        Case{R"({"volume":"0.5","voice":""})", 1.0, ""},
                        Case{R"({"volume":0.25,"voice":" v "})", 0.25, " v "}}) {
    Json data = Json::parse(c.extra);
    data["text"] = "watch out";
    auto emits = notice("scammerAlert:sound", data);
    ASSERT_EQ(emits.size(), 2u) << c.extra;
    EXPECT_EQ(emits[0].payload["text"], "watch out");
    EXPECT_EQ(emits[0].payload["volume"], c.volume) << c.extra;
    EXPECT_EQ(emits[0].payload["voice"], c.voice) << c.extra;
  }
  Json data = Json::object();
  // Both strings are over their limits, 300 for the text and 64 for the voice.
  data["text"] = std::string(400, 'a');
  data["voice"] = std::string(100, 'v');
  auto emits = notice("scammerAlert:sound", data);
  EXPECT_EQ(emits[0].payload["text"].get<std::string>().size(), 300u);
  EXPECT_EQ(emits[0].payload["voice"].get<std::string>().size(), 64u);
  EXPECT_TRUE(notice("scammerAlert:sound", R"({"text":""})").empty());
}

TEST_F(CloudNotices, HeldPresetsStillGetTheBroadNotices) {
  // Holding "pa" costs it the winner-card vouch but not these three notices, so each still makes
  // two emits.
  host_.state().sr_presets.put<&SrHostPreset::held_at>("pa", 0);
  EXPECT_EQ(notice("admin:popup", R"({"text":"hi"})").size(), 2u);
  EXPECT_EQ(notice("scammerAlert:sound", R"({"text":"hi"})").size(), 2u);
  EXPECT_EQ(notice("vouchReceived", R"({"totalVouches":1})").size(), 2u);
}

TEST_F(CloudNotices, NothingConnectedNothingSent) {
  // With no counts left there is no room to address, so even valid notices produce nothing.
  host_.state().overlay_counts.clear();
  EXPECT_TRUE(notice("admin:popup", R"({"text":"hi"})").empty());
  EXPECT_TRUE(notice("scammerAlert:sound", R"({"text":"hi"})").empty());
}

}  // namespace
}  // namespace cv::overlay::game::test
