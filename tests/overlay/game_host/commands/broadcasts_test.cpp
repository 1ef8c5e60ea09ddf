// The host's overlay broadcasts: each method's emits, the settings cache and
// the engines fed from it, the control payload, held presets, and the
// popup's and badges' readings of their arguments.
#include "overlay/game_host/commands/broadcasts.h"

#include <gtest/gtest.h>

#include "common/clock.h"
#include "games/spin_royale/spin_royale.h"
#include "../host_sent.h"
#include "../../../games/sr_preset_access.h"

namespace cv::overlay::game::test {

using namespace cv::sr_test;
namespace {

// Each test gets its own host, so the settings cache, holds and guard records start empty. Within
// one test they carry over from call to call, and several tests rely on that.
class Broadcasts : public ::testing::Test {
 protected:
  // Runs one broadcast to its end and hands back only the emits it caused. The list is taken out
  // of the recorder each time, so a second call in the same test does not see the first call's
  // emits.
  std::vector<PageEmit> broadcast(std::string method, const char* args) {
    host_.run(handle_overlay_broadcast(host_.state(), std::move(method), Json::parse(args)));
    return host_.pages().take();
  }
  // Keeps "nothing cached" apart from "a JSON null was cached": the first is nullopt, the second
  // an optional that holds null. The value is a copy, so later broadcasts do not change it.
  std::optional<Json> cached(const std::string& token) {
    auto& cache = host_.state().preset_settings;
    auto it = cache.find(token);
    return it == cache.end() ? std::nullopt : std::optional(it->second);
  }

