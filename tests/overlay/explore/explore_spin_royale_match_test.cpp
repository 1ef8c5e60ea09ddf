// Spin Royale's page reports explored: round ends, instant wins, match ends,
// the restore result, the page's status and the reports relayed to the
// previews, sent by the board "s1" of preset "tok" (sr_pages.h). A report
// the guard refuses goes to its verdict, which may hold the preset while the
// handler still has sends to make.
#include <gtest/gtest.h>

#include "catalogue.h"
#include "explorer.h"
#include "overlay/game_host/spin_royale/sr_guard.h"
#include "sr_pages.h"

namespace cv::overlay::game::explore {
namespace {

struct SrReportCase {
  const char* scenario;
  const char* event;
  Json payload;
  // Held once before, and a counted finding noted since: any further
  // finding that cuts off holds the preset again.
  bool held_before = false;
  // A spin request of the board refused earlier in the round (the slice it
  // called missing still listed).
  bool refused_before = false;
};

Scenario sr_report_scenario(const SrReportCase& c) {
  return Scenario{c.scenario,
                  [held = c.held_before, refused = c.refused_before](ExploreWorld& world) {
                    sr_two_pages(world);
                    if (refused) {
                      world.run(page_event(world, "s1", "spinRoyale:spinRequest", Json{{"missing", "c1"}, {"syncAt", 1000}}),
                                "a refused request");
                    }
                    if (held) {
                      world.run(sr_guard_reject(world.state(), kSrToken, "spinRoyale:playerSync", "relabel: c0", 1),
                                "a counted finding");
                      world.state().sr_presets.put<&SrHostPreset::hold_count>(kSrToken, 1u);
                    }
                    // A restore put back from the history, which the page reports on.
                    SrRestoreRecord restore;
                    restore.user_ids = {"u0", "u1"};
                    restore.history_id = "h1";
                    sr_preset(world.state().spin_royale, kSrToken).restore_record = restore;
                  },
                  [c](ExploreWorld& world) {
                    return page_event(world, "s1", std::string(c.event), c.payload);
                  }};
}

TEST(ExploreSpinRoyaleReports, ReportsThatWait) {
  const SrReportCase cases[] = {
      // No pick on record: taken with a stand-down, relayed to the previews and the host.
      {"sr-round-ended", "spinRoyale:roundEnded", Json{{"winner", {{"userId", "u1"}}}}},
      // Not the one viewer the wheel leaves: to the verdict, which holds.
      {"sr-round-ended-refused", "spinRoyale:roundEnded",
       Json{{"winner", {{"userId", "u9"}}}, {"isFinalWinner", true}}, true},
      // No live gift backs it.
      {"sr-instant-win-refused", "spinRoyale:instantWin", Json{{"winner", {{"userId", "u1"}}}}, true},
      // User name and user id disagree.
      {"sr-match-end-refused", "spinRoyale:matchEnd", Json{{"winnerUserId", "u9"}, {"winnerUsername", "u1"}}, true},
      // Another result than the pick, after a refused request: to the verdict, which holds.
      {"sr-spin-report-refused", "spinRoyale:spin", Json{{"winnerId", "u1"}}, false, true},
      // Relayed to the previews alone.
      {"sr-timer-tick", "spinRoyale:timerTick", Json{{"seconds", 5}}},
      {"sr-character-unlock", "spinRoyale:newCharacterUnlock", Json{{"name", "n1"}}},
      // Passed on to the preset's other pages.
      {"sr-page-status", "overlay:status", Json{{"state", "idle"}}},
      {"sr-sound-effect", "overlay:soundEffect", Json{{"sound", "ding"}}},
      // Answered to the host, whose outbox may be full.
      {"sr-restore-taken", "spinRoyale:restoreResult", Json{{"ok", true}, {"historyId", "h1"}}},
      {"sr-restore-refused", "spinRoyale:restoreResult", Json{{"ok", false}, {"message", "no"}}},
  };
  for (const SrReportCase& c : cases) expect_explored(sr_report_scenario(c), sr_actions());
}

// These never wait, so no other handler can run inside them: a page that
// floods them holds nothing up, and nothing they decide outlives a wait.
TEST(ExploreSpinRoyaleReports, ReportsThatNeverWait) {
  const SrReportCase cases[] = {
      {"sr-participants", "spinRoyale:participants", Json{{"count", 3}}},
      {"sr-page-patched", "spinRoyale:wasPatched", Json{{"f", {"wheel_draw"}}}},
      // Judged on a board the guard never saw judged: a stand-down, to the host alone.
      {"sr-match-end-stand-down", "spinRoyale:matchEnd", Json{{"winnerUserId", "u1"}}},
      {"sr-audio-alert", "overlay:audioAlert", Json{{"sound", "ding"}}},
  };
  for (const SrReportCase& c : cases) {
    const Exploration result = explore(sr_report_scenario(c), sr_actions());
    EXPECT_EQ(result.points, 0u) << c.scenario << " waits at " << (result.labels.empty() ? "" : result.labels[0]);
    for (const std::string& failure : result.failures) ADD_FAILURE() << failure;
  }
}

}  // namespace
}  // namespace cv::overlay::game::explore
