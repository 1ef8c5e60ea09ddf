// Disc Drop's handlers and its runner that wait, explored: a round report
// that ends the match, and the runner sending a match end after another
// item. A champion is credited only by a decision made after the last reset
// of the champions.
#include <gtest/gtest.h>

#include "catalogue.h"
#include "explorer.h"
#include "overlay/game_host/dispatch.h"

namespace cv::overlay::game::explore {
namespace {

const std::string kDdToken = "dd";

// A match in its drop phase whose buyback window closes at once, and two pages.
void dd_match_and_pages(ExploreWorld& world) {
  world.connect("d1", kDdToken);
  world.connect("d2", kDdToken);
  world.settle();
  DiscDropMatch& match = world.state().disc_drop.matches[kDdToken];
  match.phase = std::string(kDdPhaseDrop);
  match.is_active = true;
  match.settings = Json{{"buybackWindowSeconds", -5}};
  world.state().disc_drop.ball_syncs[kDdToken] =
      Json{{"players", Json::array({Json{{"playerId", "b"}, {"name", "Bea"}}})}};
}

// Once settled, a page of a running match was not last told that a match
// ended, nor a page of a match the host reset told of an end after the
// reset: an end decided before the host's next start or reset must not
// reach the pages after it.
void dd_not_told_ended(ExploreWorld& world) {
  auto it = world.state().disc_drop.matches.find(kDdToken);
  world.check_not_told_ended(kDdToken, it != world.state().disc_drop.matches.end() && it->second.is_active);
  world.check_not_told_ended_since_reset(kDdToken);
}

// Another game's end tells the same pages "end" on the host's word, which
// the check cannot tell from a stale one: those actions are left out.
std::vector<Action> dd_actions() {
  std::vector<Action> actions = interfering_actions(kDdToken, "d2");
  std::erase_if(actions, [](const Action& a) { return a.name.ends_with("endMatch") || a.name.ends_with("endAll"); });
  return actions;
}

TEST(ExploreDiscDrop, ARoundReportThatEndsTheMatch) {
  Scenario scenario{"dd-round-ended", dd_match_and_pages, [](ExploreWorld& world) {
                      // b is the last one standing.
                      return page_event(world, "d1", "discDrop:roundEnded",
                                        Json{{"entryCounts", {{"a", 2}, {"b", 3}}}, {"eliminated", {"a"}}});
                    },
                    dd_not_told_ended};
  expect_explored(scenario, dd_actions());
}

TEST(ExploreDiscDrop, TheRunnerSendsAMatchEndAfterAnotherItem) {
  Scenario scenario{"dd-runner", dd_match_and_pages, [](ExploreWorld& world) {
                      DiscDropOutputs outputs{
                          DiscDropOutput{DiscDropOutput::Emit{Json{{"round", 3}}, kDdToken, "discDrop:roundStart"}},
                          DiscDropOutput{DiscDropOutput::Emit{Json{{"winnerId", "b"}}, kDdToken, "discDrop:matchEnd"}}};
                      return run_disc_drop_outputs(world.state(), std::move(outputs));
                    }};
  expect_explored(scenario, interfering_actions(kDdToken, "d2"));
}


TEST(ExploreDiscDrop, APlayerSyncRelayed) {
  Scenario scenario{"dd-player-sync", dd_match_and_pages, [](ExploreWorld& world) {
                      Json sync{{"players", Json::array({Json{{"playerId", "b"}, {"name", "Bea"}}})}};
                      return page_event(world, "d1", "discDrop:playerSync", std::move(sync));
                    }};
  expect_explored(scenario, interfering_actions(kDdToken, "d2"));
}

Json dd_roster(const char* name) {
  return Json{{"players", Json::array({Json{{"playerId", name}, {"name", name}}})}};
}

// Two pages send their rosters at once: a third page, shown both boards,
// must end on the one the preset kept last.
TEST(ExploreDiscDrop, TwoPlayerSyncsAtOnce) {
  Scenario scenario{"dd-two-player-syncs",
                    [](ExploreWorld& world) {
                      dd_match_and_pages(world);
                      world.connect("d3", kDdToken);
                      world.settle();
                    },
                    [](ExploreWorld& world) { return page_event(world, "d1", "discDrop:playerSync", dd_roster("Al")); }};
  std::vector<Action> actions = interfering_actions(kDdToken, "d2");
  actions.push_back(Action{"another page sends its roster", [](ExploreWorld& world) {
                             return page_event(world, "d2", "discDrop:playerSync", dd_roster("Cy"));
                           }});
  expect_explored(scenario, actions);
}

TEST(ExploreDiscDrop, AnInstantWin) {
  Scenario scenario{"dd-instant-win", dd_match_and_pages, [](ExploreWorld& world) {
                      return page_event(world, "d1", "discDrop:instantWin", Json{{"winner", {{"userId", "b"}}}});
                    }};
  expect_explored(scenario, interfering_actions(kDdToken, "d2"));
}

}  // namespace
}  // namespace cv::overlay::game::explore