  HostFixture host_;
};

TEST_F(Broadcasts, SettingsGoToThePresetAndItsEntriesView) {
  auto emits = broadcast("settings", R"({"presetToken":"p1",
      "settings":{"countdown":30,"entriesTheme":"dark","entriesx":1,"minBid":5},"customization":{"c":1}})");
  // The live room's settings lack `countdown`, while other keys pass, even one like `entriesx`.
  // The preview keeps the whole object.
  const Json shown = Json::parse(R"({"settings":{"entriesTheme":"dark","entriesx":1,"minBid":5},"customization":{"c":1}})");
  const Json preview =
      Json::parse(R"({"settings":{"countdown":30,"entriesTheme":"dark","entriesx":1,"minBid":5},"customization":{"c":1}})");
  // The order counts, since the vectors are compared element by element. The entries view gets
  // `entriesTheme` alone: `entriesx` begins with the same letters but has no capital after them,
  // and is left out.
  EXPECT_EQ(emits, (std::vector<PageEmit>{{"room:preset:p1", "overlay:settings", shown},
                                          {"room:preset:p1", "overlay:configPreview", preview},
                                          {"room:srentries:p1", "spinRoyale:entriesSettings",
                                           Json::parse(R"({"settings":{"entriesTheme":"dark"}})")}}));
  // The cache holds the full form, with `countdown`, and not the reduced one the live room was
  // sent.
  EXPECT_EQ(cached("p1"), preview);
}

TEST_F(Broadcasts, SettingsEdgeCases) {
  // An empty, a missing and a non-string token are all turned away before anything is sent or
  // cached, as the check of the cache below shows.
  EXPECT_TRUE(broadcast("settings", R"({"presetToken":"","settings":{}})").empty());
  EXPECT_TRUE(broadcast("settings", R"({"settings":{}})").empty());
  EXPECT_TRUE(broadcast("settings", R"({"presetToken":5})").empty());
  EXPECT_TRUE(host_.state().preset_settings.empty());

  // Missing settings are sent and cached as an explicit null, so the key is still there for a page
  // that reads it. With no settings object there is nothing for the entries view, hence two emits
  // instead of three.
  auto emits = broadcast("settings", R"({"presetToken":"p1","customization":{"c":2}})");
  const Json nulls = Json::parse(R"({"settings":null,"customization":{"c":2}})");
  EXPECT_EQ(emits, (std::vector<PageEmit>{{"room:preset:p1", "overlay:settings", nulls},
                                          {"room:preset:p1", "overlay:configPreview", nulls}}));
  EXPECT_EQ(cached("p1"), nulls);

  // A null `boardStyle` still counts as given: it triggers the third emit, where it becomes an
  // empty string beside `settings` and not inside it. The size is asserted first because index 2
  // is read next.
  emits = broadcast("settings", R"({"presetToken":"p1","settings":{"boardStyle":null}})");
  ASSERT_EQ(emits.size(), 3u);
  EXPECT_EQ(emits[2].payload, Json::parse(R"({"settings":{},"boardStyle":""})"));

  // Shutting down holds back the entries push alone; the two emits to the preset's own room still
  // go out.
  host_.state().shutting_down = true;
  EXPECT_EQ(broadcast("settings", R"({"presetToken":"p1","settings":{"entriesA":1}})").size(), 2u)
      << "no entries push while shutting down";
}

TEST_F(Broadcasts, SettingsReachTheEngines) {
  {
    // The round must exist before the broadcast, because the test is about settings merged into a
    // running round.
    GuessRound round;
    round.active = true;
    round.settings = Json::parse(R"({"guessMode":"chat"})");
    host_.state().guess_the_number.rounds["p1"] = round;
  }
  broadcast("settings", R"({"presetToken":"p1","settings":{"targetNumber":9}})");
  // The new key is merged in and `guessMode` survives, so a partial settings broadcast does not
  // wipe what the round already had.
  EXPECT_EQ(host_.state().guess_the_number.rounds["p1"].settings,
            Json::parse(R"({"guessMode":"chat","targetNumber":9})"));
  // Merging an empty object changes nothing, so the 9 from the broadcast before is still there.
  broadcast("settings", R"({"presetToken":"p1","settings":[1]})");  // engines get an empty object
  EXPECT_EQ(host_.state().guess_the_number.rounds["p1"].settings["targetNumber"], 9);
}

// The text after "removeEntry:" is trimmed and becomes `sliceId`, but a blank id leaves the
// command whole. An object in `data` is laid over the result and wins on equal keys, so "pause"
// with a `data` command of "reset" goes out as "reset". A `data` array is ignored, a missing
// command becomes null and a number passes unchanged.
TEST_F(Broadcasts, ControlPayload) {
  struct Case {
    const char* args;
    const char* payload;
  };
  const std::vector<Case> cases = {
      {R"({"command":"removeEntry:  c42 "})", R"({"command":"removeEntry","sliceId":"c42"})"},
      {R"({"command":"removeEntry:   "})", R"({"command":"removeEntry:   "})"},
      {R"({"command":"pause","data":{"command":"reset","x":1}})", R"({"command":"reset","x":1})"},
      {R"({"command":"removeEntry:a","data":{"sliceId":"b"}})", R"({"command":"removeEntry","sliceId":"b"})"},
      {R"({"data":[1]})", R"({"command":null})"},
      {R"({"command":7})", R"({"command":7})"},
  };
  for (const Case& c : cases) EXPECT_EQ(overlay_control_payload(Json::parse(c.args)), Json::parse(c.payload)) << c.args;
}

TEST_F(Broadcasts, ControlReachesThePresetUnlessHeld) {
  EXPECT_EQ(broadcast("control", R"({"presetToken":"p1","command":"pause"})"),
            (std::vector<PageEmit>{{"room:preset:p1", "overlay:control", Json::parse(R"({"command":"pause"})")}}));
  // Unlike "settings", "control" does not insist on a token: without one it still emits, to the
  // room with an empty preset name.
  EXPECT_EQ(broadcast("control", R"({"command":"pause"})")[0].target, "room:preset:");
  // These two commands never reach the pages, held or not. The second line hides the name in
  // `data`, which shows that the check is made on the merged payload and not on the outer "x".
  EXPECT_TRUE(broadcast("control", R"({"presetToken":"p1","command":"testMysteryEvent"})").empty());
  EXPECT_TRUE(broadcast("control", R"({"presetToken":"p1","command":"x","data":{"command":"devGrantShield"}})").empty());

  // A reset-like command lifts the hold first (the pages are unpaused), then goes out.
  host_.state().sr_presets.put<&SrHostPreset::held_at>("p1", 0);
  // A hold time of 0 still counts as held: what matters is that the value was put there, not how
  // large it is. "pause" does not lift the hold, so it is dropped.
  EXPECT_TRUE(broadcast("control", R"({"presetToken":"p1","command":"pause"})").empty());
  // Two emits: the unpause that comes with the release, then the control itself.
  EXPECT_EQ(broadcast("control", R"({"presetToken":"p1","command":"reset"})").size(), 2u);
  // The hold is put back because the reset above lifted it. Without a report from the wheel,
  // "start" is treated like a reset.
  host_.state().sr_presets.put<&SrHostPreset::held_at>("p1", 0);
  EXPECT_EQ(broadcast("control", R"({"presetToken":"p1","command":"start"})").size(), 2u) << "no wheel report";

  // A wheel mid-round: "start" is no reset and stays held.
  host_.state().sr_presets.put<&SrHostPreset::held_at>("p1", 0);
  // This report is what changes the answer for "start": the same command with the same hold now
  // yields nothing, because the round is running.
  slot(host_.state().spin_royale, "p1", &SrPreset::player_sync) = Json::parse(R"({"gameState":{"isRunning":true}})");
  EXPECT_TRUE(broadcast("control", R"({"presetToken":"p1","command":"start"})").empty());
  // "stopTest" releases the preset even while the wheel reports a running round, and the next line
  // confirms that the hold is gone.
  EXPECT_EQ(broadcast("control", R"({"presetToken":"p1","command":"stopTest"})").size(), 2u);
  EXPECT_FALSE(is_preset_quarantined(host_.state(), "p1"));
}

TEST_F(Broadcasts, AResetLikeControlReleasesThenTurnsServerPicksOnThenControls) {
  host_.state().spin_royale.guard_on = true;
  host_.state().sr_presets.put<&SrHostPreset::held_at>("p1", 0);
  // The page sits in both the preset's room and "sr:q", so the test can show that the release
  // empties the second one.
  host_.run(host_.state().pages->join("s1", preset_room("p1")));
  host_.run(host_.state().pages->join("s1", "sr:q"));
  // Pages must be unpaused and switched to server picks before they see "start"; the vector
  // comparison fixes that order.
  EXPECT_EQ(broadcast("control", R"({"presetToken":"p1","command":"start"})"),
            (std::vector<PageEmit>{{"room:preset:p1", "spinRoyale:paused", Json{{"paused", false}}},
                                   {"room:preset:p1", "spinRoyale:serverPicks", Json{{"enabled", true}}},
                                   {"room:preset:p1", "overlay:control", Json{{"command", "start"}}}}));
  EXPECT_TRUE(host_.pages().members("sr:q").empty());
  // Observing, the pages are unpaused but get no server picks.
  host_.state().spin_royale.guard_on = false;
  // "p2" was never held, yet a reset-like command still sends it the unpause. Only the server
  // picks depend on `guard_on`.
  EXPECT_EQ(event_names(broadcast("control", R"({"presetToken":"p2","command":"stopTest"})")),
            (std::vector<std::string>{"spinRoyale:paused", "overlay:control"}));
}

TEST_F(Broadcasts, ControlsTellTheGuard) {
  // Read before the first command, so times the handler takes from the clock later can be checked
  // with a lower bound instead of an exact value.
  const std::uint64_t before = now_ms();
  broadcast("control", R"({"presetToken":"p1","command":"testOverlay"})");
  {
    auto& sr = host_.state().spin_royale;
    // A test overlay keeps the guard off for at least 900,000 ms, which is 15 minutes.
    EXPECT_GE(sr_guard_record(sr, "p1").hold_until, before + 900'000);
  }
  broadcast("control", R"({"presetToken":"p1","command":"stopTest"})");
  {
    auto& sr = host_.state().spin_royale;
    // Stopping the test ends the hold at once by setting it to 0, and a grace period takes its
    // place.
    EXPECT_EQ(sr_guard_record(sr, "p1").hold_until, 0u);
    EXPECT_GE(sr_guard_record(sr, "p1").grace_end, before);
  }
  // Three ways to name what is removed: an id after the colon, which is trimmed, a user id in
  // `data`, and a numeric entry id, which is noted as the text "17". Notes are kept in the order
  // of the commands.
  broadcast("control", R"({"presetToken":"p1","command":"removeEntry: c42 "})");
  broadcast("control", R"({"presetToken":"p1","command":"removePlayer","data":{"targetUserId":"u9"}})");
  broadcast("control", R"({"presetToken":"p1","command":"removeEntry","data":{"entryId":17}})");
  auto& sr = host_.state().spin_royale;
  const auto& removals = sr_guard_record(sr, "p1").removal_notes;
  ASSERT_EQ(removals.size(), 3u);
  EXPECT_EQ(removals[0].slot, "c42");
  EXPECT_EQ(removals[1].user, "u9");
  EXPECT_EQ(removals[2].slot, "17");
}

// A name after "@" is lower-cased and used as the user, and with spaces in it nobody is credited.
// A name without "@" becomes "manual_" plus the lower-cased name with underscores, and
// `targetUserId` beats both. Coins are cut to whole numbers, raised to the highest minimum bid and
// to at least 1, and capped at 1,000,000: "150.9" gives 150, and 20 with a minimum of 50 gives 50.
TEST_F(Broadcasts, ManualAdditionsAreCredited) {
  struct Case {
    const char* data;
    double max_min_bid;
    const char* user;  // nullptr: nobody credited
    double coins;
  };
  const Case cases[] = {
      {R"({"playerName":"  @Some_User "})", 0, "some_user", 1},
      {R"({"playerName":"Big Fan 99"})", 0, "manual_big_fan_99", 1},
      {R"({"playerName":"   "})", 0, nullptr, 0},
      {R"({"playerName":"@not a slug"})", 0, nullptr, 0},
      {R"({"playerName":"x","targetUserId":" ABC "})", 0, "abc", 1},
      {R"({"playerName":"a","playerCoins":"150.9"})", 100, "manual_a", 150},
      {R"({"playerName":"a","playerCoins":0})", 40, "manual_a", 40},
      {R"({"playerName":"a","playerCoins":"lots"})", 40, "manual_a", 40},
      {R"({"playerName":"a","playerCoins":5000000})", 100, "manual_a", 1'000'000},
      {R"({"playerName":"a","playerCoins":20})", 50, "manual_a", 50},
  };
  for (const Case& c : cases) {
    // A new host for each row, since five rows credit "manual_a" and a shared record would mix
    // their totals.
    HostFixture host;
    sr_guard_record(host.state().spin_royale, "p1").max_min_bid = c.max_min_bid;
    const std::string args =
        std::string(R"({"presetToken":"p1","command":"manualAddPlayer","data":)") + c.data + "}";
    host.run(handle_overlay_broadcast(host.state(), "control", Json::parse(args)));
    // The command goes to the pages whether or not anybody could be credited.
    EXPECT_EQ(event_names(host.pages().take()), std::vector<std::string>{"overlay:control"}) << c.data;
    auto& sr = host.state().spin_royale;
    const SrGuardRecord& record = sr_guard_record(sr, "p1");
    if (!c.user) {
      EXPECT_TRUE(record.credits.empty()) << c.data;
      continue;
    }
    // Asserted, not just expected, because `at` below would throw for a user who is not there.
    ASSERT_TRUE(record.credits.contains(c.user)) << c.data;
    EXPECT_EQ(record.credits.at(c.user).coins, c.coins) << c.data;
    EXPECT_EQ(record.credits.at(c.user).manual_total, c.coins) << c.data;
    EXPECT_TRUE(record.roster.at(c.user).manual) << c.data;
  }
}

TEST_F(Broadcasts, ToAllAndBadges) {
  EXPECT_EQ(broadcast("toAll", R"({"event":"custom:thing","data":{"a":1}})"),
            (std::vector<PageEmit>{{"all", "custom:thing", Json::parse(R"({"a":1})")}}));
  // Missing `data` is sent as null, whereas a missing or empty event name stops the broadcast.
  EXPECT_EQ(broadcast("toAll", R"({"event":"custom:thing"})"),
            (std::vector<PageEmit>{{"all", "custom:thing", Json()}}));
  EXPECT_TRUE(broadcast("toAll", R"({"event":""})").empty());
  EXPECT_TRUE(broadcast("toAll", R"({"data":1})").empty());

  struct Case {
    const char* args;
    const char* payload;
  };
  // `enabled` is not read as a strict boolean: the non-empty text "false" counts as true, while 0,
  // a missing value and an array count as false. `totalVouches` is passed on only when it is a
  // number, so "12" is dropped and 1.5 stays.
  for (const Case& c : {Case{R"({"enabled":"false","totalVouches":12})", R"({"enabled":true,"totalVouches":12})"},
                        Case{R"({"enabled":0,"totalVouches":"12"})", R"({"enabled":false})"},
                        Case{R"({})", R"({"enabled":false})"}, Case{R"({"enabled":[1]})", R"({"enabled":false})"},
                        Case{R"({"enabled":true,"totalVouches":1.5})", R"({"enabled":true,"totalVouches":1.5})"}}) {
    EXPECT_EQ(broadcast("vouchBadgesToggled", c.args),
              (std::vector<PageEmit>{{"all", "vouchBadgesToggled", Json::parse(c.payload)}}))
        << c.args;
  }
}

TEST_F(Broadcasts, AdminPopupToConnectedPresets) {
  {
    auto& counts = host_.state().overlay_counts;
    counts["p1"] = 1;
    // A count of 0 means the preset is known but has no page connected, so "p2" must not appear
    // among the emits.
    counts["p2"] = 0;
  }
  struct Case {
    const char* duration;
    std::int64_t ms;
  };
  // The duration defaults to 8,000 ms and is clamped to 2,000 to 30,000. Text counts only if all
  // of it is a finite number: "1e4" gives 10,000, but a leading space or "inf" gives the default.
  // Fractions are cut, and -1e300 ends at the lower bound instead of overflowing.
  for (const Case& c : {Case{"", 8'000}, Case{R"("durationMs":"soon",)", 8'000}, Case{R"("durationMs":1,)", 2'000},
                        Case{R"("durationMs":99999,)", 30'000}, Case{R"("durationMs":4500.7,)", 4'500},
                        Case{R"("durationMs":"4500",)", 4'500}, Case{R"("durationMs":" 4500",)", 8'000},
                        Case{R"("durationMs":"1e4",)", 10'000}, Case{R"("durationMs":"inf",)", 8'000},
                        Case{R"("durationMs":-1e300,)", 2'000}}) {
    // Each fragment brings its own trailing comma, so the empty one leaves `durationMs` out and
    // the JSON stays valid.
    const std::string args = std::string("{") + c.duration + R"("text":" note "})";
    EXPECT_EQ(broadcast("adminPopup", args.c_str()),
              (std::vector<PageEmit>{{"room:preset:p1", "admin:popup", Json{{"text", "note"}, {"durationMs", c.ms}}}}))
        << c.duration;
  }
  Json long_text = Json::object();
  long_text["text"] = std::string(250, 'x');
  host_.run(handle_overlay_broadcast(host_.state(), "adminPopup", long_text));
  // The 250 letters are cut to 200; long text is shortened, not refused.
  EXPECT_EQ(host_.pages().take()[0].payload["text"].get<std::string>().size(), 200u);
  EXPECT_TRUE(broadcast("adminPopup", R"({"text":"   "})").empty());
  // With no connected presets, even a valid text has nowhere to go.
  host_.state().overlay_counts.clear();
  EXPECT_TRUE(broadcast("adminPopup", R"({"text":"hi"})").empty());
}

TEST_F(Broadcasts, UnknownMethodsDoNothing) {
  // Names are matched exactly, including case. The arguments hold a token, an event and a text, so
  // a missing emit comes from the name and not from an incomplete call.
  for (const char* method : {"Settings", "TOALL", "other", ""}) {
    EXPECT_TRUE(broadcast(method, R"({"presetToken":"p1","event":"e","text":"t","settings":{}})").empty()) << method;
  }
  EXPECT_TRUE(host_.state().preset_settings.empty());
  EXPECT_TRUE(broadcast("settings", "null").empty());
  // Arguments that are no object read as having no token and no command: "settings" stops there,
  // but "control" still emits once.
  EXPECT_TRUE(broadcast("control", "[1]").size() == 1u);
}

}  // namespace
}  // namespace cv::overlay::game::test
