// Spin Royale's handlers and tasks that wait, explored: the spin request
// and its deferred retry, the parked second copy, the player sync, the spin
// report. With the guard in force, two pages of preset "tok": the board "s1"
// and a second copy "s2" of another document.
#include <gtest/gtest.h>

#include "catalogue.h"
#include "explorer.h"
#include "overlay/game_host/control.h"
#include "overlay/game_host/sr_guard.h"

namespace cv::overlay::game::explore {
namespace {

const std::string kSrToken = "tok";

// Guard on, the board and its copy connected, the board's wheel of three taken.
void sr_two_pages(ExploreWorld& world) {
  world.state().spin_royale.guard_on = true;
  world.connect("s1", kSrToken, "board");
  world.connect("s2", kSrToken, "copy");
  world.settle();
  world.run(page_event(world, "s1", "spinRoyale:playerSync", explore_wheel({0, 1, 2}, 1000)), "the board's sync");
}

std::vector<Action> sr_actions() { return interfering_actions(kSrToken, "s2"); }

TEST(ExploreSpinRoyale, ADeferredSpinRequestAndItsRetry) {
  Scenario scenario{"sr-request-retry", sr_two_pages, [](ExploreWorld& world) {
                      // c1 has gone as of a sync the server has not had: deferred, then
                      // forced by the retry.
                      return page_event(world, "s1", "spinRoyale:spinRequest", Json{{"missing", "c1"}, {"syncAt", 2000}});
                    }};
  expect_explored(scenario, sr_actions());
}

TEST(ExploreSpinRoyale, ARejectedSyncWithARequestWaiting) {
  Scenario scenario{"sr-rejected-sync",
                    [](ExploreWorld& world) {
                      sr_two_pages(world);
                      // Held once before: one more finding holds it again.
                      world.state().sr_presets.put<&SrHostPreset::hold_count>(kSrToken, 1u);
                      world.spawn(page_event(world, "s1", "spinRoyale:spinRequest", Json{{"missing", "c1"}, {"syncAt", 2000}}),
                                  "the board's request");
                      world.drain();
                    },
                    [](ExploreWorld& world) {
                      // The sync the request waited for, c1 gone; but c0 lost coins.
                      Json wheel = explore_wheel({0, 2}, 2000);
                      wheel["players"][0]["coins"] = 5;
                      return page_event(world, "s1", "spinRoyale:playerSync", std::move(wheel));
                    }};
  expect_explored(scenario, sr_actions());
}

TEST(ExploreSpinRoyale, AParkedSecondCopy) {
  Scenario scenario{"sr-parked-copy",
                    [](ExploreWorld& world) {
                      sr_two_pages(world);
                      // The copy's last sync shows three players.
                      world.run(page_event(world, "s2", "spinRoyale:playerSync", explore_wheel({0, 1, 2}, 900, "k")),
                                "the copy's sync");
                    },
                    [](ExploreWorld& world) {
                      // It spins four: parked, then forced by its re-check.
                      return page_event(world, "s2", "spinRoyale:spinRequest", Json{{"players", 4u}});
                    }};
  expect_explored(scenario, sr_actions());
}


TEST(ExploreSpinRoyale, ARefusedRequestWithACopyParked) {
  Scenario scenario{"sr-refused-request",
                    [](ExploreWorld& world) {
                      sr_two_pages(world);
                      world.state().sr_presets.put<&SrHostPreset::hold_count>(kSrToken, 1u);
                      // The copy's request is parked: its sync shows three, it spins four.
                      world.run(page_event(world, "s2", "spinRoyale:playerSync", explore_wheel({0, 1, 2}, 900, "k")),
                                "the copy's sync");
                      world.spawn(page_event(world, "s2", "spinRoyale:spinRequest", Json{{"players", 4u}}),
                                  "the copy's request");
                      world.drain();
                    },
                    [](ExploreWorld& world) {
                      // c1 is still on the server's wheel, as new as the page's: refused,
                      // the verdict holds the preset, then the parked copy is looked at.
                      return page_event(world, "s1", "spinRoyale:spinRequest", Json{{"missing", "c1"}, {"syncAt", 1000}});
                    }};
  expect_explored(scenario, sr_actions());
}

TEST(ExploreSpinRoyale, ASpinReportWithoutAPick) {
  Scenario scenario{"sr-spin-report", sr_two_pages, [](ExploreWorld& world) {
                      // Taken with a stand-down, drained to the host, relayed to the previews.
                      return page_event(world, "s1", "spinRoyale:spin", Json{{"winnerId", "u1"}});
                    }};
  expect_explored(scenario, sr_actions());
}

TEST(ExploreSpinRoyale, TheHostStartsAMatchOfAHeldPreset) {
  Scenario scenario{"sr-host-start",
                    [](ExploreWorld& world) {
                      sr_two_pages(world);
                      world.run(sr_guard_reject(world.state(), kSrToken, "spinRoyale:spin", "pick_spared: u9 vs u1", 1),
                                "the hold");
                    },
                    [](ExploreWorld& world) -> asio::awaitable<void> {
                      // Lifts the hold, tells the pages, then runs the match's outputs.
                      cmd::GameControl start{"spinRoyale", "startMatch", kSrToken,
                                             Json{{"settings", {{"countdownSeconds", 90}, {"minParticipants", 2}}}}};
                      co_await handle_game_control(world.state(), std::move(start));
                    }};
  expect_explored(scenario, sr_actions());
}

}  // namespace
}  // namespace cv::overlay::game::explore
