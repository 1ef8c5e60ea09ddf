/*
 * Checks how the game tick turns elapsed time into match countdowns, automatic spins and saves,
 * and what a spin then sends out. Tests set up a SpinRoyaleState by hand or through the control
 * functions, then call the tick with chosen times, so nothing waits on a real clock. The state's
 * tick_base links one tick to the next: it marks the time already counted. The saving tests write
 * into a temporary directory and restore from it, and the last tests cover picks, spin commands
 * and the emits made from output items.
 */
#include "games/spin_royale/tick.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <set>

#include "games/spin_royale/control.h"
#include "saved_at_once.h"
#include "spin_royale_support.h"
#include "store/store.h"
#include "temp_state_dir.h"

namespace cv {
namespace {

using namespace sr_test;
using testing_support::TempStateDir;

// SrMatch is filled by position, so the order matters: settings, pause time, clock, participants,
// then the active, paused and paused-by-all flags.
SrMatch running(const char* settings, std::int64_t time_left, std::int64_t participants) {
  return SrMatch{J(settings), 0, time_left, participants, true, false, false};
}

TEST(SpinRoyaleTick, ClocksCountWholeSecondsAndAutoSpinAtZero) {
  struct Case {
    const char* name;
    SrMatch match;
    std::uint64_t after_ms;
    std::int64_t time_left;
    std::vector<std::string> kinds;
  };
  // The minParticipants rows show a gate on the clock itself: with 2 of 3 joined it stands at 1
  // even after five seconds. A fraction is cut off, so 3.9 is met by 3, and a text value is
  // ignored. Auto spin needs someone joined and follows script truthiness, so "no" and an empty
  // array switch it on. A clock already at zero still spins, but a negative one neither counts nor
  // spins.
  const Case cases[] = {
      {"under a second", running("{}", 10, 1), 999, 10, {}},
      {"whole seconds only", running("{}", 10, 1), 2999, 8, {}},
      {"not below zero", running("{}", 2, 1), 5000, 0, {}},
      {"auto spin", running(R"({"autoSpin":true})", 2, 1), 2000, 0, {"ServerSpin"}},
      {"auto spin, truthy text", running(R"({"autoSpin":"no"})", 1, 1), 1000, 0, {"ServerSpin"}},
      {"auto spin, empty array", running(R"({"autoSpin":[]})", 1, 1), 1000, 0, {"ServerSpin"}},
      {"auto spin off", running(R"({"autoSpin":0})", 1, 1), 1000, 0, {}},
      {"clock already at zero", running(R"({"autoSpin":true})", 0, 1), 1000, 0, {"ServerSpin"}},
      {"auto spin, nobody joined", running(R"({"autoSpin":true})", 1, 0), 1000, 0, {}},
      {"below minParticipants", running(R"({"autoSpin":true,"minParticipants":3})", 1, 2), 5000, 1, {}},
      {"at minParticipants", running(R"({"autoSpin":true,"minParticipants":3.9})", 1, 3), 5000, 0, {"ServerSpin"}},
      {"minParticipants as text", running(R"({"minParticipants":"9"})", 4, 0), 1000, 3, {}},
      {"paused", SrMatch{J("{}"), 0, 5, 1, true, true, false}, 3000, 5, {}},
      {"ended", SrMatch{J(R"({"autoSpin":true})"), 0, 5, 1, false, false, false}, 3000, 5, {}},
      {"negative clock", running(R"({"autoSpin":true})", -5, 1), 3000, -5, {}},
      {"huge clock", running("{}", std::numeric_limits<std::int64_t>::max(), 1), 3000,
       std::numeric_limits<std::int64_t>::max() - 3, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SpinRoyaleState state = sr_new_state(kNow);
    state.persistence_on = false;
    slot(state, "p", &SrPreset::match) = c.match;
    SpinRoyaleOutputs out;
    // Ticking every 200 ms shows that fractions of a second are carried over, not lost. For 2999
    // ms the ticks stop at 2800 and the extra one below lands on 2999: two seconds are counted,
    // tick_base moves by 2000 and 999 ms stay owed. When the loop already ended on after_ms, the
    // extra tick repeats that time and must add nothing.
    for (std::uint64_t t = 200; t <= c.after_ms; t += 200) {
      auto items = sr_game_tick(state, kNow + t, fixed_random());
      out.insert(out.end(), items.begin(), items.end());
    }
    auto items = sr_game_tick(state, kNow + c.after_ms, fixed_random());
    out.insert(out.end(), items.begin(), items.end());
    EXPECT_EQ(slot(state, "p", &SrPreset::match).time_left, c.time_left);
    EXPECT_EQ(kinds(out), c.kinds);
    EXPECT_EQ(state.tick_base, kNow + c.after_ms / 1000 * 1000);
    if (!c.kinds.empty()) {
      EXPECT_FALSE(slot(state, "p", &SrPreset::match).is_active);
    }
  }
}

TEST(SpinRoyaleTick, AClockThatStepsBackCountsNothing) {
  SpinRoyaleState state = sr_new_state(kNow);
  slot(state, "p", &SrPreset::match) = running("{}", 100, 1);
  // The base follows the clock back by an hour. If it stayed at kNow, the countdown would stand
  // still until the clock had caught up again.
  sr_game_tick(state, kNow - 3'600'000);
  EXPECT_EQ(state.tick_base, kNow - 3'600'000);
  EXPECT_EQ(slot(state, "p", &SrPreset::match).time_left, 100);
  sr_game_tick(state, kNow - 3'600'000 + 1000);
  EXPECT_EQ(slot(state, "p", &SrPreset::match).time_left, 99);

  // A state made without a start time would count every second since the epoch.
  SpinRoyaleState epoch;
  slot(epoch, "p", &SrPreset::match) = running("{}", 100, 1);
  epoch.tick_base = kNow;
  sr_game_tick(epoch, kNow + 1000);
  EXPECT_EQ(slot(epoch, "p", &SrPreset::match).time_left, 99);
}

// The tick counts only the clocks on its index of active matches. Whatever
// changes the presets between ticks, each tick must count what a walk over
// every preset counts: a copy of the state told to look at every preset
// ticks beside it, and their matches must agree.
TEST(SpinRoyaleTick, TheIndexOfActiveMatchesCountsWhatAWalkOverEveryPresetCounts) {
  using Change = void (*)(SpinRoyaleState&, const std::string&, std::uint64_t);
  struct Named {
    const char* name;
    Change change;
  };
  // The changes reach a match by different routes: engine functions, writes through a found
  // pointer or slot, and erasing from the map directly. The last kind tells the index nothing, so
  // a token listed there may have no preset left when the tick comes. The read-only row goes
  // through the const lookup.
  const Named changes[] = {
      {"start", [](SpinRoyaleState& s, const std::string& t, std::uint64_t now) {
         start_match(s, t, J(R"({"duration":30})"), now);
         sr_set_participant_count(s, t, 2);
       }},
      {"start, auto spin", [](SpinRoyaleState& s, const std::string& t, std::uint64_t now) {
         start_match(s, t, J(R"({"duration":2,"autoSpin":true})"), now);
         sr_set_participant_count(s, t, 1);
       }},
      {"pause", [](SpinRoyaleState& s, const std::string& t, std::uint64_t now) { sr_pause_match(s, t, now, false); }},
      {"resume", [](SpinRoyaleState& s, const std::string& t, std::uint64_t) { sr_resume_match(s, t); }},
      {"end", [](SpinRoyaleState& s, const std::string& t, std::uint64_t now) { sr_end_match(s, t, now); }},
      {"reset", [](SpinRoyaleState& s, const std::string& t, std::uint64_t now) { sr_reset(s, t, now); }},
      {"spin now", [](SpinRoyaleState& s, const std::string& t, std::uint64_t now) {
         sr_spin_now(s, t, now, fixed_random());
       }},
      {"ended in place", [](SpinRoyaleState& s, const std::string& t, std::uint64_t) {
         if (SrMatch* m = sr_find_match(s, t)) m->is_active = false;
       }},
      {"made again in place", [](SpinRoyaleState& s, const std::string& t, std::uint64_t) {
         slot(s, t, &SrPreset::match) = SrMatch{J("{}"), 0, 20, 1, true, false, false};
       }},
      {"dropped", [](SpinRoyaleState& s, const std::string& t, std::uint64_t) { drop(s, t, &SrPreset::match); }},
      {"dropped without a touch", [](SpinRoyaleState& s, const std::string& t, std::uint64_t) { s.presets.erase(t); }},
      {"read only", [](SpinRoyaleState& s, const std::string& t, std::uint64_t) {
         (void)sr_find_match(std::as_const(s), t);
       }},
  };
  // Many presets touched between two ticks: past its bound the list gives
  // way to a look at every preset.
  const std::size_t crowds[] = {0, 5000};
  // Proves at the end that the fallback was really used; otherwise a larger bound on the list
  // could leave it untested without any failure.
  bool looked_at_all = false;
  for (std::size_t crowd : crowds) {
    SCOPED_TRACE("presets touched besides: " + std::to_string(crowd));
    std::mt19937 random(7);
    SpinRoyaleState state = sr_new_state(kNow);
    state.persistence_on = false;
    std::uint64_t now = kNow;
    for (int round = 0; round < 200; ++round) {
      for (int n = 0; n < 3; ++n) {
        const std::string token = "p" + std::to_string(random() % 8);
        const Named& c = changes[random() % std::size(changes)];
        SCOPED_TRACE(std::string(c.name) + " " + token);
        c.change(state, token, now);
      }
      // Ten waves of 500 names make 5000 touches, yet each wave is erased again, so it is the
      // number of touches that grows and not the number of presets.
      if (round % 50 == 0) {  // made and dropped again and again, as pages that invent tokens do
        for (std::size_t i = 0; i < crowd; ++i) {
          sr_preset(state, "crowd-" + std::to_string(i % 500));
          if (i % 500 == 499) std::erase_if(state.presets, [](const auto& entry) { return entry.second.empty(); });
        }
      }
      now += 1000 + random() % 2000;
      looked_at_all = looked_at_all || state.clocks.look_at_all;
      // Collected before the tick, because an auto spin may end a match during it, and the index
      // is compared with what was active beforehand.
      std::set<std::string, std::less<>> active;
      for (const auto& [token, preset] : state.presets) {
        if (preset.match && preset.match->is_active) active.insert(token);
      }
      // The copy is taken after the changes, and both ticks get the same time and random source.
      // Any difference can then come only from how the clocks were found. The flag is set on the
      // copy, so the real state keeps its own way of looking.
      SpinRoyaleState walked = state;
      walked.clocks.look_at_all = true;
      const SpinRoyaleOutputs indexed = sr_game_tick(state, now, fixed_random());
      const SpinRoyaleOutputs all = sr_game_tick(walked, now, fixed_random());
      ASSERT_EQ(kinds(indexed), kinds(all)) << "round " << round;
      ASSERT_EQ(state.presets.size(), walked.presets.size());
      // Exactly the matches active when the tick looked, so a tick with
      // none does nothing per preset.
      EXPECT_EQ(state.clocks.active, active) << "round " << round;
      // Together with the equal sizes checked above, finding each walked token in the indexed
      // state proves that both hold the same presets.
      for (const auto& [token, preset] : walked.presets) {
        SCOPED_TRACE(token + ", round " + std::to_string(round));
        const SrPreset* mine = sr_find_preset(std::as_const(state), token);
        ASSERT_NE(mine, nullptr);
        ASSERT_EQ(mine->match.has_value(), preset.match.has_value());
        if (!preset.match) continue;
        EXPECT_EQ(mine->match->time_left, preset.match->time_left);
        EXPECT_EQ(mine->match->is_active, preset.match->is_active);
      }
    }
  }
  EXPECT_TRUE(looked_at_all);
}

TEST(SpinRoyaleTick, SavesAtMostOnceASecond) {
  TempStateDir dir;
  struct Case {
    const char* name;
    std::uint64_t last_attempt;  // saved_at before the tick
    bool saved;
  };
  // The tick comes at kNow + 1000, so the rows put the last attempt 999 ms back, exactly 1000 ms
  // back, and ahead of the clock. That last one must save, or a clock set back would hold up
  // saving for a minute.
  const Case cases[] = {
      {"just saved", kNow + 1000 - 999, false},
      {"a second ago", kNow, true},
      {"clock stepped back", kNow + 60'000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(dir.dir());
    SpinRoyaleState state = sr_new_state(kNow);
    state.dirty = true;
    state.saved_at = c.last_attempt;
    state.history_dirty = true;
    state.history_saved_at = c.last_attempt;
    sr_game_tick(state, kNow + 1000);
    testing_support::save_left_saves(state);
    EXPECT_EQ(std::filesystem::exists(dir.file("spin-royale")), c.saved);
    EXPECT_EQ(std::filesystem::exists(dir.file("spin-royale-history")), c.saved);
    EXPECT_EQ(state.dirty, !c.saved);
    EXPECT_EQ(state.history_dirty, !c.saved);
    EXPECT_EQ(state.saved_at, c.saved ? kNow + 1000 : c.last_attempt);
  }

  // A failing save keeps the state dirty; the attempt time still moves on.
  dir.appdata().unset();
  dir.home().unset();
  SpinRoyaleState state = sr_new_state(kNow);
  state.dirty = true;
  sr_game_tick(state, kNow + 1000);
  testing_support::save_left_saves(state);
  EXPECT_TRUE(state.dirty);
  EXPECT_EQ(state.saved_at, kNow + 1000);
  // Only 500 ms have passed since the failed attempt, so no new one is made and saved_at stays
  // put. Failures are thus held to the same one-second pace as successes.
  sr_game_tick(state, kNow + 1500);
  testing_support::save_left_saves(state);
  EXPECT_EQ(state.saved_at, kNow + 1000);
}

SpinRoyaleState populated_state() {
  SpinRoyaleState state = sr_new_state(kNow - 10'000);
  // Pause time and the paused-by-all flag get values other than their defaults, so the round trip
  // can show that they are dropped. The match of q covers the odd values: null settings and a
  // clock of -1.
  slot(state, "p", &SrPreset::match) = SrMatch{J(R"({"autoSpin":true,"k":[1,2]})"), kNow - 50, 42, 3, true, true, true};
  slot(state, "q", &SrPreset::match) = SrMatch{J("null"), 0, -1, 0, false, false, false};
  slot(state, "p", &SrPreset::player_sync) = J(kIdleSync);
  slot(state, "p", &SrPreset::player_sync_prev) = J(kRunningSync);
  SrGuardRecord& r = slot(state, "p", &SrPreset::guard);
  r.min_instant_win = 25;
  r.max_min_bid = 5;
  r.instant_history = {{1, 25}};
  r.min_bid_history = {{2, 5}};
  r.round_rules = J(R"({"isMultipleMode":true})");
  r.credits["u1"] = Credit{10, 5, 10, 0, {{3, 5}, {4, 5}}};
  Pick pick;
  pick.landed_user = "u1";
  pick.landed_slot = "s1";
  pick.extras = {{"u2", "s2"}};
  pick.issued_ms = 7;
  pick.result_seen = true;
  pick.elimination = true;
  r.pick = pick;
  r.instant_winner = "u9";
  r.spun_this_match = true;
  r.cold_boot_live = true;
  r.hold_until = kNow;  // not saved
  r.roster["u1"] = SrGuardRosterEntry{1, 0, true, false, true};
  return state;
}

TEST(SpinRoyaleSaving, SaveThenRestoreRoundTrip) {
  TempStateDir dir;
  SpinRoyaleState state = populated_state();
  testing_support::saved_at_once(state, sr_mark_dirty_and_save(state, kNow));
  EXPECT_FALSE(state.dirty);
  EXPECT_EQ(state.saved_at, kNow);
  const std::optional<SrSnapshot> loaded = load_snapshot<SrSnapshot>(kSpinRoyaleStore);
  ASSERT_TRUE(loaded);

  struct Case {
    const char* name;
    std::uint64_t start;
    bool matches;
  };
  // A match comes back if the start is no earlier than the save and at most 3,600,000 ms after it,
  // that limit included. Syncs and guard records are restored in each row, whatever the age.
  const Case cases[] = {
      {"same instant", kNow, true},
      {"an hour later", kNow + 3'600'000, true},
      {"an hour and a millisecond later", kNow + 3'600'001, false},
      {"saved in the future", kNow - 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SpinRoyaleState restored = sr_new_state(c.start);
    sr_restore_snapshot(restored, loaded, c.start);
    // Counting starts at the restore, so the time between save and start costs a match nothing:
    // after a full hour the clock still reads 42.
    EXPECT_EQ(restored.tick_base, c.start);
    EXPECT_EQ(all_of(restored, &SrPreset::player_sync), all_of(state, &SrPreset::player_sync));
    EXPECT_EQ(all_of(restored, &SrPreset::player_sync_prev), all_of(state, &SrPreset::player_sync_prev));
    const SrGuardRecord& r = get(restored, "p", &SrPreset::guard);
    EXPECT_EQ(guard_snapshot_of(r).credits.at("u1").gifts, (TimedAmounts{{3, 5}, {4, 5}}));
    // Comparing the serialized snapshots covers the saved guard fields in one go; hold_until and
    // the roster are not part of them and are checked separately below.
    EXPECT_EQ(serialize_snapshot(SrSnapshot{{}, {}, {}, 0, {{"p", guard_snapshot_of(r)}}}),
              serialize_snapshot(
                  SrSnapshot{{}, {}, {}, 0, {{"p", guard_snapshot_of(slot(state, "p", &SrPreset::guard))}}}));
    EXPECT_EQ(r.hold_until, 0u);
    EXPECT_TRUE(r.roster.empty());
    if (!c.matches) {
      EXPECT_TRUE(none(restored, &SrPreset::match));
      continue;
    }
    ASSERT_EQ(count_of(restored, &SrPreset::match), 2u);
    const SrMatch& p = get(restored, "p", &SrPreset::match);
    EXPECT_EQ(p.settings, slot(state, "p", &SrPreset::match).settings);
    EXPECT_EQ(p.time_left, 42);
    EXPECT_EQ(p.participant_count, 3);
    EXPECT_TRUE(p.is_active && p.is_paused);
    EXPECT_EQ(p.paused_at, 0u);  // pause time and origin are not saved
    EXPECT_FALSE(p.paused_by_all);
    EXPECT_EQ(get(restored, "q", &SrPreset::match).settings, Json(nullptr));

    // The restored clock goes on from where it was saved.
    slot(restored, "p", &SrPreset::match).is_paused = false;
    // The match was saved paused, so the pause had to be lifted above for the clock to move.
    // Switching persistence off keeps these ticks from saving.
    restored.persistence_on = false;
    sr_game_tick(restored, c.start + 999);
    EXPECT_EQ(slot(restored, "p", &SrPreset::match).time_left, 42);
    sr_game_tick(restored, c.start + 1000);
    EXPECT_EQ(slot(restored, "p", &SrPreset::match).time_left, 41);
  }

  SpinRoyaleState nothing = sr_new_state(kNow);
  // Even with nothing to restore, tick_base must move to the given start.
  sr_restore_snapshot(nothing, std::nullopt, kNow + 7);
  EXPECT_EQ(nothing.tick_base, kNow + 7);
  EXPECT_TRUE(none(nothing, &SrPreset::match));
}

TEST(SpinRoyaleSaving, SavesOnlyWithPersistenceOn) {
  TempStateDir dir;
  SpinRoyaleState state = populated_state();
  state.persistence_on = false;
  testing_support::saved_at_once(state, sr_mark_dirty_and_save(state, kNow));
  EXPECT_TRUE(state.dirty);
  EXPECT_FALSE(std::filesystem::exists(dir.file("spin-royale")));
  // reset and an ended match save at once
  state.persistence_on = true;
  sr_mark_match_ended(state, "p", kNow + 5);
  testing_support::save_left_saves(state);
  EXPECT_FALSE(state.dirty);
  EXPECT_TRUE(std::filesystem::exists(dir.file("spin-royale")));
}

TEST(SpinRoyaleSpin, RotationCommandAndPendingPicks) {
  // The result is ten full turns, 3600 degrees, plus the random share of one more: 0 adds nothing
  // and 2 to the power 63, half the range, adds 180. The largest value must still stay below 3960,
  // which needs care, since that integer rounds up to 2 to the power 64 as a double.
  EXPECT_EQ(random_wheel_rotation(fixed_random(0)), 3600.0);
  EXPECT_LT(random_wheel_rotation(fixed_random(~std::uint64_t{0})), 3960.0);
  EXPECT_EQ(random_wheel_rotation(fixed_random(std::uint64_t{1} << 63)), 3780.0);
  for (int i = 0; i < 100; ++i) {
    double r = random_wheel_rotation();
    EXPECT_TRUE(r >= 3600.0 && r < 3960.0) << r;
  }
  EXPECT_EQ(json::dump(sr_spin_command(12, std::nullopt, 3700.5)),
            R"({"command":"spin","targetRotation":3700.5,"timestamp":12,"serverAuthoritative":true})");
  Pick pick;
  pick.landed_user = "u";
  pick.landed_slot = "s";
  pick.extras = {{"v", "t"}};
  EXPECT_EQ(json::dump(sr_spin_command(12, pick, 3600)),
            R"({"command":"spin","targetRotation":3600.0,"timestamp":12,"serverAuthoritative":true,)"
            R"("serverPicks":true,"winnerUserId":"u","winnerSliceId":"s","extraCutSliceIds":["t"]})");

  // While the guard is in force, a pick whose result the page just showed is not spun again.
  SpinRoyaleState state;
  state.guard_on = true;
  slot(state, "p", &SrPreset::player_sync) = J(kIdleSync);
  slot(state, "p", &SrPreset::match) = SrMatch{J("{}"), 0, 0, 2, true, false, false};
  SrGuardRecord& r = slot(state, "p", &SrPreset::guard);
  r.pick = pick;
  r.pick->result_seen = true;
  // The result was reported 29,999 ms ago, so the pick still counts as pending at kNow; one
  // millisecond later it has reached 30,000 ms and no longer does.
  r.result_reported_at = kNow - 29'999;
  EXPECT_TRUE(sr_pick_pending(state, "p", kNow));
  EXPECT_FALSE(sr_pick_pending(state, "p", kNow + 1));
  // No output does not mean no effect: the match is ended although nothing is spun.
  EXPECT_TRUE(sr_spin_now(state, "p", kNow).empty());
  EXPECT_FALSE(slot(state, "p", &SrPreset::match).is_active);

  // A page that holds its clock before the first spin is not spun either.
  slot(state, "p", &SrPreset::player_sync) = J(R"({"players":[{}],"gameState":{"clockHeld":true}})");
  r.result_reported_at = 0;
  r.spun_this_match = false;
  EXPECT_TRUE(sr_clock_held_unspun(state, "p"));
  slot(state, "p", &SrPreset::excluded) = true;
  EXPECT_FALSE(sr_clock_held_unspun(state, "p"));
  // With the preset excluded, the call returns no picks and also removes the stored one, so the
  // old pick cannot be used by a later spin.
  EXPECT_FALSE(sr_compute_picks(state, "p", kNow, std::nullopt, fixed_random()));
  EXPECT_FALSE(slot(state, "p", &SrPreset::guard).pick);  // the guard left the preset: its pick goes
}

TEST(SpinRoyaleEmits, WinnerNoticeAndRunnerItems) {
  spin_royale::WinnerNotice notice{9, "p", "srv", "user", std::nullopt, "a.png", std::nullopt};
  // One notice gives two emits. The host's copy carries presetToken in its payload, while the
  // overlay's is addressed by token and leaves it out. Unset texts are written as null, and
  // NotifyMatchEnd yields no emit.
  EXPECT_EQ(emit_lines({notice, spin_royale::NotifyMatchEnd{true, J("{}")}}),
            (std::vector<std::string>{
                R"(p|overlay:winnerChat|{"serverId":"srv","username":"user","displayName":null,"avatar":"a.png","message":null,"timestamp":9})",
                R"(<host>|winner-chat-message|{"presetToken":"p","serverId":"srv","username":"user","displayName":null,"avatar":"a.png","message":null,"timestamp":9})",
            }));
  // A command in the payload wins over the item's own name, so x is sent and not addTime, and it
  // is placed ahead of the other fields.
  EXPECT_EQ(emit_lines({spin_royale::Paused{"p"}, spin_royale::Resumed{"p"},
                        spin_royale::Command{J(R"({"seconds":3,"command":"x"})"), "p", "addTime"}}),
            (std::vector<std::string>{R"(p|overlay:control|{"command":"pause"})",
                                      R"(p|overlay:control|{"command":"resume"})",
                                      R"(p|overlay:control|{"command":"x","seconds":3})"}));
}

}  // namespace
}  // namespace cv
