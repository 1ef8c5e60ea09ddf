// Spin Royale page events with the guard in force: spin requests that wait
// for the page's newer sync, refusals handed to the verdict, a pick shown
// again within its 30 s, spin reports that differ from the pick, player syncs
// of a held preset or judged against, and the second copy of a board.
#include <gtest/gtest.h>

#include <functional>

#include "../../games/temp_state_dir.h"
#include "common/clock.h"
#include "games/spin_royale/spin_royale.h"
#include "overlay/game_host/commands/control.h"
#include "overlay/game_host/spin_royale/sr_guard.h"
#include "overlay/pages/spin_royale/frame.h"
#include "overlay/pages/spin_royale/second_copy.h"
#include "overlay/pages/spin_royale/spin_requests.h"
#include "page_fixture.h"
#include "../../games/sr_preset_access.h"

namespace cv::overlay::pages::test {

using namespace cv::sr_test;
namespace {

namespace asio = boost::asio;

const std::string kBoard = "s1";
const std::string kCopy = "s2";
// A wheel of one cell per user, the cell ids made of `prefix` and the user's number.
Json wheel(std::vector<int> users, double timestamp, std::string prefix = "c") {
  Json list = Json::array();
  for (int u : users) {
    list.push_back({{"id", prefix + std::to_string(u)}, {"userId", "u" + std::to_string(u)},
                    {"name", "n" + std::to_string(u)}, {"coins", 10}});
  }
  return {{"players", list}, {"timestamp", timestamp}, {"gameState", Json::object()}};
}

std::vector<PageEmit> controls(const std::vector<PageEmit>& emits) {
  std::vector<PageEmit> out;
  for (const PageEmit& e : emits) {
    if (e.event == "overlay:control") out.push_back(e);
  }
  return out;
}

// A host with the guard in force and two pages of preset "tok", each the
// wheel of its own document; the board's page holds the picks.
class GuardHost {
 public:
  GuardHost() {
    host.state().spin_royale.guard_on = true;
    {
      auto& keys = host.state().sr_socket_keys;
      keys.insert_or_assign(kBoard, game::SrSocketKey{"tok", "d:board"});
      keys.insert_or_assign(kCopy, game::SrSocketKey{"tok", "d:copy"});
    }
    host.state().sr_presets.put<&game::SrHostPreset::pick_holder>(
        "tok", game::SrPickHolder{"d:board", kBoard, std::nullopt});
  }

  State& state() { return host.state(); }
  SpinRoyaleState* sr() { return &host.state().spin_royale; }

  static PageEvent event(const std::string& socket, std::string name, Json payload,
                         std::shared_ptr<std::atomic<bool>> gone = nullptr) {
    return PageEvent{"tok", socket, false, std::move(name), std::move(payload), std::move(gone)};
  }
  // Runs one event of the board's page and whatever it started; the emits to pages.
  std::vector<PageEmit> send(PageHandler handler, std::string name, Json payload, const std::string& socket = kBoard) {
    host.run(routed(state(), handler, event(socket, std::move(name), std::move(payload))));
    return host.pages().take();
  }
  std::vector<PageEmit> sync(Json doc) { return send(on_sr_player_sync, "spinRoyale:playerSync", std::move(doc)); }
  std::vector<PageEmit> request(Json payload) {
    return send(on_sr_spin_request, "spinRoyale:spinRequest", std::move(payload));
  }
  std::vector<PageEmit> report(Json payload) { return send(on_sr_spin, "spinRoyale:spin", std::move(payload)); }

  std::vector<std::string> tamper_codes() {
    std::vector<std::string> out;
    for (const HostEvent& e : host.host_events()) {
      if (e.channel == "overlay-tamper") out.push_back(e.data.value("code", ""));
    }
    return out;
  }
  // Stand-downs since the last call: those a drain reported, then those
  // still queued (taken off the queue here).
  std::vector<std::string> standdowns() {
    std::vector<std::string> out;
    for (const HostEvent& e : host.host_events()) {
      if (e.channel == "sr-guard-standdown") out.push_back(e.data.value("reason", ""));
    }
    for (auto& [token, reason] : std::exchange(sr()->absorbed_findings, {})) out.push_back(reason);
    return out;
  }
  // The copy's spin request, as the board claim hands it on.
  std::vector<PageEmit> copy_request(std::optional<std::uint64_t> players, bool forced = false,
                                     std::shared_ptr<std::atomic<bool>> gone = nullptr) {
    host.run([&]() -> asio::awaitable<void> {
      second_copy_check(state(), SrPage{kCopy, gone}, "tok", copy_players_reported(players), now_ms(), forced);
      co_return;
    }());
    return host.pages().take();
  }
  void copy_syncs(Json doc) { state().sr_sync_reports.insert_or_assign(kCopy, std::move(doc)); }
  std::vector<std::string> history_reasons() {
    std::vector<std::string> out;
    auto s = sr();
    if (const SrPreset* preset = sr_find_preset(*s, "tok")) {
      for (const auto& entry : preset->history) out.push_back(entry.reason);
    }
    return out;
  }

