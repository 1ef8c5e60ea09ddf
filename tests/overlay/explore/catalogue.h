// The interfering actions: what another handler of the game strand may do
// while an explored scenario waits. Each acts on the scenario's preset.
#pragma once

#include <string>
#include <vector>

#include "explorer.h"

namespace cv::overlay::game::explore {

// The page that joins in the "a page connects" action.
inline constexpr std::string_view kLatePage = "late";
// The preset no host named, whose page sends events in "an invented-token page".
inline constexpr std::string_view kInventedToken = "zz-invented";

// The host's controls, the guard's verdict, pages coming and going, a cloud
// reply, a tick pass and an invented-token page, all on preset `token`.
// `leaving` is the page that leaves in "a page leaves".
std::vector<Action> interfering_actions(const std::string& token, const std::string& leaving);

// The Spin Royale wheel a page sends: one cell per user, the cell ids made
// of `prefix` and the user's number.
Json explore_wheel(const std::vector<int>& users, double timestamp, const std::string& prefix = "c");

// Runs page `socket`'s event as the page frame does, behind its route's admission.
asio::awaitable<void> page_event(ExploreWorld& world, std::string socket, std::string name, Json payload);

// Runs the exploration and reports each failing run as a test failure.
Exploration expect_explored(const Scenario& scenario, const std::vector<Action>& actions);

}  // namespace cv::overlay::game::explore
