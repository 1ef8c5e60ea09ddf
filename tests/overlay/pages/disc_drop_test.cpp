// Disc Drop page reports: counts and round results as the host reads them,
// the buyback window, the rebuild of a lost match, the sync hold and bound,
// and the relays to the preset's other pages.
#include <gtest/gtest.h>

#include <cmath>

#include "../../games/temp_state_dir.h"
#include "common/clock.h"
#include "games/host_events.h"
#include "games/page_events.h"
#include "overlay/pages/disc_drop_reports.h"
#include "overlay/pages/page_document.h"
#include "page_fixture.h"

namespace cv::overlay::pages::test {
namespace {

// Gives each test a fresh host and a way to plant a match under kToken. Tests then send page
// events through the host and look at three things: the stored match, the emits to pages and the
// events to the host.
class DiscDropPages : public ::testing::Test {
 protected:
  // Sets phase, is_active and settings and clears the dirty flag. If the match already exists, its
  // other fields keep what the previous case left, so a test that calls this twice must set again
  // whatever it relies on.
  DiscDropMatch& put_match(std::string_view phase, bool active = true, Json settings = Json::object()) {
    auto& dd = host.state().disc_drop;
    DiscDropMatch& match = dd.matches[std::string(kToken)];
    match.phase = std::string(phase);
    match.is_active = active;
    match.settings = std::move(settings);
    // Cleared here so that dirty() afterwards tells what the handler did, not the setup.
    dd.dirty = false;
    return match;
  }
  // Returns a copy, which later events do not change; at() throws if the match is missing, so
  // check for existence with count() instead.
  DiscDropMatch match() { return host.state().disc_drop.matches.at(std::string(kToken)); }
  bool dirty() { return host.state().disc_drop.dirty; }
  std::optional<Json> stored_sync(std::string_view token = kToken) {
    auto& dd = host.state().disc_drop;
    return disc_drop_player_sync_for(dd, token);
  }