  testing_support::TempStateDir store;
  PageFixture host;
};

class SrGuardPages : public ::testing::Test, public GuardHost {};

TEST(SrGuardRequests, NewerThanTheSyncWaitsForItOrTheRetry) {
  struct Case {
    const char* name;
    bool newer_sync_arrives;
  };
  for (const Case c : {Case{"answered by the page's next sync", true}, Case{"forced by the retry", false}}) {
    GuardHost h;
    h.sync(wheel({0, 1, 2}, 1000));
    // The page says c1 has gone, as of a sync the server has not had yet.
    std::vector<PageEmit> before_sync;
    std::vector<PageEmit> after_sync;
    h.host.run([&](State& s) -> asio::awaitable<void> {
      PageEvent ask = GuardHost::event(kBoard, "spinRoyale:spinRequest", {{"missing", "c1"}, {"syncAt", 2000}});
      PageEvent newer = GuardHost::event(kBoard, "spinRoyale:playerSync", wheel({0, 2}, 2000));
      co_await routed(s, on_sr_spin_request, std::move(ask));
      before_sync = h.host.pages().take();
      if (c.newer_sync_arrives) {
        co_await routed(s, on_sr_player_sync, std::move(newer));
        after_sync = h.host.pages().take();
      }
    }(h.state()));
    // run() returns once the retry task has run too.
    const std::vector<PageEmit> later = h.host.pages().take();
    EXPECT_TRUE(controls(before_sync).empty()) << c.name;
    // One answer either way: the retry finds an answered request gone.
    const std::vector<PageEmit> answers = controls(c.newer_sync_arrives ? after_sync : later);
    ASSERT_EQ(answers.size(), 1u) << c.name;
    EXPECT_TRUE(controls(c.newer_sync_arrives ? later : after_sync).empty()) << c.name;
    EXPECT_EQ(answers[0].target, "socket:s1");
    EXPECT_EQ(answers[0].payload["serverPicks"], true) << c.name;
    EXPECT_NE(answers[0].payload["winnerSliceId"], "c1") << c.name;
    EXPECT_FALSE(get(*h.sr(), "tok", &SrPreset::guard).awaiting_newer_sync) << c.name;
  }
}

TEST_F(SrGuardPages, RefusedRequestGoesToTheVerdict) {
  sync(wheel({0, 1, 2}, 1000));
  // c1 is still on the server's wheel, which is as new as the page's.
  EXPECT_TRUE(controls(request({{"missing", "c1"}, {"syncAt", 1000}})).empty());
  EXPECT_EQ(get(*sr(), "tok", &SrPreset::guard).rejection, sr_codes::sr_missing_slot_rejection("c1"));
  EXPECT_EQ(tamper_codes(), std::vector<std::string>{"picks_ignored"});
}

TEST_F(SrGuardPages, ShownPickIsSentAgainWithin30s) {
  sync(wheel({0, 1, 2}, 1000));
  std::vector<PageEmit> first = controls(request(Json::object()));
  ASSERT_EQ(first.size(), 1u);
  const Json picked = first[0].payload;
  ASSERT_EQ(picked["serverPicks"], true);
  report({{"winnerId", picked["winnerUserId"]}, {"winnerSliceId", picked["winnerSliceId"]}});
  ASSERT_TRUE(get(*sr(), "tok", &SrPreset::guard).pick->result_seen);

  // Asked again while its result shows: the same pick.
  std::vector<PageEmit> again = controls(request(Json::object()));
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].payload["winnerSliceId"], picked["winnerSliceId"]);
  EXPECT_TRUE(get(*sr(), "tok", &SrPreset::guard).pick->result_seen);

