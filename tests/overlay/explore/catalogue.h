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
// The Coin Match controls and the cloud's answers among them (added by
// `interfering_actions` too).
void add_cloud_actions(std::vector<Action>& actions, const std::string& token);

// The Spin Royale wheel a page sends: one cell per user, the cell ids made
// of `prefix` and the user's number.
Json explore_wheel(const std::vector<int>& users, double timestamp, const std::string& prefix = "c");

// Runs page `socket`'s event as the page frame does, behind its route's admission.
asio::awaitable<void> page_event(ExploreWorld& world, std::string socket, std::string name, Json payload);

// Spin Royale actions that need the preset's board page `board`: a host
// reset, then the board's first wheel of the new match (newer than any it
// sent before), as a board whose wheel the reset emptied sends it.
std::vector<Action> sr_board_actions(const std::string& token, const std::string& board);

// ---- The host's other games, its settings and its reads ----
// The id of the game query the "a game query" action sends.
inline constexpr std::uint64_t kActionQueryId = 90'001;
// Throne King, Guess the Number and Coin Match started and ended by the
// host, a settings broadcast, a store write that failed, a game query (owed
// its answer); part of
// interfering_actions.
void add_host_side_actions(std::vector<Action>& actions, const std::string& token);
// The actions that can run while a host command is handled: the host's own
// commands (controls, guard modes, broadcasts, queries, cloud replies) come
// one at a time through the command loop, so they never interleave with one.
std::vector<Action> outside_host_commands(std::vector<Action> actions);
// The host's "settings" broadcast for preset `token`, its countdown `countdown`.
Json explore_settings_broadcast(const std::string& token, int countdown);

// Every other method of the host's game controls (Disc Drop's, Throne King's
// and Guess the Number's resets at every point, the rest sampled); part of
// interfering_actions.
void add_remaining_host_controls(std::vector<Action>& actions, const std::string& token);

// Runs the exploration and reports each failing run as a test failure.
Exploration expect_explored(const Scenario& scenario, const std::vector<Action>& actions);

// Whether the hold can be taken on `token` now: the preset is not held yet
// and the guard does not leave it alone (the action turns the guard on).
bool explore_hold_applies(ExploreWorld& world, const std::string& token);

// What the test program explored so far, over every scenario.
struct ExploreTally {
  std::size_t scenarios = 0;
  std::size_t points = 0;
  std::size_t effective = 0;
  std::size_t inapplicable = 0;
};
ExploreTally& explore_tally();

}  // namespace cv::overlay::game::explore
