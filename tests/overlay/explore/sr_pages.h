// The set-up the Spin Royale scenarios share: with the guard in force, two
// pages of preset "tok", the board "s1" and a second copy "s2" of another
// document, and the board's wheel of three taken.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "catalogue.h"
#include "explorer.h"

namespace cv::overlay::game::explore {

inline const std::string kSrToken = "tok";

inline void sr_two_pages(ExploreWorld& world) {
  world.state().spin_royale.guard_on = true;
  world.connect("s1", kSrToken, "board");
  world.connect("s2", kSrToken, "copy");
  world.settle();
  world.run(page_event(world, "s1", "spinRoyale:playerSync", explore_wheel({0, 1, 2}, 1000)), "the board's sync");
}

// The catalogue on "tok", "s2" leaving, with the actions that need its board "s1".
inline std::vector<Action> sr_actions() {
  std::vector<Action> actions = interfering_actions(kSrToken, "s2");
  for (Action& action : sr_board_actions(kSrToken, "s1")) actions.push_back(std::move(action));
  return actions;
}

}  // namespace cv::overlay::game::explore