  // 30 s after the result: a fresh draw, not yet shown.
  get(*sr(), "tok", &SrPreset::guard).result_reported_at -= 30'001;
  ASSERT_EQ(controls(request(Json::object())).size(), 1u);
  EXPECT_FALSE(get(*sr(), "tok", &SrPreset::guard).pick->result_seen);
}

TEST(SrGuardReports, SpinReportsAgainstThePick) {
  struct Case {
    const char* name;
    std::function<void(SrGuardRecord&, std::uint64_t now)> setup;
    Json report;
    bool taken;  // relayed and in the history
    std::optional<std::string> standdown;
    std::optional<std::string> rejection;
    std::pair<std::string, std::string> pick_after;  // landed user and cell
  };
  auto pick_on = [](std::string user, std::string slot) {
    Pick p;
    p.landed_user = std::move(user);
    p.landed_slot = std::move(slot);
    return p;
  };
  // The board asked 100 ms before the answer, which went out at `at`.
  auto answered = [](std::uint64_t at) { return SrSentTo{kBoard, "c1", at - 100, at, false}; };
  const Case cases[] = {
      {"no pick out", [](SrGuardRecord&, std::uint64_t) {}, {{"winnerId", "u1"}}, true, "spin_unpicked: u1", {},
       {"u1", "c1"}},
      {"the pick's cell under another name", [&](SrGuardRecord& r, std::uint64_t) { r.pick = pick_on("u1", "c1"); },
       {{"winnerId", "u2"}, {"winnerSliceId", "c1"}}, true, {}, {}, {"u1", "c1"}},
      {"another cell, the pick not answered in time",
       [&](SrGuardRecord& r, std::uint64_t now) {
         r.pick = pick_on("u1", "c1");
         r.sent_to = SrSentTo{kBoard, "c1", now - 5'000, now - 2'500, false};
       },
       {{"winnerId", "u2"}}, true, "spin_mismatch: u2 vs u1", {}, {"u2", "c2"}},
      {"another cell after a prompt answer",
       [&](SrGuardRecord& r, std::uint64_t now) {
         r.pick = pick_on("u1", "c1");
         r.sent_to = answered(now);
       },
       {{"winnerId", "u2"}}, false, {}, "pick_ignored: u2 vs u1 (landed_kept c1)", {"u2", "c2"}},
      {"a prompt answer contradicted a second time in the round",
       [&](SrGuardRecord& r, std::uint64_t now) {
         r.pick = pick_on("u1", "c1");
         r.sent_to = answered(now);
         r.stale_reports = 1;
       },
       {{"winnerId", "u2"}, {"winnerSliceId", "c2"}}, false, {}, "picks_ignored: u2 vs u1 (landed_kept c1)",
       {"u2", "c2"}},
      {"the same winner's pick overridden again",
       [&](SrGuardRecord& r, std::uint64_t now) {
         r.pick = pick_on("u1", "c1");
         r.sent_to = answered(now);
         r.mismatch_reporters = {"u1"};
       },
       {{"winnerId", "u2"}}, false, {}, "pick_spared: u2 vs u1 (landed_kept c1)", {"u2", "c2"}},
      {"a late report of a prompt answer",
       [&](SrGuardRecord& r, std::uint64_t now) {
         r.pick = pick_on("u1", "c1");
         r.sent_to = answered(now - 10'000);
       },
       {{"winnerId", "u2"}}, false, {}, "pick_ignored: u2 vs u1 (legacy c1)", {"u2", "c2"}},
      {"a spin in a round whose request was refused",
       [&](SrGuardRecord& r, std::uint64_t) { r.rejection = "picks_ignored: c1"; },
       {{"winnerId", " u2 "}, {"extraCutSliceIds", {"c0", "zz"}}}, false, {}, "picks_ignored: c1", {"u2", "c2"}},
  };
  for (const Case& c : cases) {
    GuardHost h;
    {
      auto s = h.sr();
      slot(*s, "tok", &SrPreset::player_sync) = wheel({0, 1, 2}, 1000);
      slot(*s, "tok", &SrPreset::tracked) = true;
      c.setup(slot(*s, "tok", &SrPreset::guard), now_ms());
    }
    std::vector<PageEmit> sent = h.report(c.report);
    // A spared pick holds the preset at once: that pause is the verdict's, tested with it.
    std::erase_if(sent, [](const PageEmit& e) { return e.event == "spinRoyale:paused"; });
    const std::vector<PageEmit> relayed = {{kPreviews, "spinRoyale:spin", c.report}};
    EXPECT_EQ(sent, c.taken ? relayed : std::vector<PageEmit>{}) << c.name;
    EXPECT_EQ(h.history_reasons().size(), c.taken ? 1u : 0u) << c.name;
    auto s = h.sr();
    const SrGuardRecord& r = get(*s, "tok", &SrPreset::guard);
    EXPECT_EQ(r.absorbed_finding, c.standdown) << c.name;
    EXPECT_EQ(r.rejection, c.rejection) << c.name;
    // The page's result is the pick now, seen.
    ASSERT_TRUE(r.pick) << c.name;
    EXPECT_EQ(std::make_pair(r.pick->landed_user, r.pick->landed_slot), c.pick_after) << c.name;
    EXPECT_TRUE(r.pick->result_seen) << c.name;
    EXPECT_NE(r.result_reported_at, 0u) << c.name;
    EXPECT_FALSE(r.sent_to) << c.name;
  }
}

TEST(SrGuardReports, ReportsWithoutThePickAreDrainedAsStandDowns) {
  GuardHost h;
  h.sync(wheel({0, 1, 2}, 1000));
  h.report({{"winnerId", "u1"}, {"extraCutSliceIds", {"c2"}}});
  {
    const SrGuardRecord& r = get(*h.sr(), "tok", &SrPreset::guard);
    ASSERT_EQ(r.pick->extras.size(), 1u);
    EXPECT_EQ(r.pick->extras[0], (std::pair<std::string, std::string>{"u2", "c2"}));
  }
  // What the drain took is reported under the report's own name.
  const bool drained = h.sr()->absorbed_findings.empty();
  if (drained) {
    std::vector<Json> standdowns;
    for (const HostEvent& e : h.host.host_events()) {
      if (e.channel == "sr-guard-standdown") standdowns.push_back(e.data);
    }
    ASSERT_EQ(standdowns.size(), 1u);
    EXPECT_EQ(standdowns[0]["event"], "spinRoyale:spin");
    EXPECT_EQ(standdowns[0]["code"], "spin_unpicked");
  } else {
    EXPECT_EQ(h.sr()->absorbed_findings,
              (std::vector<std::pair<std::string, std::string>>{{"tok", "spin_unpicked: u1"}}));
  }
}

TEST(SrSecondCopy, ParkedUntilItsSyncShowsTheWheel) {
  enum class Then { CopySyncs, BoardAsks, NothingComes };
  struct Case {
    const char* name;
    Then then;
  };
  const Case cases[] = {{"re-checked by the copy's next sync report", Then::CopySyncs},
                        {"re-checked by the board's next request", Then::BoardAsks},
                        {"forced once parked 1.5 s", Then::NothingComes}};
  for (const Case& c : cases) {
    GuardHost h;
    h.sync(wheel({0, 1, 2, 3}, 1000));
    const std::vector<PageEmit> board = controls(h.request(Json::object()));
    ASSERT_EQ(board.size(), 1u) << c.name;
    const std::string winner = board[0].payload["winnerUserId"];
    // The copy spins four players while its last sync shows three.
    h.copy_syncs(wheel({0, 1, 2}, 900, "k"));
    std::vector<PageEmit> parked;
    std::vector<PageEmit> rechecked;
    h.host.run([&](State& s) -> asio::awaitable<void> {
      second_copy_check(s, SrPage{kCopy, nullptr}, "tok", copy_players_reported(4), now_ms(), false);
      parked = h.host.pages().take();
      EXPECT_TRUE(s.sr_board_copies.contains(kCopy)) << c.name;
      if (c.then != Then::NothingComes) h.copy_syncs(wheel({0, 1, 2, 3}, 1100, "k"));
      if (c.then == Then::CopySyncs) {
        second_copy_check(s, SrPage{kCopy, nullptr}, "tok", kCopyPlayersParked, now_ms(), false);
      }
      if (c.then == Then::BoardAsks) {
        PageEvent ask = GuardHost::event(kBoard, "spinRoyale:spinRequest", Json::object());
        co_await routed(s, on_sr_spin_request, std::move(ask));
      }
      rechecked = controls(h.host.pages().take());
      std::erase_if(rechecked, [](const PageEmit& e) { return e.target != "socket:s2"; });
    }(h.state()));
    const std::vector<PageEmit> later = controls(h.host.pages().take());
    EXPECT_TRUE(parked.empty()) << c.name;
    EXPECT_FALSE(h.state().sr_board_copies.contains(kCopy)) << c.name;
    const std::vector<PageEmit>& answers = c.then == Then::NothingComes ? later : rechecked;
    ASSERT_EQ(answers.size(), 1u) << c.name;
    EXPECT_EQ(answers[0].target, "socket:s2") << c.name;
    if (c.then == Then::NothingComes) {
      // Its three-player wheel is none the server drew on: it rolls its own.
      EXPECT_EQ(h.standdowns(), std::vector<std::string>{"copies_differ: a second copy shows a round the board "
                                                         "does not (3 viewers, 3 cells); it rolls its own"});
      EXPECT_EQ(answers[0].payload["winnerSliceId"].get<std::string>().front(), 'k') << c.name;
    } else {
      // The board's pick, laid onto the copy's own cells.
      EXPECT_TRUE(later.empty()) << c.name;
      EXPECT_EQ(answers[0].payload["winnerUserId"], winner) << c.name;
      EXPECT_EQ(answers[0].payload["winnerSliceId"], "k" + winner.substr(1)) << c.name;
    }
  }
}

TEST(SrSecondCopy, CopyOfAnEarlierWheelGetsAPickDrawnOnIt) {
  GuardHost h;
  h.sync(wheel({0, 1, 2, 3}, 1000));
  // Two elimination results the board has not synced since: c3, then c2 went.
  {
    auto s = h.sr();
    for (const char* cell : {"c3", "c2"}) {
      Pick p;
      p.landed_user = std::string("u") + cell[1];
      p.landed_slot = cell;
      p.elimination = true;
      sr_log_issued_pick(*s, "tok", {{std::string("x") + cell, 1}}, p, true);
    }
  }
  h.copy_syncs(wheel({0, 1}, 1000, "k"));
  const std::vector<PageEmit> answer = controls(h.copy_request(2));
  ASSERT_EQ(answer.size(), 1u);
  const std::string winner = answer[0].payload["winnerUserId"];
  EXPECT_TRUE(winner == "u0" || winner == "u1") << winner;
  EXPECT_EQ(answer[0].payload["winnerSliceId"], "k" + winner.substr(1));
  // Logged for that wheel, so a later copy showing it gets the same.
  const SrSliceCounts two = {{"u0", 1}, {"u1", 1}};
  {
    auto s = h.sr();
    const PickLogRecord& logged = get(*s, "tok", &SrPreset::pick_log).back();
    EXPECT_EQ(logged.slice_counts, two);
    EXPECT_FALSE(logged.served);
  }
  h.copy_syncs(wheel({0, 1}, 1000, "m"));
  const std::vector<PageEmit> again = controls(h.copy_request(2));
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].payload["winnerSliceId"], "m" + winner.substr(1));
  EXPECT_TRUE(h.standdowns().empty());
}

