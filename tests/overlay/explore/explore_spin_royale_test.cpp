// Spin Royale's handlers and tasks that wait, explored: the spin request
// and its deferred retry, the parked second copy, the player sync, the spin
// report. With the guard in force, two pages of preset "tok": the board "s1"
// and a second copy "s2" of another document.
#include <gtest/gtest.h>

#include "catalogue.h"
#include "explorer.h"
#include "sr_pages.h"
#include "common/lenient_json.h"
#include "overlay/game_host/command_loop.h"
#include "overlay/game_host/commands/control.h"
#include "overlay/game_host/spin_royale/sr_guard.h"
#include "overlay/game_host/spin_royale/sr_reasons.h"

namespace cv::overlay::game::explore {
namespace {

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

// The board's sync, with its own request waiting for it and the copy's
// request parked. Taken: the sync is shown on the previews, then the parked
// copy is looked at again, the waiting request answered and the entries
// views refreshed, each after a wait (a board of the old picks protocol has
// its idle wheel refreshed or is reloaded on the way). Still listing the
// slice the request called missing: the request goes to the verdict, which
// holds the preset.
TEST(ExploreSpinRoyale, TheBoardsSyncAnswersWhatWaited) {
  struct SyncCase {
    const char* scenario;
    std::vector<int> users;
    bool legacy = false;
    bool held_before = false;
  };
  const SyncCase cases[] = {
      {"sr-awaited-sync", {0, 2}},
      {"sr-legacy-board-sync", {0, 2}, true},
      {"sr-sync-refuses-request", {0, 1, 2}, false, true},
  };
  for (const SyncCase& c : cases) {
    Scenario scenario{c.scenario,
                      [c](ExploreWorld& world) {
                        sr_two_pages(world);
                        if (c.legacy) world.state().sr_legacy_sockets.insert("s1");
                        if (c.held_before) world.state().sr_presets.put<&SrHostPreset::hold_count>(kSrToken, 1u);
                        world.run(page_event(world, "s2", "spinRoyale:playerSync", explore_wheel({0, 1, 2}, 900, "k")),
                                  "the copy's sync");
                        world.spawn(page_event(world, "s2", "spinRoyale:spinRequest", Json{{"players", 4u}}),
                                    "the copy's request");
                        world.spawn(page_event(world, "s1", "spinRoyale:spinRequest", Json{{"missing", "c1"}, {"syncAt", 2000}}),
                                    "the board's request");
                        world.drain();
                      },
                      [c](ExploreWorld& world) {
                        return page_event(world, "s1", "spinRoyale:playerSync", explore_wheel(c.users, 2000));
                      }};
    expect_explored(scenario, sr_actions());
  }
}

// The set-up of the scenarios below: the two pages and a preview "p1".
void sr_pages_and_preview(ExploreWorld& world) {
  sr_two_pages(world);
  ConnectAuth auth;
  auth.token = kSrToken;
  world.connect_as("p1", std::move(auth), true);
  world.settle();
}

// The catalogue, and the board sending a newer wheel while its last waits.
std::vector<Action> sr_actions_and_another_wheel() {
  std::vector<Action> actions = sr_actions();
  actions.push_back(Action{"the board sends another wheel", [](ExploreWorld& world) {
                             return page_event(world, "s1", "spinRoyale:playerSync", explore_wheel({0, 1}, 3000));
                           }});
  return actions;
}

// The board sends two wheels at once: a preview, shown both leaderboards,
// must end on the one the preset kept last.
TEST(ExploreSpinRoyale, TwoPlayerSyncsAtOnce) {
  Scenario scenario{"sr-two-player-syncs", sr_pages_and_preview, [](ExploreWorld& world) {
                      return page_event(world, "s1", "spinRoyale:playerSync", explore_wheel({0, 2}, 2000));
                    }};
  expect_explored(scenario, sr_actions_and_another_wheel());
}

// A taken sync has two waits before it shows its board: the stand-downs
// queued before it go to the host, and a finding the guard only observes
// goes to the verdict. Neither holds the handler today (a host send only
// posts, an observed finding takes no hold), so no newer wheel's board can
// come between; should one ever wait, the preview's board must still end on
// the wheel the preset kept last.
TEST(ExploreSpinRoyale, ATakenSyncWaitsBeforeItsBoard) {
  struct WaitCase {
    const char* scenario;
    bool standdown_queued = false;
    bool observing = false;
    // What the host is sent from the sync's wait: the channel and the finding's code.
    const char* host_channel;
    const char* code;
  };
  for (const WaitCase& c : {WaitCase{"sr-sync-after-standdowns", true, false, "sr-guard-standdown", "spin_unpicked"},
                            WaitCase{"sr-sync-observed-finding", false, true, "overlay-tamper", "unadmitted"}}) {
    Scenario scenario{c.scenario,
                      [c](ExploreWorld& world) {
                        sr_pages_and_preview(world);
                        if (c.standdown_queued) {
                          world.state().spin_royale.absorbed_findings.emplace_back(kSrToken, "spin_unpicked: u1");
                        }
                        if (c.observing) world.run(set_sr_guard_mode(world.state(), false), "the guard observes");
                      },
                      [c](ExploreWorld& world) {
                        // Observed: u9, whom the guard never saw enter, is a finding.
                        std::vector<int> users = {0, 2};
                        if (c.observing) users.push_back(9);
                        return page_event(world, "s1", "spinRoyale:playerSync", explore_wheel(users, 2000));
                      }};
    // The run took the wait's path: the host heard of it from the sync.
    scenario.settled = [c](ExploreWorld& world) {
      for (const SidecarMessage& message : world.host_messages()) {
        const auto* event = std::get_if<report::Event>(&message);
        if (event && event->channel == c.host_channel &&
            lenient::member_or_null(event->data, "event") == Json("spinRoyale:playerSync") &&
            lenient::member_or_null(event->data, "code") == Json(c.code)) {
          return;
        }
      }
      world.violation(std::string("the sync never sent the host its ") + c.code + " on " + c.host_channel);
    };
    expect_explored(scenario, sr_actions_and_another_wheel());
  }
}

// The board asks for its spin again, calling the slot of the guard's pick
// missing: the guard draws a newer pick without it.
Action sr_request_without_the_pick() {
  return Action{"the board asks again without the picked slot", [](ExploreWorld& world) {
                  const SrGuardRecord* guard = sr_find_guard(world.state().spin_royale, kSrToken);
                  Json request = Json::object();
                  request["missing"] = guard && guard->pick ? guard->pick->landed_slot : std::string("c0");
                  return page_event(world, "s1", "spinRoyale:spinRequest", std::move(request));
                }};
}

// The host ends a match while the board has a pick out: the server's spin
// carries the guard's pick to the board, the copy and the preview. Ending
// every match first lifts the holds (the preset is held here), then spins.
TEST(ExploreSpinRoyale, TheHostEndsAMatchWithAPickOut) {
  struct EndCase {
    const char* scenario;
    const char* method;
    bool held = false;
  };
  for (const EndCase& c : {EndCase{"sr-host-end-with-pick", "endMatch"},
                           EndCase{"sr-host-end-all-held-with-pick", "endAll", true}}) {
    Scenario scenario{c.scenario,
                      [c](ExploreWorld& world) {
                        sr_pages_and_preview(world);
                        cmd::GameControl start{"spinRoyale", "startMatch", kSrToken,
                                               Json{{"settings", {{"countdownSeconds", 90}, {"minParticipants", 2}}}}};
                        world.run(handle_game_control(world.state(), std::move(start)), "the match");
                        world.run(page_event(world, "s1", "spinRoyale:playerSync", explore_wheel({0, 1, 2}, 1500)),
                                  "the board's wheel");
                        world.run(page_event(world, "s1", "spinRoyale:spinRequest", Json::object()), "a pick drawn");
                        if (c.held) {
                          world.run(sr_guard_reject(world.state(), kSrToken, "spinRoyale:spin", "pick_spared: u9 vs u1", 1),
                                    "the hold");
                        }
                      },
                      [c](ExploreWorld& world) {
                        cmd::GameControl end{"spinRoyale", c.method, kSrToken, Json::object()};
                        return handle_game_control(world.state(), std::move(end));
                      }};
    // A host command: the host's others wait their turn.
    std::vector<Action> actions = outside_host_commands(sr_actions());
    actions.push_back(sr_request_without_the_pick());
    expect_explored(scenario, actions);
  }
}

// The ways a held preset goes free, on the host's word: each lifts the hold
// at once, then tells the pages, and a verdict may hold it again meanwhile.
TEST(ExploreSpinRoyale, AHeldPresetReleased) {
  struct Release {
    const char* scenario;
    const char* method;  // none: the guard's mode goes to observe
  };
  for (const Release& r : {Release{"sr-host-reset", "resetMatch"}, Release{"sr-host-end-all", "endAll"},
                           Release{"sr-guard-observe", nullptr}}) {
    Scenario scenario{r.scenario,
                      [](ExploreWorld& world) {
                        sr_two_pages(world);
                        world.run(page_event(world, "s1", "spinRoyale:spinRequest", Json::object()), "a pick drawn");
                        world.run(sr_guard_reject(world.state(), kSrToken, "spinRoyale:spin", "pick_spared: u9 vs u1", 1),
                                  "the hold");
                      },
                      [r](ExploreWorld& world) -> asio::awaitable<void> {
                        if (!r.method) {
                          co_await set_sr_guard_mode(world.state(), false);
                          co_return;
                        }
                        cmd::GameControl release{"spinRoyale", r.method, kSrToken, Json::object()};
                        co_await handle_game_control(world.state(), std::move(release));
                        if (std::string_view(r.method) == "resetMatch") world.note_reset(kSrToken, false);
                      }};
    expect_explored(scenario, sr_actions());
  }
}

// A hold lifted while it is being announced: the release comes in the wait
// where the pages move into the held room, so the announcement finds the
// preset free and takes them out again rather than pausing them.
TEST(ExploreSpinRoyale, AHoldLiftedWhileItIsAnnounced) {
  Scenario scenario{"sr-hold-lifted-in-its-announcement",
                    [](ExploreWorld& world) {
                      sr_two_pages(world);
                      world.gate().then_at("room_join " + preset_room(kSrToken), [&world]() -> asio::awaitable<void> {
                        co_await release_quarantine(world.state(), kSrToken);
                      });
                    },
                    [](ExploreWorld& world) {
                      return sr_guard_reject(world.state(), kSrToken, "spinRoyale:spin",
                                             std::string(kSrHoldAtOnce) + ": u9 vs u1", game_now(world.state()));
                    }};
  expect_explored(scenario, sr_actions());
}

// A page of the old picks protocol that never reports is judged a token
// holder that is no board, once its wait is over, unless it left or spoke.
TEST(ExploreSpinRoyale, ASilentTokenHolder) {
  Scenario scenario{"sr-silent-holder",
                    [](ExploreWorld& world) {
                      sr_two_pages(world);
                      world.connect("old", kSrToken, "old");
                      world.settle();
                      world.state().sr_legacy_sockets.insert("old");
                      world.state().sr_presets.put<&SrHostPreset::hold_count>(kSrToken, 1u);
                    },
                    [](ExploreWorld& world) {
                      return silent_token_holder_task(world.ptr(), kSrToken, "old");
                    }};
  expect_explored(scenario, interfering_actions(kSrToken, "old"));
}

}  // namespace
}  // namespace cv::overlay::game::explore
