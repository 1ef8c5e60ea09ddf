// Spin Royale round ends, instant wins, match ends and restore results with
// the guard in force: what each check finds against the board's record
// (tables over the record and the report), what a refused report leaves
// undone, the winner's coins held to what live gifts back, and a history
// restore answered by its page.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <variant>

#include "../../games/temp_state_dir.h"
#include "common/clock.h"
#include "games/spin_royale/spin_royale.h"
#include "overlay/game_host/commands/query.h"
#include "overlay/game_host/spin_royale/sr_guard.h"
#include "overlay/pages/spin_royale/end_checks.h"
#include "page_fixture.h"
#include "../../games/sr_preset_access.h"

namespace cv::overlay::pages::test {

using namespace cv::sr_test;
namespace {

using namespace std::string_literals;

// The same time PageFixture gives its host. The checks called directly take their times from it,
// so their windows and gift times do not depend on the real clock.
constexpr std::uint64_t kNow = 1'700'000'000'000ULL;

// A wheel with one slice per user, slice "c{user}".
Json wheel(std::initializer_list<std::string> users) {
  // The slice ids follow the same "c" + user pattern as pick_of(), so a pick made there names a
  // slice that exists on this wheel.
  Json list = Json::array();
  for (const std::string& u : users) list.push_back({{"id", "c" + u}, {"userId", u}, {"coins", 10}});
  return {{"players", list}, {"timestamp", 1000}, {"gameState", Json::object()}};
}

// `elimination` marks a pick that only cuts a viewer from the wheel. An ordinary round end leaves
// such a pick on the record, where it consumes any other.
Pick pick_of(std::string user, bool elimination = false) {
  Pick p;
  p.landed_user = user;
  p.landed_slot = "c" + user;
  p.elimination = elimination;
  return p;
}

// A live gift of `amount` coins at kNow - 1 with the instant-win threshold 100 in force.
void gift(SrGuardRecord& rec, const std::string& user, double amount, double manual = 0) {
  // The single entry starts at time 0, so the threshold of 100 was already in force when the gift
  // came. Totals add up over several calls, and `manual` raises only the part added by hand, never
  // the gifts that back a win.
  rec.instant_history = {{0, 100}};
  Credit& c = rec.credits[user];
  c.gift_total += amount;
  c.manual_total += manual;
  c.gifts.emplace_back(kNow - 1, amount);
}

// This event goes straight to a check function and passes no route, so its name needs no entry in
// the route table.
PageEvent event_of(Json payload) {
  return PageEvent{std::string(kToken), std::string(kSocket), false, "spinRoyale:test", std::move(payload)};
}

// The guard is on from the start, as the checks have nothing to find without it; one match-end
// case switches it off again in its setup.
SpinRoyaleState guarded_state() {
  SpinRoyaleState sr = sr_new_state(kNow);
  sr.persistence_on = false;
  sr.guard_on = true;
  return sr;
}

using CaseSetup = std::function<void(SpinRoyaleState&, SrGuardRecord&)>;
const CaseSetup kNothing = [](SpinRoyaleState&, SrGuardRecord&) {};

// An empty `finding` means that the report is accepted. The remaining members describe the record
// afterwards, which matters for refused reports too: they can still consume the pick.
struct RoundEndCase {
  std::string name;
  CaseSetup setup;
  Json payload;
  std::optional<std::string> finding;
  bool pick_kept = false;
  bool after_result = false;
  std::optional<std::string> stand_down;  // queued for the drain and noted on the record
};

TEST(SrRoundEndCheck, FindingsAgainstTheRecord) {
  // The spaces around the id are there to be trimmed: the findings below name plain "u1", and the
  // report still matches a pick of "u1".
  const Json u1 = {{"winner", {{"userId", " u1 "}}}};
  const Json final_u1 = {{"winner", {{"userId", "u1"}}}, {"isFinalWinner", true}};
  const Json instant_u1 = {{"winner", {{"userId", "u1"}}}, {"isInstant", true}};
  const CaseSetup picked_u2 = [](SpinRoyaleState&, SrGuardRecord& r) { r.pick = pick_of("u2"); };
  // Only the part before the colon reaches later findings, as "picks_ignored" in parentheses; the
  // detail about c9 stays on the record.
  const CaseSetup refused = [](SpinRoyaleState&, SrGuardRecord& r) {
    r.rejection = "picks_ignored: c9 called missing but still listed";
  };
  // The defaults say that no pick is left, the round is not marked as ended and nothing stands
  // down, so a row spells out only what differs. "Another winner than the pick" relies on this:
  // the report is refused, yet the pick is gone afterwards.
  const RoundEndCase cases[] = {
      {"no pick: taken, one stand-down", kNothing, u1, std::nullopt, false, true, "result_unpicked: u1"},
      {"no pick in an elimination round: the round goes on",
       [](SpinRoyaleState& sr, SrGuardRecord&) {
         // Elimination mode is a setting of the match, not of the pick. With it on, a result
         // without a pick still stands down but does not mark the round as over, as further cuts
         // are to follow.
         slot(sr, "tok", &SrPreset::match).settings = {{"isEliminationMode", true}};
       },
       u1, std::nullopt, false, false, "result_unpicked: u1"},
      {"the landed pick: consumed", [](SpinRoyaleState&, SrGuardRecord& r) { r.pick = pick_of("u1"); }, u1,
       std::nullopt, false, true, std::nullopt},
      {"the landed elimination pick stays for the next cut",
       [](SpinRoyaleState&, SrGuardRecord& r) { r.pick = pick_of("u1", true); }, u1, std::nullopt, true, false,
       std::nullopt},
      {"another winner than the pick", picked_u2, u1, "result_mismatch: u1 vs u2"},
      {"after a refused spin request", [&](SpinRoyaleState& sr, SrGuardRecord& r) { refused(sr, r); r.pick = pick_of("u2"); },
       u1, "winner_tainted: u1 (picks_ignored)"},
      {"after a refused spin request, even the landed pick",
       [&](SpinRoyaleState& sr, SrGuardRecord& r) { refused(sr, r); r.pick = pick_of("u1"); }, u1,
       "winner_tainted: u1 (picks_ignored)", false, true},
      {"no winner named: the refusal does not colour it", refused, Json::object(), std::nullopt, false, true,
       "result_unpicked: "},
      {"the final winner is the one the wheel leaves",
       [](SpinRoyaleState& sr, SrGuardRecord& r) {
         // The pick landed on u0. Taking u0 off the wheel leaves u1 alone, which is the winner the
         // page names, although the pick itself names another viewer.
         slot(sr, "tok", &SrPreset::player_sync) = wheel({"u0", "u1"});
         r.pick = pick_of("u0");
       },
       final_u1, std::nullopt, true, true},
      {"the final winner with two viewers left",
       [](SpinRoyaleState& sr, SrGuardRecord& r) {
         // With u0 taken off, u1 and u2 are both left, so no single viewer can be the final winner
         // and the report is refused.
         slot(sr, "tok", &SrPreset::player_sync) = wheel({"u0", "u1", "u2"});
         r.pick = pick_of("u0");
       },
       final_u1, "winner_mismatch: u1"},
      {"a final winner without a wheel", kNothing, final_u1, "winner_mismatch: u1"},
      {"an instant win a gift backs",
       [](SpinRoyaleState&, SrGuardRecord& r) {
         // 150 coins reach the threshold of 100, so the gift alone backs u1. The pick of u2 would
         // otherwise make this a mismatch, and it is consumed by the accepted win.
         gift(r, "u1", 150);
         r.pick = pick_of("u2");
       },
       instant_u1, std::nullopt, false, true},
      {"an instant win below the threshold", [](SpinRoyaleState&, SrGuardRecord& r) { gift(r, "u1", 99); },
       instant_u1, "instant_unbacked: u1"},
      {"instant without a winner is an ordinary round end", kNothing, {{"isInstant", true}}, std::nullopt, false,
       true, "result_unpicked: "},
  };
  for (const RoundEndCase& c : cases) {
    SCOPED_TRACE(c.name);
    SpinRoyaleState sr = guarded_state();
    SrGuardRecord& rec = sr_guard_record(sr, kToken);
    // Set to a time first, so that the 0 expected below can only come from the check.
    rec.result_reported_at = kNow;
    c.setup(sr, rec);
    EXPECT_EQ(sr_check_round_end(sr, event_of(c.payload)).failure(), c.finding);
    EXPECT_EQ(rec.pick.has_value(), c.pick_kept);
    // A pick that stays must be marked as reported and ended, with the page that said so, or it
    // would look like one still waiting for its result.
    if (rec.pick) {
      EXPECT_TRUE(rec.pick->result_seen && rec.pick->ended);
      EXPECT_EQ(rec.pick->result_source, kSocket);
    }
    EXPECT_EQ(rec.after_result, c.after_result);
    // Judged, the pick no longer holds the tick's spin back.
    EXPECT_EQ(rec.result_reported_at, 0u);
    // A stand-down is not a refusal: the report is accepted and the doubt is kept apart, on the
    // record and in the queue. The queue must hold exactly that one entry, or none.
    EXPECT_EQ(rec.absorbed_finding, c.stand_down);
    using Queue = std::vector<std::pair<std::string, std::string>>;
    const Queue queued = c.stand_down ? Queue{{"tok", *c.stand_down}} : Queue{};
    EXPECT_EQ(sr.absorbed_findings, queued);
  }
}

TEST(SrInstantWinCheck, OnlyAGiftAtTheThresholdBacksIt) {
  struct Case {
    std::string name;
    Json winner;
    double gift_amount;
    std::optional<std::string> finding;
  };
  // The winner's name is looked up in a fixed order: user id, unique id, user name. A blank text
  // counts as missing, and spaces around a name are trimmed. 100 coins are just enough and 99 are
  // not.
  const Case cases[] = {
      {"by user id", {{"userId", "amy"}}, 100, std::nullopt},
      {"by unique id when the user id is blank", {{"userId", " "}, {"uniqueId", "amy"}}, 100, std::nullopt},
      {"by user name last", {{"username", " amy "}}, 100, std::nullopt},
      {"a gift below the threshold", {{"userId", "amy"}}, 99, "instant_unbacked: amy"},
      {"another viewer's gift", {{"userId", "bob"}}, 500, "instant_unbacked: bob"},
      {"no winner", nullptr, 500, "instant_unbacked: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SpinRoyaleState sr = guarded_state();
    SrGuardRecord& rec = sr_guard_record(sr, kToken);
    gift(rec, "amy", c.gift_amount);
    // The pick names amy in every case, yet 99 coins are still refused: a pick does not back an
    // instant win. It also makes visible that an accepted win clears the pick while a refused one
    // leaves it.
    rec.pick = pick_of("amy");
    EXPECT_EQ(sr_check_instant_win(sr, event_of({{"winner", c.winner}})).failure(), c.finding);
    EXPECT_EQ(rec.instant_winner.has_value(), !c.finding);
    EXPECT_EQ(rec.pick.has_value(), c.finding.has_value());
  }
}

// `expected` holds a string for a refused report and a number for an accepted one, and the loop
// tells them apart by that type. `stands_down` has a meaning only beside a finding.
struct MatchEndCase {
  std::string name;
  CaseSetup setup;
  Json payload;
  std::variant<Json, std::string> expected;  // "winnerCoins" sent on, or the finding
  bool stands_down = false;
};

TEST(SrMatchEndCheck, FindingsAndTheCoinsSentOn) {
  const Json amy = {{"winnerUserId", "amy"}, {"winnerUsername", "amy"}, {"winnerCoins", 900.5}};
  // A record with nothing against amy: the board was judged, the last pick led to her and gifts of
  // 500 coins back her. Cases that start from it and add one obstacle show that this obstacle
  // alone refuses the report.
  const CaseSetup judged_amy = [](SpinRoyaleState&, SrGuardRecord& r) {
    r.baseline_judged = true;
    r.last_pick = pick_of("amy");
    gift(r, "amy", 500);
  };
  // Accepted coins are the smaller of claim and gifts, in whole coins: 900.5 against 500 gives
  // 500, and 300.9 against 500 gives 300. With the guard off or no winner named, the claim passes
  // untouched, fraction included.
  const MatchEndCase cases[] = {
      {"guard on, preset excluded",
       [](SpinRoyaleState& sr, SrGuardRecord&) { slot(sr, "tok", &SrPreset::excluded) = true; }, amy,
       "unvouched: amy (preset is excluded)"s, true},
      {"guard off: unchanged", [](SpinRoyaleState& sr, SrGuardRecord&) { sr.guard_on = false; }, amy, 900.5},
      {"no winner named: unchanged", kNothing, {{"winnerCoins", 900.5}}, 900.5},
      {"user name and user id disagree", judged_amy,
       {{"winnerUserId", "77"}, {"winnerUsername", "bob"}, {"winnerCoins", 900}}, "winner_mismatch: bob vs 77"s},
      {"the guard holds the preset", [](SpinRoyaleState&, SrGuardRecord& r) { r.hold_until = kNow + 1; }, amy,
       "test_window: amy"s, true},
      {"after a refused spin request",
       [&](SpinRoyaleState& sr, SrGuardRecord& r) {
         // The good record is built first and then spoiled, so the refusal cannot come from a
         // missing pick or missing gifts.
         judged_amy(sr, r);
         r.rejection = "picks_ignored: c1";
       },
       amy, "unvouched: amy (picks_ignored)"s, true},
      {"after a stand-down",
       [&](SpinRoyaleState& sr, SrGuardRecord& r) {
         judged_amy(sr, r);
         r.absorbed_finding = "result_unpicked: amy";
       },
       amy, "unjudged_board: amy (result_unpicked)"s, true},
      {"a match this process never saw start",
       [&](SpinRoyaleState& sr, SrGuardRecord& r) {
         judged_amy(sr, r);
         r.cold_boot_live = true;
       },
       amy, "cold_boot: amy"s, true},
      {"a board never judged", [](SpinRoyaleState&, SrGuardRecord& r) { r.last_pick = pick_of("amy"); }, amy,
       "unjudged_board: amy"s, true},
      {"the picks lead elsewhere",
       [](SpinRoyaleState&, SrGuardRecord& r) {
         r.baseline_judged = true;
         r.last_pick = pick_of("bob");
       },
       amy, "winner_mismatch: amy"s},
      {"the picks lead to the winner: coins held to the gifts", judged_amy, amy, 500},
      {"the page claims less than the gifts", judged_amy,
       {{"winnerUserId", "amy"}, {"winnerCoins", 300.9}}, 300},
      {"coins given as text count as none", judged_amy, {{"winnerUsername", "amy"}, {"winnerCoins", "900"}}, 0},
      {"the dashboard added coins by hand: none", [](SpinRoyaleState&, SrGuardRecord& r) {
         // Any coins added by hand void the whole sum: the 20 are not subtracted from the 500, the
         // result is 0. The instant win still vouches for the winner, so the report itself is
         // accepted.
         r.instant_winner = "amy";
         gift(r, "amy", 500, 20);
       },
       amy, 0},
      {"the instant winner without credits", [](SpinRoyaleState&, SrGuardRecord& r) { r.instant_winner = "amy"; },
       amy, 0},
      {"a backed instant win without the page's report of it",
       [](SpinRoyaleState&, SrGuardRecord& r) { gift(r, "amy", 100); }, amy, 100},
      {"an elimination's last viewer left on the wheel",
       [](SpinRoyaleState& sr, SrGuardRecord& r) {
         // The cut of bob leaves amy alone on the wheel, which vouches for her although no pick
         // names her. She has no gifts on record, so the coins come out as 0.
         slot(sr, "tok", &SrPreset::player_sync) = wheel({"amy", "bob"});
         r.baseline_judged = true;
         r.last_pick = pick_of("bob", true);
         r.pick = r.last_pick;
       },
       amy, 0},
  };
  for (const MatchEndCase& c : cases) {
    SCOPED_TRACE(c.name);
    SpinRoyaleState sr = guarded_state();
    c.setup(sr, sr_guard_record(sr, kToken));
    const Json payload = c.payload;
    // The time is handed in, so a hold until kNow + 1 is still running by one millisecond.
    Result<Json> got = sr_check_match_end(sr, event_of(payload), kNow);
    if (const auto* finding = std::get_if<std::string>(&c.expected)) {
      ASSERT_FALSE(got.ok()) << *got;
      EXPECT_EQ(got.error(), *finding);
      // Both winner_mismatch cases expect false, as the report contradicts itself or the picks.
      // The other findings only say that the guard cannot vouch for the winner, and those stand
      // down.
      EXPECT_EQ(sr_findings::match_end_stands_down(game::reason_code(*finding)), c.stands_down);
    } else {
      ASSERT_TRUE(got.ok()) << got.error();
      // Only the coins may change: every other member of the payload must come back as it was
      // sent.
      Json want = payload;
      want["winnerCoins"] = std::get<Json>(c.expected);
      EXPECT_EQ(*got, want);
    }
  }
}

// The handlers around the checks: what a refused report leaves undone.
class SrEndPages : public ::testing::Test {
 protected:
  SpinRoyaleState* sr() { return &host.state().spin_royale; }

  // An active, tracked match with two viewers on the wheel and the guard on. Neither viewer has
  // gifts or a pick, so each test adds the evidence it needs.
  SrEndPages() {
    auto s = sr();
    s->guard_on = true;
    slot(*s, "tok", &SrPreset::player_sync) = wheel({"amy", "bob"});
    slot(*s, "tok", &SrPreset::tracked) = true;
    slot(*s, "tok", &SrPreset::match).is_active = true;
  }

  void send(PageHandler handler, std::string name, Json payload) {
    host.send(handler, std::move(name), std::move(payload));
  }
  // Looks the preset up without creating it, so reading the history cannot itself change the state
  // under test.
  std::vector<std::string> history_reasons() {
    std::vector<std::string> out;
    auto s = sr();
    if (const SrPreset* preset = sr_find_preset(*s, kToken)) {
      for (const auto& entry : preset->history) out.push_back(entry.reason);
    }
    return out;
  }
  // Taking the host's messages uses them up, and those of other kinds are dropped here. A test
  // that wants both requests and events must read them in one go.
  std::vector<report::CloudVouchRequest> cloud_requests() {
    std::vector<report::CloudVouchRequest> out;
    for (SidecarMessage& m : host.host_messages()) {
      if (auto* r = std::get_if<report::CloudVouchRequest>(&m)) out.push_back(std::move(*r));
    }
    return out;
  }

  // Declared before the host, so the directory is there before the host is built and goes only
  // after the host is destroyed.
  testing_support::TempStateDir store;
  PageFixture host;
};

TEST_F(SrEndPages, ARefusedRoundEndIsNeitherRecordedNorRelayed) {
  // Bob was picked and amy is reported, which is a mismatch. The refusal consumes the pick, and
  // that is why the second report below meets a record without one.
  slot(*sr(), "tok", &SrPreset::guard).pick = pick_of("bob");
  send(on_sr_round_ended, "spinRoyale:roundEnded", {{"winner", {{"userId", "amy"}}}, {"isInstant", false}});
  EXPECT_FALSE(has(*sr(), "tok", &SrPreset::round_ended_at));
  for (const PageEmit& e : host.pages().take()) EXPECT_NE(e.event, "spinRoyale:roundEnded");
  for (const HostEvent& e : host.host_events()) EXPECT_NE(e.channel, "overlay-round-ended");

  // A result with no pick on record is taken, and its stand-down reported.
  send(on_sr_round_ended, "spinRoyale:roundEnded", {{"winner", {{"userId", "amy"}}}});
  EXPECT_TRUE(has(*sr(), "tok", &SrPreset::round_ended_at));
  EXPECT_EQ(get(*sr(), "tok", &SrPreset::guard).absorbed_finding, "result_unpicked: amy");
  // Kept in a variable because each call builds a new list: begin and end must come from the same
  // one.
  std::vector<HostEvent> events = host.host_events();
  EXPECT_TRUE(std::any_of(events.begin(), events.end(),
                          [](const HostEvent& e) { return e.channel == "overlay-round-ended"; }));
}

TEST_F(SrEndPages, AnUnbackedInstantWinEndsNothing) {
  // No gift is on record yet, so the win is refused, and history, match and guard record must all
  // be as before.
  send(on_sr_instant_win, "spinRoyale:instantWin", {{"winner", {{"userId", "amy"}}}});
  EXPECT_TRUE(history_reasons().empty());
  EXPECT_TRUE(get(*sr(), "tok", &SrPreset::match).is_active);
  EXPECT_FALSE(get(*sr(), "tok", &SrPreset::guard).instant_winner);

  // Exactly the threshold of 100. The same report is now accepted, so the gift is the only thing
  // that made the difference.
  gift(get(*sr(), "tok", &SrPreset::guard), "amy", 100);
  send(on_sr_instant_win, "spinRoyale:instantWin", {{"winner", {{"userId", "amy"}}}});
  EXPECT_EQ(history_reasons(), std::vector<std::string>{"instantWin"});
  EXPECT_FALSE(get(*sr(), "tok", &SrPreset::match).is_active);
  EXPECT_EQ(get(*sr(), "tok", &SrPreset::guard).instant_winner, "amy");
}

// The match it ends and the history entry it adds are on disk once the
// page's event was served (no store writers: written at once).
TEST_F(SrEndPages, AnInstantWinIsSavedBeforeTheHostGoesOn) {
  // Switched on for this test, so that the win has files to write into the temporary directory.
  sr()->persistence_on = true;
  gift(slot(*sr(), "tok", &SrPreset::guard), "amy", 100);
  send(on_sr_instant_win, "spinRoyale:instantWin", {{"winner", {{"userId", "amy"}}}});
  EXPECT_TRUE(std::filesystem::exists(store.file("spin-royale")));
  EXPECT_TRUE(std::filesystem::exists(store.file("spin-royale-history")));
  // Cleared flags mean that no later save is still owed for the match or its history.
  EXPECT_FALSE(sr()->dirty);
  EXPECT_FALSE(sr()->history_dirty);
}

TEST_F(SrEndPages, MatchEndNamesOneWinnerAndTheCloudHearsTheGiftBackedCoins) {
  // 500 coins are above the threshold of 100 and so vouch for amy without a pick or an instant win
  // report. The first two reports below fail on the names alone.
  gift(slot(*sr(), "tok", &SrPreset::guard), "amy", 500);
  // Refused: the user name is not the user id, though the id's gifts would back it.
  send(on_sr_match_end, "spinRoyale:matchEnd",
       {{"winnerUserId", "amy"}, {"winnerUsername", "bob"}, {"winnerCoins", 900}});
  EXPECT_TRUE(cloud_requests().empty());
  EXPECT_FALSE(has(*sr(), "tok", &SrPreset::recent_winner));
  EXPECT_FALSE(has(*sr(), "tok", &SrPreset::round_ended_at));
  EXPECT_FALSE(host.state().sr_presets.has<&game::SrHostPreset::activity_until>("tok"));

  send(on_sr_match_end, "spinRoyale:matchEnd",
       {{"winnerUserId", "amy"}, {"winnerUsername", "Amy"}, {"winnerCoins", 900}});
  // (The user name's case differs: a refusal too, as the texts are compared as given.)
  EXPECT_TRUE(cloud_requests().empty());

  // Both names now agree exactly. That this one is accepted also shows that the two refusals left
  // the match open for a correct report.
  send(on_sr_match_end, "spinRoyale:matchEnd",
       {{"winnerUserId", "amy"}, {"winnerUsername", "amy"}, {"winnerCoins", 900}});
  std::vector<report::CloudVouchRequest> sent = cloud_requests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].op, "notifyMatchEnd");
  // The page claimed 900, but the cloud is told only what the gifts back.
  EXPECT_EQ(sent[0].args["winnerCoins"], 500);
  EXPECT_EQ(sent[0].args["winnerTiktokUserId"], "amy");
  EXPECT_EQ(get(*sr(), "tok", &SrPreset::recent_winner).username, "amy");
}

TEST_F(SrEndPages, AHistoryRestoreAnsweredByItsPage) {
  Json board = wheel({"a", "b"});
  // Both viewers spent 5, and b's 5 were all added by hand. After the restore a must therefore
  // count as paid and b as manual.
  board["grossSpent"] = {{"a", 5}, {"b", 5}};
  board["manualSpent"] = {{"b", 5}};
  SrHistoryEntry saved;
  saved.id = "h1";
  saved.reason = "spin";
  saved.snapshot = board;
  slot(*sr(), "tok", &SrPreset::history) = {saved};

  host.run(game::handle_game_query(host.state(), cmd::GameQuery{7, "spinRoyale", "restoreHistory", "tok", Json{{"id", "h1"}}}));
  const std::vector<PageEmit> sent = host.pages().take();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].payload["historyId"], "h1");
  // Empties the way to the host, so the comparison below sees only what the page's answer causes.
  host.host_messages();
  std::uint64_t restored_at = 0;
  {
    auto s = sr();
    ASSERT_TRUE(has(*s, "tok", &SrPreset::restore_record));
    // Remembered to show later that the page's answer does not move the record's time forward.
    restored_at = get(*s, "tok", &SrPreset::restore_record).at_ms;
  }

  // Any page of the preset may answer, also one the board claim would refuse.
  const std::uint64_t before = now_ms();
  send(on_sr_restore_result, "spinRoyale:restoreResult", {{"historyId", "h1"}, {"ok", true}});
  // The same answer a second time: the first has settled the pending record, so the host must hear
  // of the restore only once.
  send(on_sr_restore_result, "spinRoyale:restoreResult", {{"historyId", "h1"}, {"ok", true}});
  EXPECT_EQ(host.host_events(), (std::vector<HostEvent>{{"spin-royale-restore-result",
                                                         {{"presetToken", "tok"}, {"ok", true}, {"historyId", "h1"}}}}));
  {
    // The record stays with its own time, so the guard's window runs from the restore.
    auto s = sr();
    const SrRestoreRecord& record = get(*s, "tok", &SrPreset::restore_record);
    EXPECT_FALSE(record.pending);
    EXPECT_EQ(record.at_ms, restored_at);
    // The viewers come from the restored board's wheel, not from the page's answer, which names no
    // one.
    EXPECT_EQ(record.user_ids, (std::set<std::string>{"a", "b"}));
  }
  const game::SrRestoredBoard& restored = part_at<&game::SrHostPreset::restored>(host.state().sr_presets, "tok");
  EXPECT_TRUE(restored.history_restored);
  ASSERT_EQ(restored.viewers.size(), 2u);
  const game::SrRestoredCredit& a = restored.viewers.at("a");
  const game::SrRestoredCredit& b = restored.viewers.at("b");
  EXPECT_GE(a.at, before);
  // Compared as pairs so that one line states both flags: a has paid coins and no manual ones, b
  // the reverse.
  EXPECT_EQ(std::make_pair(a.manual, a.paid), std::make_pair(false, true));
  EXPECT_EQ(std::make_pair(b.manual, b.paid), std::make_pair(true, false));
}

}  // namespace
}  // namespace cv::overlay::pages::test