TEST(SrSecondCopy, PastSevenCopyPicksCopiesRollTheirOwnWithOneNoticePer5s) {
  GuardHost h;
  h.sync(wheel({0, 1, 2}, 1000));
  {
    auto s = h.sr();
    for (int i = 0; i < 8; ++i) {
      Pick p;
      p.landed_user = "u0";
      p.landed_slot = "c0";
      sr_log_issued_pick(*s, "tok", {{"other" + std::to_string(i), 1}}, p, false);
    }
  }
  // The copy shows the server's wheel, but no pick was drawn for it.
  h.copy_syncs(wheel({0, 1, 2}, 1000, "k"));
  for (int i = 0; i < 2; ++i) {
    const std::vector<PageEmit> answer = controls(h.copy_request(3));
    ASSERT_EQ(answer.size(), 1u);
    EXPECT_EQ(answer[0].payload["winnerSliceId"].get<std::string>().front(), 'k');
  }
  EXPECT_EQ(h.standdowns().size(), 1u);
  EXPECT_EQ(get(*h.sr(), "tok", &SrPreset::pick_log).size(), 8u);  // the copy's own draws are not logged

  h.state().notice_keys.at("sr-copy-rolls:tok") -= kCopyNoticeEveryMs;
  controls(h.copy_request(3));
  EXPECT_EQ(h.standdowns().size(), 1u);
}

