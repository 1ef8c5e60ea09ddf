// The Spin Royale entries view: the payload built from the wheel page's last
// report (rows, order, totals, phase, why a view is empty), its settings,
// and the throttle that sends a burst of changes as two pushes.
#include <gtest/gtest.h>

#include "common/clock.h"
#include "../host_fixture.h"
#include "overlay/game_host/connect/presence.h"
#include "overlay/game_host/spin_royale/sr_entries.h"
#include "../../../games/sr_preset_access.h"

namespace cv::overlay::game::test {

using namespace cv::sr_test;
namespace {

constexpr std::uint64_t kEntriesNow = 1'700'000'000'000ULL;

// Id and name are Json rather than strings so that tests can pass 0 or null. All five keys are
// written each time, so a missing picture is a null and not an absent key.
Json player(Json user_id, Json name, Json coins = 0, Json pic = nullptr, Json color = nullptr) {
  Json p = Json::object();
  p["userId"] = std::move(user_id);
  p["name"] = std::move(name);
  p["coins"] = std::move(coins);
  p["pic"] = std::move(pic);
  p["color"] = std::move(color);
  return p;
}

class SrEntries : public ::testing::Test {
 protected:
  // Sets the tracked flag along with the report, because an untracked report without a match is
  // ignored. A second call for the same token replaces the report.
  void put_report(Json report, std::string_view token = "tok") {
    auto& sr = host.state().spin_royale;
    slot(sr, std::string(token), &SrPreset::player_sync) = std::move(report);
    slot(sr, std::string(token), &SrPreset::tracked) = true;
  }
  // Built afresh from the current state on each call, with a fixed time so that "at" can be
  // compared exactly.
  Json payload(std::string_view token = "tok") { return sr_board_payload(host.state(), token, kEntriesNow); }

  HostFixture host;
};

TEST_F(SrEntries, RowsTotalsAndOrder) {
  // The three u1 entries merge into one row, and each field has its own rule: the name is the last
  // non-empty one (Annie), the picture the last one given (a2.png), the colour the first (red),
  // and the coins the highest of 5, 7 and 1.
  Json players = Json::array({
      player("u1", "Ann", 5, "a.png", "red"),
      player("u2", "Bob", 2.5),
      player("u1", "Annie", 7, nullptr, "blue"),
      player(0, "Zed", 1),         // a falsy id: keyed by its name
      player(nullptr, nullptr, 9),  // neither: skipped
      player("u1", "", 1, "a2.png"),
  });
  // The accumulator raises a row but does not lower it: u2 goes from 2.5 to 3, while Zed keeps 1
  // against -4.
  Json accumulator = {{"u2", 3.0}, {"Zed", -4}};
  put_report({{"players", players}, {"coinAccumulator", accumulator}, {"gameState", {{"isRunning", true}}}});
  const Json p = payload();
  EXPECT_EQ(p["v"], 1);
  EXPECT_EQ(p["at"], kEntriesNow);
  EXPECT_EQ(p["phase"], "running");
  // Three rows from five counted entries, as the player with neither id nor name is left out; the
  // coins are 7 + 3 + 1 = 11.
  EXPECT_EQ(p["totals"], Json({{"players", 3}, {"entries", 5}, {"coins", 11}}));
  EXPECT_EQ(p["truncated"], false);
  EXPECT_FALSE(p.contains("reason"));
  const Json expected = Json::array({
      {{"key", "u1"}, {"name", "Annie"}, {"pic", "a2.png"}, {"color", "red"}, {"entries", 3}, {"coins", 7}, {"rank", 1}},
      {{"key", "u2"}, {"name", "Bob"}, {"pic", nullptr}, {"color", nullptr}, {"entries", 1}, {"coins", 3}, {"rank", 2}},
      {{"key", "Zed"}, {"name", "Zed"}, {"pic", nullptr}, {"color", nullptr}, {"entries", 1}, {"coins", 1}, {"rank", 3}},
  });
  EXPECT_EQ(p["rows"], expected);
  // JSON equality treats 3 and 3.0 as the same, so the comparison above cannot see the type.
  EXPECT_TRUE(p["rows"][1]["coins"].is_number_integer());  // 3.0 from the accumulator
}

TEST_F(SrEntries, FloatCoinsStayFloatAndTiesSortByName) {
  // All three tie on 2.5 coins. Ace comes first by name, and the two Bees fall back on the key, so
  // a precedes b although b was reported first.
  put_report({{"players", Json::array({player("b", "Bee", 2.5), player("a", "Bee", 2.5), player("c", "Ace", 2.5)})}});
  const Json rows = payload()["rows"];
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0]["key"], "c");
  EXPECT_EQ(rows[1]["key"], "a");
  EXPECT_EQ(rows[2]["key"], "b");
  EXPECT_TRUE(rows[0]["coins"].is_number_float());
  EXPECT_EQ(payload()["phase"], "idle");  // no gameState
}

// One player over the limit: the rows stop at 100, while the totals still count all 101.
TEST_F(SrEntries, HundredRowsAtMost) {
  Json players = Json::array();
  for (int i = 0; i < 101; ++i) players.push_back(player("u" + std::to_string(i), "n", 1));
  put_report({{"players", players}});
  const Json p = payload();
  EXPECT_EQ(p["rows"].size(), kSrEntriesMaxRows);
  EXPECT_EQ(p["truncated"], true);
  EXPECT_EQ(p["totals"]["players"], 101);
  EXPECT_EQ(p["rows"][99]["rank"], 100);
}