  // Declared before host, so the temporary directory exists before the host is built and outlives
  // it.
  testing_support::TempStateDir store;  // wins and celebrations save the record
  PageFixture host;
};

TEST_F(DiscDropPages, ParticipantCountCoercion) {
  struct Case {
    Json payload;
    std::int64_t count;
  };
  // Numbers are cut toward zero, so 5.9 gives 5 and -2.5 gives -2; values beyond the signed 64-bit
  // range stop at its maximum. Text, booleans, a missing count and a payload that is not an object
  // all give 0.
  const Case cases[] = {
      {{{"count", 12}}, 12},
      {{{"count", 5.9}}, 5},
      {{{"count", -2.5}}, -2},
      {{{"count", 1e300}}, std::numeric_limits<std::int64_t>::max()},
      {{{"count", 18446744073709551615ULL}}, std::numeric_limits<std::int64_t>::max()},
      {{{"count", "7"}}, 0},
      {{{"count", true}}, 0},
      {Json::object(), 0},
      {Json::array({3}), 0},
  };
  put_match(kDdPhaseJoin, /*active=*/false);  // inactive matches count their players too
  for (const Case& c : cases) {
    // Starting from 99 proves that the cases expecting 0 really wrote it.
    host.state().disc_drop.matches.at(std::string(kToken)).participant_count = 99;
    host.send(on_disc_drop_participants, "discDrop:participants:update", c.payload);
    EXPECT_EQ(match().participant_count, c.count) << c.payload;
    EXPECT_TRUE(dirty());
  }
  // A report for an unknown token must not create a match.
  host.send(on_disc_drop_participants, "discDrop:participants", {{"count", 3}}, "nobody");
  EXPECT_FALSE(host.state().disc_drop.matches.count("nobody"));
}

TEST_F(DiscDropPages, SkipTimerClosesOnlyTheJoinAndBuybackWindows) {
  DiscDropMatch& join = put_match(kDdPhaseJoin);
  join.join_time_left = 40;
  join.time_left = 9;
  host.send(on_disc_drop_skip_timer, "discDrop:skipTimer", nullptr);
  EXPECT_EQ(match().join_time_left, 0);
  EXPECT_EQ(match().time_left, 9);

  DiscDropMatch& buyback = put_match(kDdPhaseBuyback);
  buyback.time_left = 20;
  // A deadline at the far end of the range; skipping has to pull it back to the current time,
  // which the two clock readings bracket.
  buyback.buyback_ends_at = std::numeric_limits<std::int64_t>::max();
  const auto before = static_cast<std::int64_t>(now_ms());
  host.send(on_disc_drop_skip_timer, "discDrop:skipTimer", nullptr);
  EXPECT_EQ(match().time_left, 0);
  EXPECT_GE(*match().buyback_ends_at, before);
  EXPECT_LE(*match().buyback_ends_at, static_cast<std::int64_t>(now_ms()));
  EXPECT_TRUE(dirty());

  DiscDropMatch& drop = put_match(kDdPhaseDrop);
  drop.time_left = 20;
  drop.join_time_left = 30;
  // All these calls reuse one stored match, so the deadline left by the buyback step must be
  // removed before checking that the drop phase sets none.
  drop.buyback_ends_at.reset();
  host.send(on_disc_drop_skip_timer, "discDrop:skipTimer", nullptr);
  EXPECT_EQ(match().time_left, 20);
  EXPECT_EQ(match().join_time_left, 30);
  EXPECT_FALSE(match().buyback_ends_at);
  // An active match is marked dirty even though no timer changed; the inactive one below is left
  // untouched.
  EXPECT_TRUE(dirty());

  put_match(kDdPhaseJoin, /*active=*/false).join_time_left = 40;
  host.send(on_disc_drop_skip_timer, "discDrop:skipTimer", nullptr);
  EXPECT_EQ(match().join_time_left, 40);
  EXPECT_FALSE(dirty());
  // Covers all four sends above: skipping tells the pages nothing by itself.
  EXPECT_TRUE(host.pages().take().empty());
}

TEST_F(DiscDropPages, BallEventsAreRelayedUnderTheirOwnNames) {
  put_match(kDdPhaseDrop);
  const Json payload = {{"ball", 3}, {"slot", 1}};
  for (const char* name : {"discDrop:ballSettled", "discDrop:allBallsSettled", "discDrop:roundStarted"}) {
    host.send(on_disc_drop_ball_event, name, payload);
    // The payload goes out unread, under the name it came in with. Expecting exactly one emit per
    // round relies on take() emptying the list.
    EXPECT_EQ(host.pages().take(), (std::vector<PageEmit>{{kOthers, name, payload}}));
  }
  EXPECT_FALSE(dirty());
  EXPECT_TRUE(host.host_events().empty());
}

TEST_F(DiscDropPages, PlayerSyncIsStoredAndRelayedWithItsLeaderboard) {
  const Json sync = {{"players", {{{"userId", "a"}, {"entries", 2}}, {{"userId", "b"}, {"entries", 1}}}}};
  host.send(on_disc_drop_player_sync, "discDrop:playerSync", sync);
  EXPECT_EQ(stored_sync(), sync);
  auto emits = host.pages().take();
  ASSERT_EQ(emits.size(), 2u);
  // The order matters: first the sync as received, then the leaderboard derived from it.
  EXPECT_EQ(emits[0], (PageEmit{kOthers, "discDrop:playerSync", sync}));
  EXPECT_EQ(emits[1].target, kOthers);
  EXPECT_EQ(emits[1].event, game_events::kDiscDropLeaderboardEvent);
  EXPECT_EQ(emits[1].payload["players"].size(), 2u);
  // The host gets the same leaderboard payload under its own event name.
  EXPECT_EQ(host.host_events(),
            (std::vector<HostEvent>{{std::string(game_events::kDiscDropLeaderboardHostEvent), emits[1].payload}}));
}

TEST_F(DiscDropPages, PlayerSyncDuringTheResetHoldIsDroppedAndClearsTheStoredSync) {
  store_disc_drop_player_sync(host.state().disc_drop, kToken, Json{{"old", 1}});
  // The mark is the time the hold ends, here 800 ms ahead. Until then a sync is not merely
  // ignored: the older stored one is removed as well.
  host.state().dd_sync_marks.insert_or_assign(std::string(kToken), now_ms() + 800);
  host.send(on_disc_drop_player_sync, "discDrop:playerSync", Json{{"players", Json::array()}});
  EXPECT_FALSE(stored_sync());
  EXPECT_TRUE(host.pages().take().empty());
  EXPECT_TRUE(host.host_events().empty());

  // Once the hold has passed, syncs are taken again and the spent mark goes.
  host.state().dd_sync_marks.insert_or_assign(std::string(kToken), now_ms() - 1);
  host.send(on_disc_drop_player_sync, "discDrop:playerSync", Json{{"players", Json::array()}});
  EXPECT_TRUE(stored_sync());
  EXPECT_EQ(host.pages().take().size(), 2u);
  EXPECT_TRUE(host.state().dd_sync_marks.empty());
}

TEST_F(DiscDropPages, OversizedPlayerSyncIsRefusedWithoutStoring) {
  const Json kept = {{"players", Json::array()}};
  host.send(on_disc_drop_player_sync, "discDrop:playerSync", kept);
  // Drains what the accepted sync produced, so that the empty lists below speak for the oversized
  // one alone.
  host.pages().take();
  host.host_events();
  // The text alone fills the whole allowance, so the surrounding keys, quotes and brackets push
  // the document over it.
  const Json big = {{"players", Json::array({std::string(kMaxPageDocumentBytes, 'x')})}};
  host.send(on_disc_drop_player_sync, "discDrop:playerSync", big);
  EXPECT_EQ(stored_sync(), kept);
  EXPECT_TRUE(host.pages().take().empty());
  EXPECT_TRUE(host.host_events().empty());
}

TEST_F(DiscDropPages, StoredSyncsAreBoundedLeastRecentlySyncedFirst) {
  // The offset keeps the names equally long, so p10005 sorts before p10010 as text too.
  auto name = [](std::size_t i) { return "p" + std::to_string(10000 + i); };
  {
    auto& dd = host.state().disc_drop;
    auto& used = host.state().dd_sync_used;
    // Fills the table exactly to its bound with use times rising from 1, so each new token
    // afterwards must push one out.
    for (std::size_t i = 0; i < kMaxKeptPageDocuments; ++i) {
      dd.ball_syncs[name(i)] = Json::object();
      if (i != 5) (used)[name(i)] = i + 1;  // p10005 came from a snapshot: never synced since
    }
    (used)[name(0)] = now_ms();  // the first synced a moment ago
  }
  // new1 evicts p10005, which has no use time and so counts as oldest. new2 then evicts p10001
  // with time 2, because p10000 has just been given the current time; p10002 with time 3 survives.
  host.send(on_disc_drop_player_sync, "discDrop:playerSync", Json::object(), "new1");
  host.send(on_disc_drop_player_sync, "discDrop:playerSync", Json::object(), "new2");
  auto& dd = host.state().disc_drop;
  EXPECT_EQ(dd.ball_syncs.size(), kMaxKeptPageDocuments);
  EXPECT_FALSE(dd.ball_syncs.count(name(5)));
  EXPECT_FALSE(dd.ball_syncs.count(name(1)));
  EXPECT_TRUE(dd.ball_syncs.count(name(0)));
  EXPECT_TRUE(dd.ball_syncs.count(name(2)));
  EXPECT_TRUE(dd.ball_syncs.count("new1"));
  EXPECT_TRUE(dd.ball_syncs.count("new2"));
  // Use times must be dropped along with their syncs, or this table would grow without limit.
  EXPECT_LE(host.state().dd_sync_used.size(), kMaxKeptPageDocuments);
}

TEST_F(DiscDropPages, RoundReportReadsEntryCountsAndEliminatedIds) {
  put_match(kDdPhaseDrop);
  // Number-like text is read as a number, so "3" gives 3 and "1e1" gives 10, and 2.7 is cut to 2.
  // Entries that come to zero or less, are not numeric or have an empty id are left out, as are
  // eliminated ids that are not text.
  const Json report = {
      {"entryCounts", {{"a", 2}, {"b", "3"}, {"c", 0}, {"d", -1}, {"e", "x"}, {"", 5}, {"f", 2.7}, {"g", "1e1"}}},
      {"eliminated", {"a", 5, nullptr, "b"}}};
  host.send(on_disc_drop_round_ended, "discDrop:roundEnded", report);
  const DiscDropMatch m = match();
  EXPECT_EQ(m.entries, (EntryCounts{{"a", 2}, {"b", 3}, {"f", 2}, {"g", 10}}));
  EXPECT_EQ(m.eliminated_this_round, (std::vector<std::string>{"a", "b"}));
  // This counts the four players kept, not their entries, which add up to 2 + 3 + 2 + 10 = 17.
  EXPECT_EQ(m.peak_entries, 4);
  EXPECT_EQ(m.phase, kDdPhaseBuyback);
  // Pages and host receive the report as sent, including the entries the match rejected.
  EXPECT_EQ(host.pages().take(), (std::vector<PageEmit>{{kOthers, "discDrop:roundEnded", report}}));
  EXPECT_EQ(host.host_events(),
            (std::vector<HostEvent>{{"overlay-round-ended", Json{{"presetToken", "tok"}, {"data", report}}}}));
}

TEST_F(DiscDropPages, MalformedRoundReportStillOpensTheWindow) {
  put_match(kDdPhaseSettle).entries = {{"z", 1}};
  // An array where an object belongs, and text where an array belongs, are read as empty. The old
  // entry z is still replaced, so the round ends with nobody listed.
  host.send(on_disc_drop_round_ended, "discDrop:roundEnded", {{"entryCounts", {1, 2}}, {"eliminated", "a"}});
  EXPECT_EQ(match().phase, kDdPhaseBuyback);
  EXPECT_TRUE(match().entries.empty());
  EXPECT_TRUE(match().eliminated_this_round.empty());
}

TEST_F(DiscDropPages, BuybackWindowSeconds) {
  struct Case {
    Json settings;
    std::int64_t seconds;
  };
  // A missing, zero, null or non-numeric setting falls back to 30 seconds. Otherwise the value is
  // converted to a whole number: 12.9 gives 12, "45" gives 45 and true gives 1.
  const Case cases[] = {
      {Json::object(), 30},
      {{{"buybackWindowSeconds", 0}}, 30},
      {{{"buybackWindowSeconds", "soon"}}, 30},
      {{{"buybackWindowSeconds", nullptr}}, 30},
      {{{"buybackWindowSeconds", 12.9}}, 12},
      {{{"buybackWindowSeconds", "45"}}, 45},
      {{{"buybackWindowSeconds", true}}, 1},
  };
  for (const Case& c : cases) {
    put_match(kDdPhasePreDrop, true, c.settings);
    const std::uint64_t before = now_ms();
    // Two players with entries and nobody eliminated.
    host.send(on_disc_drop_round_ended, "discDrop:roundEnded", {{"entryCounts", {{"a", 1}, {"b", 1}}}});
    const DiscDropMatch m = match();
    EXPECT_EQ(m.phase, kDdPhaseBuyback) << c.settings;
    EXPECT_EQ(m.time_left, c.seconds) << c.settings;
    ASSERT_TRUE(m.buyback_ends_at);
    // Works back from the deadline to the opening time: with 12 seconds, 12,000 ms are taken off.
    // It must equal tick_base exactly, so both have to come from one clock reading.
    const std::int64_t opened = *m.buyback_ends_at - c.seconds * 1000;
    EXPECT_GE(opened, static_cast<std::int64_t>(before));
    EXPECT_EQ(static_cast<std::uint64_t>(opened), host.state().disc_drop.tick_base);
    EXPECT_TRUE(dirty());
  }
}

TEST_F(DiscDropPages, NegativeBuybackWindowClosesTheRoundAtOnce) {
  // Unlike 0, a negative setting is not replaced by the default. The window is over before it
  // opens, so this one report also decides the round.
  put_match(kDdPhaseDrop, true, {{"buybackWindowSeconds", -5}});
  host.send(on_disc_drop_round_ended, "discDrop:roundEnded",
            {{"entryCounts", {{"a", 2}, {"b", 3}}}, {"eliminated", {"a"}}});
  const DiscDropMatch m = match();
  EXPECT_EQ(m.phase, kDdPhaseCelebration);  // b is the last one standing
  EXPECT_FALSE(m.is_active);
  EXPECT_EQ(m.time_left, 0);
  EXPECT_FALSE(m.buyback_ends_at);

  // Two left: the next round starts instead.
  put_match(kDdPhaseDrop, true, {{"buybackWindowSeconds", -5}}).round = 4;
  // Nobody is listed as eliminated, so a and b both remain and round 4 moves on to 5.
  host.send(on_disc_drop_round_ended, "discDrop:roundEnded", {{"entryCounts", {{"a", 2}, {"b", 3}}}});
  EXPECT_EQ(match().phase, kDdPhasePreDrop);
  EXPECT_EQ(match().round, 5);
}

// A late or repeated report must not overwrite the entries or reopen the window, but pages and
// host still hear of it.
TEST_F(DiscDropPages, RoundReportOutsideARoundOnlyRelays) {
  for (std::string_view phase : {kDdPhaseJoin, kDdPhaseBuyback, kDdPhaseCelebration}) {
    put_match(phase).entries = {{"z", 1}};
    const Json report = {{"entryCounts", {{"a", 1}}}};
    host.send(on_disc_drop_round_ended, "discDrop:roundEnded", report);
    EXPECT_EQ(match().phase, phase);
    EXPECT_EQ(match().entries, (EntryCounts{{"z", 1}}));
    EXPECT_FALSE(dirty());
    EXPECT_EQ(host.pages().take().size(), 1u) << phase;
    EXPECT_EQ(host.host_events().size(), 1u) << phase;
  }
}

TEST_F(DiscDropPages, LostMatchIsRebuiltFromThePagesRoster) {
  // A stored sync is what permits the rebuild; an empty object is enough.
  store_disc_drop_player_sync(host.state().disc_drop, kToken, Json::object());
  Json counts = Json::object();
  // 700 players exceed the cap of 512 on the participant count, yet all 700 keep their entries.
  for (int i = 0; i < 700; ++i) counts["u" + std::to_string(i)] = 1;
  ::testing::internal::CaptureStderr();
  host.send(on_disc_drop_round_ended, "discDrop:roundEnded", {{"entryCounts", counts}});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[sidecar] discDrop roundEnded for an unknown match (512 players) — server state was lost; "
            "rebuilding from the overlay roster\n");
  const DiscDropMatch m = match();
  EXPECT_EQ(m.participant_count, 512);
  EXPECT_EQ(m.phase, kDdPhaseBuyback);
  EXPECT_TRUE(m.is_active);
  EXPECT_EQ(m.entries.size(), 700u);
  EXPECT_EQ(m.time_left, 30);
  // The report carries no round number, so the rebuilt match has 0.
  EXPECT_EQ(m.round, 0);
}

// The first three reports each fail one condition: no stored sync, a dismissed preset, and a count
// of 0 for the sole player. All three are still relayed, hence three emits.
TEST_F(DiscDropPages, NoRebuildWithoutARosterForADismissedPresetWithNobodyCountedOrPastTheBound) {
  const Json report = {{"entryCounts", {{"a", 1}}}, {"eliminated", {"b", "c"}}};
  host.send(on_disc_drop_round_ended, "discDrop:roundEnded", report);  // no stored sync
  store_disc_drop_player_sync(host.state().disc_drop, kToken, Json::object());
  host.state().disc_drop.dismissed.insert(std::string(kToken));
  host.send(on_disc_drop_round_ended, "discDrop:roundEnded", report);
  host.state().disc_drop.dismissed.clear();
  host.send(on_disc_drop_round_ended, "discDrop:roundEnded", {{"entryCounts", {{"a", 0}}}});
  EXPECT_TRUE(host.state().disc_drop.matches.empty());
  EXPECT_EQ(host.pages().take().size(), 3u);

  {
    auto* dd = &host.state().disc_drop;  // as many matches as are ever rebuilt
    // Indexing creates an empty match per name, which brings the table up to the bound and blocks
    // the rebuild.
    for (std::size_t i = 0; i < kMaxKeptPageDocuments; ++i) dd->matches["m" + std::to_string(i)];
  }
  host.send(on_disc_drop_round_ended, "discDrop:roundEnded", report);
  EXPECT_FALSE(host.state().disc_drop.matches.count(std::string(kToken)));
  host.state().disc_drop.matches.clear();

  host.send(on_disc_drop_round_ended, "discDrop:roundEnded", report);  // eliminated ids count too
  // b and c give the 2; adding a as well would make 3, so the two lists are not summed.
  EXPECT_EQ(match().participant_count, 2);
}

TEST_F(DiscDropPages, RespawnGivesAnEntryBackOnlyDuringBuyback) {
  struct Case {
    const char* name;
    std::string_view phase;
    Json payload;
    EntryCounts entries;
    std::vector<std::string> eliminated;
  };
  const EntryCounts start = {{"a", 2}, {"b", 0}};
  // a appears twice because a respawn must remove every occurrence of the id: a leaves just c, and
  // c leaves both a's.
  const std::vector<std::string> out = {"a", "c", "a"};
  // userId is read if playerId is absent; a playerId that is present but not text blocks that
  // fallback. An unknown player is added with one entry, and b goes from 0 to 1.
  const Case cases[] = {
      {"Increment", kDdPhaseBuyback, {{"playerId", "a"}}, {{"a", 3}, {"b", 0}}, {"c"}},
      {"ZeroGoesToOne", kDdPhaseBuyback, {{"userId", "b"}}, {{"a", 2}, {"b", 1}}, out},
      {"Add", kDdPhaseBuyback, {{"playerId", "c"}}, {{"a", 2}, {"b", 0}, {"c", 1}}, {"a", "a"}},
      {"PlayerIdFirst", kDdPhaseBuyback, {{"userId", "a"}, {"playerId", "c"}}, {{"a", 2}, {"b", 0}, {"c", 1}},
       {"a", "a"}},
      {"NonTextPlayerIdDoesNotFallBack", kDdPhaseBuyback, {{"playerId", 7}, {"userId", "a"}}, start, out},
      {"EmptyId", kDdPhaseBuyback, {{"playerId", ""}}, start, out},
      {"OutsideBuyback", kDdPhaseDrop, {{"playerId", "a"}}, start, out},
  };
  for (const Case& c : cases) {
    DiscDropMatch& m = put_match(c.phase);
    // Reset for each case, since the match keeps the changes made by the one before.
    m.entries = start;
    m.eliminated_this_round = out;
    host.send(on_disc_drop_respawn, "discDrop:respawn", c.payload);
    EXPECT_EQ(match().entries, c.entries) << c.name;
    EXPECT_EQ(match().eliminated_this_round, c.eliminated) << c.name;
    // The relay goes out even when the match refuses the respawn, and below even when there is no
    // match.
    EXPECT_EQ(host.pages().take(), (std::vector<PageEmit>{{kOthers, "discDrop:respawn", c.payload}})) << c.name;
  }
  host.send(on_disc_drop_respawn, "discDrop:respawn", {{"playerId", "a"}}, "nobody");
  EXPECT_EQ(host.pages().take().size(), 1u);
}

TEST_F(DiscDropPages, InstantWinEndsTheMatchWithTheWinnerAsOnlySurvivor) {
  struct Case {
    Json payload;
    Json survivors;
    Json winner_id;
  };
  // userId names the winner and uniqueId is used if it is absent, but a userId that is not text
  // leaves no winner. Braces around one string build an array, so the survivors are ["u1"] while
  // the winner is plain "u1".
  const Case cases[] = {
      {{{"winner", {{"userId", "u1"}, {"uniqueId", "x"}}}}, {"u1"}, "u1"},
      {{{"winner", {{"uniqueId", "x"}}}}, {"x"}, "x"},
      {{{"winner", {{"userId", 5}, {"uniqueId", "x"}}}}, Json::array(), nullptr},
      {Json::object(), Json::array(), nullptr},
  };
  for (const Case& c : cases) {
    DiscDropMatch& m = put_match(kDdPhaseBuyback);
    m.round = 3;
    m.buyback_ends_at = 1;
    host.send(on_disc_drop_instant_win, "discDrop:instantWin", c.payload);
    EXPECT_EQ(match().phase, kDdPhaseCelebration);
    EXPECT_FALSE(match().is_active);
    EXPECT_FALSE(match().buyback_ends_at);
    EXPECT_FALSE(dirty());  // saved at once
  }
  // The same cases again, this time calling the engine function directly with a fixed time of
  // 1000, so that its outputs can be inspected before anything delivers them.
  for (const Case& c : cases) {
    DiscDropMatch& m = put_match(kDdPhaseDrop);
    m.round = 3;
    auto& dd = host.state().disc_drop;
    const std::optional<std::string> winner =
        c.winner_id.is_string() ? std::optional(c.winner_id.get<std::string>()) : std::nullopt;
    DiscDropOutputs outputs = finish_disc_drop_by_instant_win(dd, kToken, winner, 1000);
    ASSERT_EQ(outputs.size(), 1u);
    const auto& emit = std::get<DiscDropOutput::Emit>(outputs[0].item);
    EXPECT_EQ(emit.event, "discDrop:matchEnd");
    EXPECT_EQ(emit.token, kToken);
    // Compared as text, which is stricter than comparing values: 3 and 3.0 are equal as JSON
    // numbers but print differently.
    EXPECT_EQ(emit.payload.dump(), Json({{"round", 3},
                                         {"survivors", c.survivors},
                                         {"winnerId", c.winner_id},
                                         {"finalLeaderboard", Json::array()},
                                         {"isInstantWin", true}})
                                       .dump());
  }
}

// Covers both ways of having nothing to end: a match already over, which must not be saved or
// finished again, and a token with no match, which must yield no outputs.
TEST_F(DiscDropPages, InstantWinWithoutAnActiveMatchDoesNothing) {
  put_match(kDdPhaseCelebration, /*active=*/false);
  host.send(on_disc_drop_instant_win, "discDrop:instantWin", {{"winner", {{"userId", "u1"}}}});
  EXPECT_FALSE(dirty());
  auto& dd = host.state().disc_drop;
  EXPECT_TRUE(finish_disc_drop_by_instant_win(dd, "nobody", "u1", 1000).empty());
}

}  // namespace
}  // namespace cv::overlay::pages::test