TEST(SrSecondCopy, PlainAnswersAndGoneCopies) {
  struct Case {
    const char* name;
    bool guard_on;
    bool copy_synced;
    bool gone;
    std::optional<std::uint64_t> players;
    std::size_t answers;
  };
  const Case cases[] = {
      {"a copy that never synced spins freely", true, false, false, 3, 1},
      {"with the guard off every copy spins freely", false, true, false, std::nullopt, 1},
      {"a gone copy is neither answered nor parked", true, true, true, 9, 0},
  };
  for (const Case& c : cases) {
    GuardHost h;
    h.sync(wheel({0, 1, 2}, 1000));
    h.sr()->guard_on = c.guard_on;
    if (c.copy_synced) h.copy_syncs(wheel({0, 1}, 1000, "k"));
    const std::vector<PageEmit> answer =
        controls(h.copy_request(c.players, false, std::make_shared<std::atomic<bool>>(c.gone)));
    // A gone socket's emits are dropped by the page io, so only its parking shows here.
    if (!c.gone) {
      ASSERT_EQ(answer.size(), c.answers) << c.name;
      EXPECT_EQ(answer[0].payload.size(), 4u) << c.name;
    }
    EXPECT_TRUE(h.state().sr_board_copies.empty()) << c.name;
  }
}

