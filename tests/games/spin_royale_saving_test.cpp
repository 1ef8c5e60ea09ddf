/*
 * Checks the two saved texts, the snapshot and the history, byte by byte. One test builds presets
 * through ordinary calls, gathers the texts that saves hand back, compares them with pinned
 * strings, then loads those strings into a new state and saves again. The other two run lists of
 * named changes over one state; after each change the text put together from kept entries must
 * equal the text serialised from scratch. Changes add up along a list, so a later step relies on
 * what earlier ones left.
 */
#include "games/spin_royale/saving.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "games/spin_royale/history.h"
#include "spin_royale_support.h"
#include "store/store.h"

namespace cv {
namespace {

using namespace sr_test;

using Written = std::map<std::string, std::string, std::less<>>;

// Keeps each file's newest text, as the files on disk would.
void keep(Written& written, const std::optional<StoreSave>& save) {
  // A save without text is skipped, leaving that file's earlier text in place.
  if (save && save->text) written.insert_or_assign(std::string(save->store), save->text->joined());
}

// Covers the saves that the calls themselves queued in the state, as opposed to those asked for by
// name.
void keep_left_saves(Written& written, SpinRoyaleState& state) {
  for (const StoreSave& save : state.saves.take()) keep(written, save);
}

// Presets holding different parts: a match with a roster kept aside and a
// history, a page sync alone, settings alone, a history alone, a pick, an
// ended match. Tokens come in an order unlike the one they are written in.
SpinRoyaleState rich_state(Written& written) {
  // Each call gets its own millisecond, so a time in the pinned texts leads back to one line here:
  // 1700000000005 is kNow + 5, the settings of "beta".
  SpinRoyaleState state = sr_new_state(kNow);
  start_match(state, "zeta", J(R"({"countdownSeconds":90,"minBid":2,"instantWin":500})"), kNow);
  sr_accept_player_sync(state, "zeta", J(kIdleSync), kNow + 1);
  // The second sync pushes the first aside: in the pinned snapshot "zeta" has no players under
  // player_syncs, while the two viewers of the first sync stand under player_syncs_prev.
  sr_accept_player_sync(state, "zeta", J(kIdleEmptySync), kNow + 2);
  sr_history_record(state, "zeta", "spin", J(kRunningSync), kNow + 3);
  sr_accept_player_sync(state, "Alpha", J(kRunningSync), kNow + 4);
  sr_store_settings(state, "beta", J(R"({"minBid":5,"instantWin":100})"), kNow + 5);
  sr_history_record(state, "a b", "manual", J(kIdleSync), kNow + 6);
  sr_accept_player_sync(state, "mid", J(kIdleSync), kNow + 7);
  // The guard is on for the pick alone and off again before "omega" starts. With this fixed draw
  // the pick lands on slot s1 of viewer u1, as pinned.
  state.guard_on = true;
  sr_compute_picks(state, "mid", kNow + 8, std::nullopt, fixed_random(3));
  state.guard_on = false;
  start_match(state, "omega", J(R"({"countdownSeconds":5})"), kNow + 9);
  sr_mark_match_ended(state, "omega", kNow + 10);
  // Queued saves go in first. keep() lets the last text win, so the two saves at kNow + 20 must
  // follow for their saved_at to be the one compared.
  keep_left_saves(written, state);
  keep(written, sr_save_snapshot(state, kNow + 20));
  keep(written, sr_save_history(state, kNow + 20));
  return state;
}

// A pinned file read back; one that no longer reads fails the test.
template <typename T>
std::optional<T> pinned(Result<T> read) {
  // The error is read only when the check fails, because the streamed part of a passing EXPECT is
  // not evaluated.
  EXPECT_TRUE(read) << read.error();
  if (!read) return std::nullopt;
  return std::move(*read);
}

// Compared as text, so key order, spacing and number form all count: the settings of "zeta" keep
// minBid as 2 while its guard entry writes 2.0. Tokens stand in byte order, capitals first, so
// "Alpha" precedes "mid". "a b" has only a history and does not appear here. The same string is
// loaded below, so it pins reading as well as writing.
constexpr const char* kPinnedSnapshot =
    R"({"matches":{"omega":{"settings":{"countdownSeconds":5},"is_active":false,"is_paused":false,)"
    R"("time_left":5,"participant_count":0},"zeta":{"settings":{"countdownSeconds":90,"minBid":2,)"
    R"("instantWin":500},"is_active":true,"is_paused":false,"time_left":90,"participant_count":0}},)"
    R"("player_syncs":{"Alpha":{"players":[{"id":"s1","userId":"u1","coins":5}],)"
    R"("gameState":{"isRunning":true}},"mid":{"players":[{"id":"s1","userId":"u1","coins":5},{"id":"s2",)"
    R"("userId":"u2","coins":7}],"gameState":{}},"zeta":{"players":[],"gameState":{"hasSpun":true}}},)"
    R"("player_syncs_prev":{"zeta":{"players":[{"id":"s1","userId":"u1","coins":5},{"id":"s2",)"
    R"("userId":"u2","coins":7}],"gameState":{}}},"saved_at":1700000000020,"guard":{"beta":{"credits":{},)"
    R"("pick":null,"last_pick":null,"instant_winner":null,"after_result":false,"cold_boot_live":false,)"
    R"("min_instant_win":100.0,"max_min_bid":5.0,"instant_history":[[1700000000005,100.0]],)"
    R"("min_bid_history":[[1700000000005,5.0]],"round_rules":null,"baseline_judged":false,)"
    R"("spun_this_match":false},"mid":{"credits":{},"pick":{"landed_user":"u1","landed_slot":"s1",)"
    R"("extras":[],"issued_ms":1700000000008,"result_seen":false,"ended":false,"elimination":false,)"
    R"("result_source":""},"last_pick":{"landed_user":"u1","landed_slot":"s1","extras":[],)"
    R"("issued_ms":1700000000008,"result_seen":false,"ended":false,"elimination":false,"result_source":""},)"
    R"("instant_winner":null,"after_result":false,"cold_boot_live":false,"min_instant_win":null,)"
    R"("max_min_bid":0.0,"instant_history":[],"min_bid_history":[],"round_rules":null,)"
    R"("baseline_judged":false,"spun_this_match":true},"omega":{"credits":{},"pick":null,"last_pick":null,)"
    R"("instant_winner":null,"after_result":false,"cold_boot_live":false,"min_instant_win":null,)"
    R"("max_min_bid":0.0,"instant_history":[[1700000000009,0.0]],"min_bid_history":[],"round_rules":{},)"
    R"("baseline_judged":false,"spun_this_match":false},"zeta":{"credits":{},"pick":null,"last_pick":null,)"
    R"("instant_winner":null,"after_result":false,"cold_boot_live":false,"min_instant_win":500.0,)"
    R"("max_min_bid":2.0,"instant_history":[[1700000000000,500.0]],"min_bid_history":[[1700000000000,2.0]],)"
    R"("round_rules":{},"baseline_judged":false,"spun_this_match":false}}})";
// An entry's id is its time followed by a running number shared by the presets: "zeta" was
// recorded first and has 000001, "a b" second with 000002, though "a b" is written first. The
// coins are the wheel's sum, 5 + 7 = 12.0.
constexpr const char* kPinnedHistory =
    R"({"rings":{"a b":[{"id":"1700000000006-000002","at":1700000000006,"reason":"manual","players":2,)"
    R"("entries":2,"coins":12.0,"snapshot":{"players":[{"id":"s1","userId":"u1","coins":5},{"id":"s2",)"
    R"("userId":"u2","coins":7}],"gameState":{}}}],"zeta":[{"id":"1700000000003-000001","at":1700000000003,)"
    R"("reason":"spin","players":1,"entries":1,"coins":5.0,"snapshot":{"players":[{"id":"s1","userId":"u1",)"
    R"("coins":5}],"gameState":{"isRunning":true}}}]},"saved_at":1700000000020})";

TEST(SpinRoyaleSavedBytes, FilesKeepTheirBytesAndLoadBackIntoTheSamePresets) {
  Written written;
  const SpinRoyaleState state = rich_state(written);
  // Indexing the map makes an empty text for a file that was never saved, so a missing save fails
  // this comparison too.
  EXPECT_EQ(written[std::string(kSpinRoyaleStore)], kPinnedSnapshot);
  EXPECT_EQ(written[std::string(kSpinRoyaleHistoryStore)], kPinnedHistory);

  Written again;
  // Loading happens at kNow + 30, later than the pinned saved_at, yet the saves below are made for
  // kNow + 20 so that their bytes can match.
  SpinRoyaleState loaded = sr_new_state(kNow + 30);
  sr_restore_snapshot(loaded, pinned(parse_spin_royale_snapshot(kPinnedSnapshot)), kNow + 30);
  sr_restore_history(loaded, pinned(parse_spin_royale_history(kPinnedHistory)));
  // "absent" was never made, so both states must find nothing for it.
  for (const char* token : {"Alpha", "a b", "beta", "mid", "omega", "zeta", "absent"}) {
    SCOPED_TRACE(token);
    EXPECT_EQ(sr_find_match(loaded, token) != nullptr, sr_find_match(state, token) != nullptr);
    EXPECT_EQ(sr_find_guard(loaded, token) != nullptr, sr_find_guard(state, token) != nullptr);
    const Json* synced = sr_stored_sync(loaded, token);
    // Must stop the test on a mismatch, since the next line dereferences both pointers.
    ASSERT_EQ(synced != nullptr, sr_stored_sync(state, token) != nullptr);
    if (synced) EXPECT_EQ(*synced, *sr_stored_sync(state, token));
    EXPECT_EQ(history_reasons(loaded, token), history_reasons(state, token));
    // After loading, a match or a history makes a host preset. "omega" counts through its ended
    // match and "a b" through its history; "Alpha", "beta" and "mid" have neither, so a sync,
    // settings or a pick alone must give false.
    EXPECT_EQ(sr_host_preset(loaded, token), sr_find_match(state, token) || !history_reasons(state, token).empty());
  }
  keep(again, sr_save_snapshot(loaded, kNow + 20));
  keep(again, sr_save_history(loaded, kNow + 20));
  EXPECT_EQ(again[std::string(kSpinRoyaleStore)], kPinnedSnapshot);
  EXPECT_EQ(again[std::string(kSpinRoyaleHistoryStore)], kPinnedHistory);
}

// The change is a std::function because some steps are lambdas with captures, which a plain
// function pointer could not hold.
struct Step {
  const char* name;
  std::function<void(SpinRoyaleState&)> change;
};

// Saves, makes the step's change, and checks the next save's texts, put
// together from the entries kept, against the texts written from scratch.
void expect_each_step_written_again(SpinRoyaleState& state, std::span<const Step> steps, std::uint64_t at) {
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    // Asking for both texts first brings the kept entries up to date, so whatever is stale
    // afterwards comes from this step alone. The same time is passed throughout; otherwise
    // saved_at would differ and the check for a step without effect could not fail.
    const std::string snapshot_before = sr_snapshot_text(state, at);
    const std::string history_before = sr_history_text(state, at);
    step.change(state);
    const std::string snapshot = serialize_snapshot(sr_build_snapshot(state, at));
    const std::string history = serialize_snapshot(sr_build_history(state, at));
    // A step that does nothing would pass the comparisons below without testing anything. One
    // changed text is enough, as a history entry need not touch the snapshot.
    EXPECT_TRUE(snapshot != snapshot_before || history != history_before) << "the step changed nothing";
    EXPECT_EQ(sr_snapshot_text(state, at), snapshot);
    EXPECT_EQ(sr_history_text(state, at), history);
  }
}

// A save writes again only the presets touched since the last one: after
// each way there is of changing a preset, the text put together from the
// kept entries is the text written from scratch.
TEST(SpinRoyaleSavedBytes, EveryWayOfChangingAPresetIsWrittenAgain) {
  Written written;
  SpinRoyaleState state = rich_state(written);
  // Later than the time given to any step, the latest being the tick at kNow + 5'000.
  constexpr std::uint64_t kAt = kNow + 50'000;
  // The order matters: the resume needs the pause before it, and the pick on "Alpha" follows that
  // preset's new sync and start.
  const Step steps[] = {
      {"a page sync", [](SpinRoyaleState& s) { sr_accept_player_sync(s, "Alpha", J(kIdleSync), kNow + 30); }},
      {"a new preset's page sync", [](SpinRoyaleState& s) { sr_accept_player_sync(s, "b", J(kIdleSync), kNow + 30); }},
      {"stored settings", [](SpinRoyaleState& s) { sr_store_settings(s, "beta", J(R"({"minBid":9})"), kNow + 31); }},
      {"a start", [](SpinRoyaleState& s) { start_match(s, "Alpha", J(R"({"countdownSeconds":30})"), kNow + 32); }},
      {"a running match's settings",
       [](SpinRoyaleState& s) { sr_update_settings(s, "zeta", J(R"({"minParticipants":1})"), kNow + 33); }},
      {"participants", [](SpinRoyaleState& s) { sr_set_participant_count(s, "zeta", 3); }},
      {"a pause", [](SpinRoyaleState& s) { sr_pause_match(s, "zeta", kNow + 34, false); }},
      {"a resume", [](SpinRoyaleState& s) { sr_resume_match(s, "zeta"); }},
      {"added time", [](SpinRoyaleState& s) { sr_add_time(s, "zeta", 15); }},
      {"the tick's countdown", [](SpinRoyaleState& s) { sr_game_tick(s, kNow + 5'000, fixed_random(1)); }},
      {"a live gift", [](SpinRoyaleState& s) { sr_ingest_event(s, "gift", J(R"({"uniqueId":"v","coins":3})"), kNow + 35); }},
      {"a pick",
       [](SpinRoyaleState& s) {
         // Stays on for the remaining steps, unlike in rich_state.
         s.guard_on = true;
         sr_compute_picks(s, "Alpha", kNow + 36, std::nullopt, fixed_random(2));
       }},
      {"a spin request dropping the pick",
       [](SpinRoyaleState& s) {
         SrSpinRequest request;
         // The pick made for "mid" in rich_state landed on s1, so this names the very slot it
         // points to.
         request.missing_slot = "s1";
         sr_build_spin_request(s, "mid", kNow + 37, request, fixed_random(4));
       }},
      {"a history entry", [](SpinRoyaleState& s) { sr_history_record(s, "mid", "manual", J(kRunningSync), kNow + 38); }},
      {"an ended match", [](SpinRoyaleState& s) { sr_mark_match_ended(s, "Alpha", kNow + 39); }},
      {"a reset", [](SpinRoyaleState& s) { sr_reset(s, "zeta", kNow + 40); }},
      {"what pages made of a preset forgotten", [](SpinRoyaleState& s) { sr_forget_page_state(s, "a b"); }},
      {"a preset dropped", [](SpinRoyaleState& s) { s.presets.erase("mid"); }},
      {"a restore over the presets",
       [](SpinRoyaleState& s) {
         // By now "mid" has been erased and "zeta" reset, while "b" exists only in the live state,
         // so the restore meets presets that are gone, changed and unknown to the file.
         sr_restore_snapshot(s, pinned(parse_spin_royale_snapshot(kPinnedSnapshot)), kNow + 41);
         sr_restore_history(s, pinned(parse_spin_royale_history(kPinnedHistory)));
       }},
  };
  expect_each_step_written_again(state, steps, kAt);
}

// A page's wheel of `players` viewers, `coins` each.
Json wheel_of(int players, int coins) {
  Json doc = J(R"({"players":[],"gameState":{}})");
  for (int i = 0; i < players; ++i) {
    doc["players"].push_back(J(R"({"id":"","userId":"","coins":0})"));
    // Taken anew on each pass, since the next push_back may move the elements and leave an older
    // reference dangling.
    Json& player = doc["players"].back();
    player["id"] = "s" + std::to_string(i);
    player["userId"] = "u" + std::to_string(i);
    player["coins"] = coins;
  }
  return doc;
}

// Padding to four digits makes text order follow number order: p0002 sorts before p0010, whereas
// p2 would sort after p10.
std::string numbered(const char* prefix, int i) {
  char name[32];
  std::snprintf(name, sizeof name, "%s%04d", prefix, i);
  return name;
}

// The kept entries of many presets lie in runs of neighbours, each written
// as one piece: wherever presets change, come or go between two saves, and
// however runs grow, split or empty, the next text is the text written from
// scratch.
TEST(SpinRoyaleSavedBytes, ChangesAmongManyPresetsAreWrittenAgain) {
  constexpr std::uint64_t kAt = kNow + 50'000;
  SpinRoyaleState state = sr_new_state(kNow);
  state.persistence_on = false;
  // Neighbours differ in size and parts: p0000 has settings and a history entry, p0001 only a
  // sync, p0005 a history entry but no settings. Wheels hold one to three viewers in turn.
  for (int i = 0; i < 200; ++i) {
    const std::string token = numbered("p", i);
    sr_accept_player_sync(state, token, wheel_of(1 + i % 3, 5), kNow + 1);
    if (i % 3 == 0) sr_store_settings(state, token, J(R"({"minBid":5})"), kNow + 2);
    if (i % 5 == 0) sr_history_record(state, token, "manual", wheel_of(2, 7), kNow + 3);
  }
  // Makes a step that applies one change to every step-th number from `from` up to, but not
  // including, `to`. The inner lambda copies what it captures because it runs after this call has
  // returned. With 0, 200 and 7 it touches p0000, p0007 and so on to p0196, 29 presets.
  auto each = [](int from, int to, int step, auto change) {
    return [=](SpinRoyaleState& s) {
      for (int i = from; i < to; i += step) change(s, i);
    };
  };
  // Steps pass differing coin amounts, none of them the 5 used at the start, so that a renewed
  // wheel is a real change.
  auto new_wheel = [](int coins) {
    return [=](SpinRoyaleState& s, int i) { sr_accept_player_sync(s, numbered("p", i), wheel_of(2, coins), kNow + 10); };
  };
  auto forget = [](SpinRoyaleState& s, int i) { sr_forget_page_state(s, numbered("p", i)); };
  const Step steps[] = {
      {"the first preset", each(0, 1, 1, new_wheel(11))},
      {"the last preset", each(199, 200, 1, new_wheel(11))},
      {"every seventh preset", each(0, 200, 7, new_wheel(12))},
      {"a history entry in the middle",
       [](SpinRoyaleState& s) { sr_history_record(s, numbered("p", 100), "manual", wheel_of(3, 9), kNow + 11); }},
      {"a preset before all and one after all",
       [](SpinRoyaleState& s) {
         // "a" sorts before p0000 and "z" after p0199, so both ends of the order gain an entry in
         // one step.
         sr_accept_player_sync(s, "a", wheel_of(1, 1), kNow + 12);
         sr_accept_player_sync(s, "z", wheel_of(1, 1), kNow + 12);
       }},
      {"many presets between two neighbours",
       each(0, 150, 1,
            [](SpinRoyaleState& s, int i) {
              // Gives p0050-0000 and onwards, which sort after p0050 and before p0051, so all 150
              // arrive at one place. Each gets a sync and a history entry, so both texts grow
              // there.
              const std::string token = numbered("p0050-", i);
              sr_accept_player_sync(s, token, wheel_of(1, 3), kNow + 13);
              sr_history_record(s, token, "manual", wheel_of(2, 4), kNow + 13);
            })},
      {"a wheel larger than a run",
       [](SpinRoyaleState& s) { sr_accept_player_sync(s, numbered("p", 120), wheel_of(2000, 1), kNow + 14); }},
      {"wheels beside it grown past a run's size",
       each(110, 130, 1,
            [](SpinRoyaleState& s, int i) { sr_accept_player_sync(s, numbered("p", i), wheel_of(200, 2), kNow + 15); })},
      {"most presets between two neighbours forgotten",
       each(0, 145, 1, [](SpinRoyaleState& s, int i) { sr_forget_page_state(s, numbered("p0050-", i)); })},
      {"every other preset forgotten", each(0, 200, 2, forget)},
      {"a preset forgotten and made again",
       [](SpinRoyaleState& s) {
         // p0001 has an odd number and so outlived the step before. It goes and returns between
         // two saves, so the next text must show the new wheel, not the entry kept from before.
         sr_forget_page_state(s, numbered("p", 1));
         sr_accept_player_sync(s, numbered("p", 1), wheel_of(2, 8), kNow + 16);
       }},
      {"every preset forgotten",
       [](SpinRoyaleState& s) {
         // The tokens are copied out first, because forgetting a preset may erase it from the map
         // being walked.
         std::vector<std::string> tokens;
         for (const auto& [token, preset] : s.presets) tokens.push_back(token);
         for (const std::string& token : tokens) sr_forget_page_state(s, token);
       }},
      {"presets again after none", each(0, 80, 1, new_wheel(6))},
  };
  expect_each_step_written_again(state, steps, kAt);
}

}  // namespace
}  // namespace cv
