// Spin Royale wheels coming back: the dashboard's "restoreHistory" query
// (its refusals, and the board it sends the page), and the state restored at
// start-up from the store files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>

#include "../../../games/sr_preset_access.h"
#include "../../../games/temp_state_dir.h"
#include "common/clock.h"
#include "games/spin_royale/history.h"
#include "../host_fixture.h"
#include "overlay/game_host/commands/query.h"
#include "overlay/game_host/store_files/restore.h"
#include "overlay/game_host/spin_royale/restore_spin_royale.h"
#include "store/store.h"

namespace cv::overlay::game::test {

using namespace cv::sr_test;
namespace {

using testing_support::TempStateDir;

// Two rows, users a and b with 5 and 3 coins, which match the counts entry() writes beside the
// board: 2 players, 2 entries, 8 coins.
Json saved_wheel(Json game_state) {
  // The JSON library reads a brace list of string-first pairs as an object, and a list of such
  // objects as an array, so this is an array of two player objects.
  Json players = {{{"id", "s1"}, {"userId", "a"}, {"coins", 5}}, {{"id", "s2"}, {"userId", "b"}, {"coins", 3}}};
  return Json{{"players", std::move(players)}, {"gameState", std::move(game_state)}};
}

// Only the id and the board vary. The summary fields stay fixed and are not worked out from the
// snapshot, so a test that edits the board's coins still has 8 here.
SrHistoryEntry entry(std::string id, Json snapshot) {
  SrHistoryEntry e;
  e.id = std::move(id);
  e.at = 1'700'000'000'000ULL;
  e.reason = "spin";
  e.players = 2;
  e.entries = 2;
  e.coins = 8;
  e.snapshot = std::move(snapshot);
  return e;
}

struct Answer {
  Json data;
  std::vector<PageEmit> pages;
};

// The query's one answer, and what the pages were sent.
Answer restore_and_answer(HostFixture& host, const std::string& token, Json args) {
  // The query runs before the messages are read, so the pages and the answer both belong to this
  // one call.
  host.run(handle_game_query(host.state(), cmd::GameQuery{7, "spinRoyale", "restoreHistory", token, std::move(args)}));
  Answer answer;
  answer.pages = host.pages().take();
  // Answers are counted rather than taken at the first match, so a query that replies twice fails
  // too. The check is not fatal: with no answer, data stays null and the caller's own comparison
  // fails as well.
  std::size_t answers = 0;
  for (SidecarMessage& m : host.host_messages()) {
    if (auto* result = std::get_if<report::GameQueryResult>(&m)) {
      ++answers;
      answer.data = result->data;
    }
  }
  EXPECT_EQ(answers, 1u);
  return answer;
}

// The text goes out under both "message" and "error". Tests compare the whole object, so an extra
// or missing key fails as surely as a wrong code.
Json refusal(const std::string& code, const std::string& message) {
  return Json{{"ok", false}, {"code", code}, {"message", message}, {"error", message}};
}

struct RefusalCase {
  std::string name;
  std::string token;
  Json args;
  Json page_state;  // the page's tracked sync's gameState; null: no tracked sync
  Json saved;       // the history entry's board
  Json expected;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in a failure instead
// of the struct's raw bytes.
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

// JSON null, which ChangeNothing takes as a reason to set neither player_sync nor tracked.
const Json kNoPage = nullptr;

// Each row has one cause for its refusal: the saved board is good except in AnEmptyBoardIsRefused,
// and the first six rows have no page that could refuse. Where flags overlap, the expected code
// fixes which check wins: isSpinning beats isPaused, and showingWinner with hasSpun gives
// "result_card", though hasSpun alone gives "round_running".
std::vector<RefusalCase> refusal_cases() {
  const Json board = saved_wheel({{"hasSpun", true}});
  const Json not_found = refusal("not_found", "History entry not found");
  // The columns follow RefusalCase: name, token, query arguments, the page's gameState, the saved
  // board, the expected answer.
  return {
      {"NoIdIsMissing", "p1", Json::object(), kNoPage, board, refusal("not_found", "Missing preset or history entry")},
      {"ANumericIdIsMissing", "p1", Json{{"id", 1}}, kNoPage, board,
       refusal("not_found", "Missing preset or history entry")},
      {"NoTokenIsMissing", "", Json{{"id", "h1"}}, kNoPage, board,
       refusal("not_found", "Missing preset or history entry")},
      {"AnUnknownIdIsNotFound", "p1", Json{{"id", "h9"}}, kNoPage, board, not_found},
      {"AnIdOfAnotherPresetIsNotFound", "p1", Json{{"id", "h2"}}, kNoPage, board, not_found},
      {"AnEmptyBoardIsRefused", "p1", Json{{"id", "h1"}}, kNoPage, Json{{"players", Json::array()}},
       refusal("empty", "That board is empty \u2014 nothing to restore")},
      {"ASpinningPageRefusesEvenWhenPaused", "p1", Json{{"id", "h1"}}, Json{{"isSpinning", true}, {"isPaused", true}},
       board, refusal("spinning", "Wait for the spin to finish, then pause to restore")},
      {"APageWaitingForTheServersSpinRefuses", "p1", Json{{"id", "h1"}}, Json{{"_waitingForServerSpin", true}}, board,
       refusal("spinning", "Wait for the spin to finish, then pause to restore")},
      {"AResultCardRefuses", "p1", Json{{"id", "h1"}}, Json{{"showingWinner", true}, {"hasSpun", true}}, board,
       refusal("result_card", "Wait for the result card to close, then pause to restore")},
      {"ARunningRoundRefuses", "p1", Json{{"id", "h1"}}, Json{{"isRunning", true}}, board,
       refusal("round_running", "Pause the round to restore")},
      {"ASpunButNotRunningRoundRefuses", "p1", Json{{"id", "h1"}}, Json{{"hasSpun", true}}, board,
       refusal("round_running", "Pause the round to restore")},
  };
}

class SpinRoyaleRestoreRefusals : public ::testing::TestWithParam<RefusalCase> {};

// A refusal must leave no trace: no page is sent anything, the history is not added to, and no
// restore record is written.
TEST_P(SpinRoyaleRestoreRefusals, ChangeNothing) {
  // Declared before the host, so it is destroyed after it and the directory outlasts whatever the
  // host does while shutting down.
  TempStateDir dir;
  const RefusalCase& c = GetParam();
  HostFixture host;
  {
    auto& sr = host.state().spin_royale;
    slot(sr, "p1", &SrPreset::history) = {entry("h1", c.saved)};
    // AnIdOfAnotherPresetIsNotFound asks for this h2 with the token p1. The entry exists, so the
    // refusal shows that the lookup stays inside the token's own history.
    slot(sr, "p2", &SrPreset::history) = {entry("h2", saved_wheel({}))};
    if (!c.page_state.is_null()) {
      slot(sr, "p1", &SrPreset::player_sync) = saved_wheel(c.page_state);
      slot(sr, "p1", &SrPreset::tracked) = true;
    }
  }
  Answer answer = restore_and_answer(host, c.token, c.args);
  EXPECT_EQ(answer.data, c.expected);
  EXPECT_TRUE(answer.pages.empty());
  auto& sr = host.state().spin_royale;
  // An accepted restore first saves the board on screen and would make this 2, so a size of 1
  // shows that the refusal came before that step.
  EXPECT_EQ(slot(sr, "p1", &SrPreset::history).size(), 1u);
  EXPECT_TRUE(none(sr, &SrPreset::restore_record));
}

// GoogleTest wants parameter names that are unique and made of letters and digits, so a new case
// needs a name without spaces or punctuation.
INSTANTIATE_TEST_SUITE_P(Host, SpinRoyaleRestoreRefusals, ::testing::ValuesIn(refusal_cases()),
                         [](const auto& info) { return info.param.name; });

TEST(SpinRoyaleRestoreHistory, PausedOrIdlePagesAcceptAndGetTheBoardWithoutItsLiveRound) {
  struct Page {
    const char* name;
    Json game_state;  // null: no tracked sync
  };
  // Two pages here differ by one flag from pages that are refused: isRunning is accepted once
  // isPaused joins it, and hasSpun once roundComplete does.
  for (const Page& page : {Page{"no page", nullptr}, Page{"paused", Json{{"isRunning", true}, {"isPaused", true}}},
                           Page{"never spun", Json::object()},
                           Page{"complete", Json{{"hasSpun", true}, {"roundComplete", true}}}}) {
    SCOPED_TRACE(page.name);
    TempStateDir dir;
    HostFixture host;
    // The saved board was itself in a running round, yet the restore is accepted: what counts is
    // the state of the page now, not that of the saved board.
    Json saved = saved_wheel({{"isRunning", true}});
    // Already present in the saved board, so the key order checked below can hold only if the
    // restore takes it out and adds it again; assigning to an existing key would leave it in its
    // old place.
    saved["hydrated"] = true;
    // A leftover from an earlier restore, which must give way to the board's own gameState.
    saved["historyGameState"] = "stale";
    saved["manualSpent"] = Json{{"a", 5}};
    {
      auto& sr = host.state().spin_royale;
      slot(sr, "p1", &SrPreset::history) = {entry("h1", saved)};
      if (!page.game_state.is_null()) {
        Json on_screen = saved_wheel(page.game_state);
        // A third row makes the board on screen differ from h1 and brings in user c, who must not
        // turn up in the restore record.
        on_screen["players"].push_back(Json{{"id", "s3"}, {"userId", "c"}, {"coins", 1}});
        slot(sr, "p1", &SrPreset::player_sync) = on_screen;
        slot(sr, "p1", &SrPreset::tracked) = true;
      }
    }
    // The query stamps its results from the running clock, so the test can only ask that they are
    // no earlier than this.
    const std::uint64_t before = now_ms();
    Answer answer = restore_and_answer(host, "p1", Json{{"id", "h1"}});
    EXPECT_EQ(answer.data, (Json{{"ok", true}, {"pending", true}}));
    ASSERT_EQ(answer.pages.size(), 1u);
    const PageEmit& sync = answer.pages[0];
    EXPECT_EQ(sync.target, "room:preset:p1");
    EXPECT_EQ(sync.event, "spinRoyale:playerSync");
    const Json& doc = sync.payload;
    // The saved round is handed over under historyGameState alone. A gameState key here would give
    // the page a live round.
    EXPECT_FALSE(doc.contains("gameState"));
    EXPECT_EQ(doc["historyGameState"], (Json{{"isRunning", true}}));
    EXPECT_EQ(doc["players"], saved["players"]);
    EXPECT_EQ(doc["hydrated"], true);
    EXPECT_EQ(doc["restoredFromHistory"], true);
    EXPECT_EQ(doc["historyId"], "h1");
    EXPECT_EQ(doc["historyReason"], "spin");
    EXPECT_EQ(doc["historyAt"], 1'700'000'000'000ULL);
    EXPECT_GE(doc["timestamp"].get<std::uint64_t>(), before);
    std::vector<std::string> tail;
    // Keys are gathered in document order and cut to the last six. This relies on Json keeping
    // insertion order, since the expected names are not alphabetical.
    for (auto it = doc.begin(); it != doc.end(); ++it) tail.push_back(it.key());
    tail.erase(tail.begin(), tail.end() - 6);
    EXPECT_EQ(tail, (std::vector<std::string>{"timestamp", "hydrated", "restoredFromHistory", "historyId",
                                              "historyReason", "historyAt"}));

    auto& sr = host.state().spin_royale;
    ASSERT_TRUE(has(sr, "p1", &SrPreset::restore_record));
    const SrRestoreRecord& record = get(sr, "p1", &SrPreset::restore_record);
    // The ids come from the restored board (a, b), not from the one on screen, which also has c.
    EXPECT_EQ(record.user_ids, (std::set<std::string>{"a", "b"}));
    EXPECT_GE(record.at_ms, before);
    // The board on screen went into the history first.
    const auto& ring = get(sr, "p1", &SrPreset::history);
    // With no tracked page there is nothing to save, so h1 stays alone. Otherwise the saved board
    // joins it at the front, as the newest entry.
    ASSERT_EQ(ring.size(), page.game_state.is_null() ? 1u : 2u);
    if (!page.game_state.is_null()) EXPECT_EQ(ring.front().reason, "manual");
  }
}

TEST(SpinRoyaleRestoreHistory, AFullRingStillRestoresItsOldestEntry) {
  TempStateDir dir;
  HostFixture host;
  {
    auto& sr = host.state().spin_royale;
    std::vector<SrHistoryEntry> ring;
    // Counting down puts h9 at the front and h0 at the back, newest first. The first row's coins
    // are i + 1, so h0 has 1 and h9 has 10.
    for (int i = 9; i >= 0; --i) {
      Json board = saved_wheel(Json::object());
      board["players"][0]["coins"] = i + 1;
      ring.push_back(entry("h" + std::to_string(i), board));
    }
    slot(sr, "p1", &SrPreset::history) = ring;
    slot(sr, "p1", &SrPreset::player_sync) = saved_wheel(Json::object());  // a board the ring lacks: saving it pushes h0 out
    slot(sr, "p1", &SrPreset::tracked) = true;
  }
  Answer answer = restore_and_answer(host, "p1", Json{{"id", "h0"}});
  EXPECT_EQ(answer.data, (Json{{"ok", true}, {"pending", true}}));
  ASSERT_EQ(answer.pages.size(), 1u);
  EXPECT_EQ(answer.pages[0].payload["historyId"], "h0");
  // Only h0 has 1 coin in its first row, so this proves that the page got that board and not a
  // neighbour's or the one on screen.
  EXPECT_EQ(answer.pages[0].payload["players"][0]["coins"], 1);
}

// ---- start-up ----

constexpr std::uint64_t kStart = 1'750'000'000'000ULL;

SrSnapshot saved_snapshot(std::uint64_t saved_at) {
  SrSnapshot snapshot;
  snapshot.saved_at = saved_at;
  // The 42 seconds left differ from the countdown of 60, so a match begun afresh from its settings
  // would not pass for the saved one.
  snapshot.matches["p1"] = SrMatchSnapshot{Json{{"countdownSeconds", 60}}, true, false, 42, 2};
  snapshot.player_syncs["p1"] = saved_wheel(Json::object());
  snapshot.player_syncs_prev["p1"] = saved_wheel(Json::object());
  GuardSnapshot guard;
  guard.max_min_bid = 5;
  guard.spun_this_match = true;
  snapshot.guard["p1"] = guard;
  return snapshot;
}

// Age limits only the matches. The syncs and the guard are expected back from each of the four
// saves, even the two whose match is refused.
TEST(SpinRoyaleStartUpRestore, MatchesComeBackOnlyFromASaveAtMostAnHourOld) {
  struct Save {
    const char* name;
    std::uint64_t saved_at;
    bool matches;
  };
  // Both edges of the window are tried to the millisecond: ages of 0 and 3,600,000 ms keep the
  // match, while 3,600,001 ms and a save 1 ms ahead of the clock drop it.
  for (const Save& save : {Save{"an hour old", kStart - 3'600'000, true}, Save{"just now", kStart, true},
                           Save{"an hour and a millisecond old", kStart - 3'600'001, false},
                           Save{"from the future", kStart + 1, false}}) {
    SCOPED_TRACE(save.name);
    TempStateDir dir;
    ASSERT_TRUE(save_spin_royale_snapshot(saved_snapshot(save.saved_at)));
    SpinRoyaleState state = sr_new_state(kStart);
    restore_spin_royale(state, kStart);

    EXPECT_EQ(has(state, "p1", &SrPreset::player_sync), 1u);
    EXPECT_EQ(has(state, "p1", &SrPreset::player_sync_prev), 1u);
    ASSERT_TRUE(has(state, "p1", &SrPreset::guard));
    EXPECT_EQ(get(state, "p1", &SrPreset::guard).max_min_bid, 5);
    EXPECT_TRUE(get(state, "p1", &SrPreset::guard).spun_this_match);
    EXPECT_EQ(state.tick_base, kStart);
    EXPECT_TRUE(state.persistence_on);
    // Fatal, so that the reads below are not made on a match that is absent.
    ASSERT_EQ(has(state, "p1", &SrPreset::match), save.matches ? 1u : 0u);
    if (save.matches) {
      EXPECT_EQ(get(state, "p1", &SrPreset::match).time_left, 42);
      EXPECT_EQ(get(state, "p1", &SrPreset::match).participant_count, 2);
      EXPECT_TRUE(get(state, "p1", &SrPreset::match).is_active);
    }
  }
}

TEST(SpinRoyaleStartUpRestore, HistoryKeepsTheTenGreatestIdsNewestFirst) {
  TempStateDir dir;
  SrHistoryFile file;
  file.saved_at = kStart;
  // Twelve ids in mixed order, so neither the order in the file nor its first ten entries can give
  // the right answer. 0 and 1 must go, leaving 11 down to 2.
  for (int i : {3, 11, 0, 7, 1, 10, 5, 2, 9, 4, 8, 6}) {
    char id[32];
    // Zero padding makes text order agree with number order; without it "9" would sort after "10".
    // For i = 2 the id is 0000000001002-000002, 20 characters and the terminator, which fits the
    // buffer.
    std::snprintf(id, sizeof id, "%013d-%06d", 1000 + i, i);
    file.rings["p1"].push_back(entry(id, saved_wheel(Json::object())));
  }
  file.rings["p2"];  // an empty list is left out
  ASSERT_TRUE(save_spin_royale_history(file));
  SpinRoyaleState state = sr_new_state(kStart);
  restore_spin_royale(state, kStart);

  ASSERT_EQ(has(state, "p1", &SrPreset::history), 1u);
  EXPECT_EQ(has(state, "p2", &SrPreset::history), 0u);
  std::vector<std::string> ids;
  for (const SrHistoryEntry& e : get(state, "p1", &SrPreset::history)) ids.push_back(e.id);
  ASSERT_EQ(ids.size(), 10u);
  EXPECT_EQ(ids.front(), "0000000001011-000011");
  EXPECT_EQ(ids.back(), "0000000001002-000002");
  // Walking backwards must give rising ids, which checks the whole order and not just the two ends
  // tested above.
  EXPECT_TRUE(std::is_sorted(ids.rbegin(), ids.rend()));
}

TEST(SpinRoyaleStartUpRestore, TheHostsStartUpReadsBothFilesAndStaysEnforcing) {
  TempStateDir dir;
  // One second old, well within the hour, so the match is expected back along with the history.
  ASSERT_TRUE(save_spin_royale_snapshot(saved_snapshot(kStart - 1'000)));
  SrHistoryFile file;
  file.rings["p1"].push_back(entry("0000000001000-000001", saved_wheel(Json::object())));
  ASSERT_TRUE(save_spin_royale_history(file));
  RestoredGames games = restore_saved_games(kStart);
  EXPECT_EQ(has(games.spin_royale, "p1", &SrPreset::match), 1u);
  EXPECT_EQ(has(games.spin_royale, "p1", &SrPreset::history), 1u);
  // Nothing in this test sets guard_on, so it has to come out of the start-up call itself.
  EXPECT_TRUE(games.spin_royale.guard_on);
  EXPECT_TRUE(games.spin_royale.persistence_on);
}

TEST(SpinRoyaleStartUpRestore, NoFilesLeaveTheStateAsStartUpMadeIt) {
  TempStateDir dir;
  SpinRoyaleState state = sr_new_state(kStart);
  // Set by hand so that the check at the end can tell whether the restore left it alone.
  state.guard_on = true;
  restore_spin_royale(state, kStart);
  EXPECT_TRUE(none(state, &SrPreset::match));
  EXPECT_TRUE(none(state, &SrPreset::player_sync));
  EXPECT_TRUE(none(state, &SrPreset::history));
  EXPECT_TRUE(state.guard_on);
  // Saving is switched on even when there was nothing to load; otherwise a first run would never
  // write its files.
  EXPECT_TRUE(state.persistence_on);
}

}  // namespace
}  // namespace cv::overlay::game::test