TEST_F(SrEntries, Phase) {
  struct Case {
    Json game_state;
    bool rows;
    std::string_view phase;
  };
  // Order of precedence: roundComplete beats showingWinner, which beats isRunning, and waiting for
  // the server's spin beats isRunning too. Flags count by truthiness, so 1 and "yes" are on, 0 and
  // "" are off. hasSpun alone means running only if there are rows, and a gameState that is not an
  // object reads as idle.
  const Case cases[] = {
      {nullptr, true, "idle"},
      {"running", true, "idle"},
      {{{"roundComplete", 1}, {"showingWinner", true}}, true, "ended"},
      {{{"isRunning", true}, {"showingWinner", true}}, true, "winner"},
      {{{"isSpinning", "yes"}}, false, "spinning"},
      {{{"_waitingForServerSpin", true}, {"isRunning", true}}, true, "spinning"},
      {{{"isRunning", true}}, false, "running"},
      {{{"hasSpun", true}}, false, "idle"},
      {{{"hasSpun", true}}, true, "running"},
      {{{"isRunning", 0}, {"hasSpun", ""}}, true, "gathering"},
      {Json::object(), false, "idle"},
  };
  for (const Case& c : cases) {
    Json report = {{"players", c.rows ? Json::array({player("u", "n")}) : Json::array()}};
    // Null stands for a report with no gameState key at all, which is idle even with rows, whereas
    // an object with its flags off and rows is "gathering".
    if (!c.game_state.is_null()) report["gameState"] = c.game_state;
    put_report(std::move(report));
    EXPECT_EQ(payload()["phase"], c.phase) << c.game_state << " rows " << c.rows;
  }
}

TEST_F(SrEntries, WhyAViewIsEmpty) {
  // An untracked report without a match is not read.
  slot(host.state().spin_royale, "tok", &SrPreset::player_sync) = {{"players", Json::array({player("u", "n")})}};
  Json p = payload();
  EXPECT_EQ(p["rows"], Json::array());
  EXPECT_EQ(p["totals"], Json({{"players", 0}, {"entries", 0}, {"coins", 0}}));
  EXPECT_EQ(p["reason"], "no_board");

  // Another preset with a wheel has its overlay open.
  put_report({{"players", Json::array()}}, "other");
  // The other preset's wheel has no players, so its open overlay is enough to give "other_board".
  host.state().overlay_counts["other"] = 1;
  EXPECT_EQ(payload()["reason"], "other_board");

  // The preset's own overlay is open: no reason.
  host.state().overlay_counts["tok"] = 1;
  // The other overlay is still open, so the preset's own takes precedence.
  EXPECT_FALSE(payload().contains("reason"));
}

TEST_F(SrEntries, SettingsOfTheView) {
  EXPECT_EQ(sr_entries_settings_payload(host.state(), "tok"), std::nullopt);
  {
    auto& sr = host.state().spin_royale;
    // The plain "entries" key is there to be filtered out: only settings that belong to the view
    // may reach the payload.
    slot(sr, "tok", &SrPreset::match).settings = {{"entriesTitle", "m"}, {"boardStyle", "neon"}, {"entries", 1}};
  }
  EXPECT_EQ(sr_entries_settings_payload(host.state(), "tok"), Json({{"entriesTitle", "m"}, {"boardStyle", "neon"}}));
  // Cached settings win, for the subset and the style alike.
  host.state().preset_settings["tok"] = {{"settings", {{"entriesRows", 5}, {"other", 1}}}};
  // The cached subset replaces the match's whole subset, so entriesTitle "m" is gone and not
  // merged in. The style is looked up separately and falls back to the match's neon, as the cache
  // has none.
  EXPECT_EQ(sr_entries_settings_payload(host.state(), "tok"), Json({{"entriesRows", 5}, {"boardStyle", "neon"}}));
}

TEST_F(SrEntries, TenChangesInABurstGiveTwoPushes) {
  // Someone must be in the room before the burst, because a push for a room without viewers builds
  // nothing.
  host.run(host.state().pages->join("view", sr_entries_room("tok")));
  put_report({{"players", Json::array({player("u", "n")})}});
  // The state is passed as a parameter, not captured: a coroutine keeps its parameters in its own
  // frame, but a capture would live only as long as the lambda object.
  host.run([](StatePtr state) -> asio::awaitable<void> {
    for (int i = 0; i < 10; ++i) co_await push_sr_entries(state, "tok");
  }(host.ptr()));
  std::vector<PageEmit> pushes = host.pages().take();
  // The first change goes out at once, and the other nine share one late push.
  ASSERT_EQ(pushes.size(), 2u);
  for (const PageEmit& e : pushes) {
    EXPECT_EQ(e.target, "room:srentries:tok");
    EXPECT_EQ(e.event, "spinRoyale:entries");
    EXPECT_EQ(e.payload["totals"]["entries"], 1);
  }
  // The late push waits out the throttle from the first.
  EXPECT_GE(pushes[1].payload["at"].get<std::uint64_t>() - pushes[0].payload["at"].get<std::uint64_t>(), 700u);

  // No view: nothing is built or sent.
  host.run(push_sr_entries(host.ptr(), "nobody"));
  // The earlier take() removed the two pushes of the burst, so anything found here would come from
  // "nobody".
  EXPECT_TRUE(host.pages().take().empty());
}

}  // namespace
}  // namespace cv::overlay::game::test