TEST(SrGuardSyncs, HeldPresetKeepsOnlyANewerSyncPending) {
  struct Case {
    const char* name;
    double timestamp;
    bool pending;
  };
  for (const Case& c : {Case{"older", 999, false}, Case{"as new", 1000, true}, Case{"newer", 1001, true}}) {
    GuardHost h;
    h.sync(wheel({0, 1}, 1000));
    h.state().sr_presets.put<&game::SrHostPreset::held_at>("tok", 0);
    EXPECT_TRUE(h.sync(wheel({0, 1}, c.timestamp)).empty()) << c.name;
    auto s = h.sr();
    // The board's accepted sync was pending already.
    EXPECT_EQ(get(*s, "tok", &SrPreset::pending_sync)["timestamp"], c.pending ? c.timestamp : 1000) << c.name;
    EXPECT_EQ(get(*s, "tok", &SrPreset::player_sync)["timestamp"], 1000) << c.name;
  }
}

TEST(SrGuardSyncs, RejectedSyncIsNeitherKeptNorShown) {
  GuardHost h;
  h.sync(wheel({0, 1}, 1000));
  Pick pick;
  pick.landed_user = "u0";
  pick.landed_slot = "c0";
  get(*h.sr(), "tok", &SrPreset::guard).pick = pick;
  // u7 was never seen entering.
  EXPECT_TRUE(h.sync(wheel({0, 1, 7}, 1100)).empty());
  {
    auto s = h.sr();
    EXPECT_EQ(get(*s, "tok", &SrPreset::player_sync)["timestamp"], 1000);
    // The board's page keeps it as the newest it sent, and its pick goes.
    EXPECT_EQ(get(*s, "tok", &SrPreset::pending_sync)["timestamp"], 1100);
    EXPECT_FALSE(get(*s, "tok", &SrPreset::guard).pick);
  }
  EXPECT_EQ(h.tamper_codes(), std::vector<std::string>{"unadmitted"});
}

TEST(SrGuardSyncs, RefusedPageSyncIsItsReportForTheCopyCheck) {
  GuardHost h;
  // The board's page holds the picks: the copy's claim is refused.
  ASSERT_EQ(game::sr_claim_board(h.state(), "tok", kCopy), game::BoardClaim::Refused);
  h.sync(wheel({0, 1, 2}, 1000));
  controls(h.request(Json::object()));
  const Json copy = wheel({0, 1, 2}, 1000, "k");
  EXPECT_TRUE(h.send(on_sr_player_sync, "spinRoyale:playerSync", copy, kCopy).empty());
  EXPECT_EQ(h.state().sr_sync_reports.at(kCopy), copy);
  EXPECT_EQ(get(*h.sr(), "tok", &SrPreset::player_sync)["players"][0]["id"], "c0");
  // Its request is a second copy's: the board's pick on its own cells.
  const std::vector<PageEmit> answer =
      controls(h.send(on_sr_spin_request, "spinRoyale:spinRequest", {{"players", 3}}, kCopy));
  ASSERT_EQ(answer.size(), 1u);
  EXPECT_EQ(answer[0].payload["winnerSliceId"].get<std::string>().front(), 'k');
  // A gone page's report is not kept.
  h.state().sr_sync_reports.clear();
  h.host.run(routed(h.state(), on_sr_player_sync, GuardHost::event(kCopy, "spinRoyale:playerSync", copy,
                                                           std::make_shared<std::atomic<bool>>(true))));
  EXPECT_TRUE(h.state().sr_sync_reports.empty());
}

TEST(SrGuardSyncs, InventedPresetsKeepTheGuardsStateBounded) {
  GuardHost h;
  int flooded = 0;
  h.host.run(
      [](GuardHost& g, int& done) -> asio::awaitable<void> {
        for (int i = 0; i < 600; ++i) {
          // The host reads what the flood tells it, so no send waits for room.
          g.host.host_messages();
          const std::string token = "fake" + std::to_string(i);
          // The board's page of each invented preset, as its connect registered it.
          g.state().sr_socket_keys.insert_or_assign(kBoard, game::SrSocketKey{token, "d:board"});
          PageEvent sync = GuardHost::event(kBoard, "spinRoyale:playerSync", wheel({0, 1}, 1000));
          PageEvent ask = GuardHost::event(kBoard, "spinRoyale:spinRequest", Json::object());
          PageEvent spun = GuardHost::event(kBoard, "spinRoyale:spin", Json{{"winnerId", "u1"}});
          for (PageEvent* e : {&sync, &ask, &spun}) e->token = token;
          co_await routed(g.state(), on_sr_player_sync, std::move(sync));
          co_await routed(g.state(), on_sr_spin_request, std::move(ask));
          co_await routed(g.state(), on_sr_spin, std::move(spun));
          ++done;
        }
      }(h, flooded),
      std::chrono::minutes(1));
  ASSERT_EQ(flooded, 600);
  auto s = h.sr();
  EXPECT_GT(count_of(*s, &SrPreset::guard), 100u);  // the events did reach the guard
  for (std::size_t size : {count_of(*s, &SrPreset::guard), count_of(*s, &SrPreset::sync_count),
                           count_of(*s, &SrPreset::sync_peer), count_of(*s, &SrPreset::pick_log),
                           count_of(*s, &SrPreset::pending_sync), count_of(*s, &SrPreset::player_sync),
                           s->presets.size()}) {
    EXPECT_LE(size, kSrMaxPagePresets + 1);
  }
}

// A preset the host reset has no match, but it stays the host's: syncs on
// invented presets never push out its guard record or its saved history.
TEST(SrGuardSyncs, AFloodOfInventedPresetsKeepsAResetPresetsRecords) {
  GuardHost h;
  h.sync(wheel({0, 1}, 1000));
  h.host.run(game::handle_game_control(h.state(), cmd::GameControl{"spinRoyale", "reset", "tok", Json::object()}));
  ASSERT_FALSE(has(*h.sr(), "tok", &SrPreset::match));
  ASSERT_TRUE(has(*h.sr(), "tok", &SrPreset::history));
  const std::vector<SrHistoryEntry> history = get(*h.sr(), "tok", &SrPreset::history);
  h.host.run(
      [](GuardHost& g) -> asio::awaitable<void> {
        for (std::size_t i = 0; i < kSrMaxPagePresets + 4; ++i) {
          const std::string token = "fake" + std::to_string(i);
          g.state().sr_socket_keys.insert_or_assign(kBoard, game::SrSocketKey{token, "d:board"});
          PageEvent sync = GuardHost::event(kBoard, "spinRoyale:playerSync", wheel({0, 1}, 1000));
          sync.token = token;
          co_await routed(g.state(), on_sr_player_sync, std::move(sync));
        }
      }(h),
      std::chrono::minutes(1));
  auto s = h.sr();
  EXPECT_LE(count_of(*s, &SrPreset::guard), kSrMaxPagePresets + 1);
  EXPECT_TRUE(has(*s, "tok", &SrPreset::guard));
  ASSERT_TRUE(has(*s, "tok", &SrPreset::history));
  EXPECT_EQ(get(*s, "tok", &SrPreset::history).size(), history.size());
  EXPECT_EQ(get(*s, "tok", &SrPreset::history).front().id, history.front().id);
}

}  // namespace
}  // namespace cv::overlay::pages::test
