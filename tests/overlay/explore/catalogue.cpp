#include "catalogue.h"

#include <algorithm>

#include "common/clock.h"
#include "overlay/game_host/command_loop.h"
#include "overlay/game_host/control.h"
#include "overlay/game_host/page_admission.h"
#include "overlay/game_host/sr_guard.h"
#include "overlay/game_host/sr_reasons.h"
#include "overlay/game_host/tick.h"
#include "overlay/pages/page_routes.h"

namespace cv::overlay::game::explore {

namespace {

asio::awaitable<void> control(ExploreWorld& world, std::string engine, std::string method, std::string token,
                              Json args) {
  cmd::GameControl command{std::move(engine), std::move(method), std::move(token), std::move(args)};
  co_await handle_game_control(world.state(), std::move(command));
}

Json settings_args(int countdown) {
  return Json{{"settings", {{"countdownSeconds", countdown}, {"minParticipants", 2}}}};
}

Action host_control(std::string engine, std::string method, const std::string& token, Json args) {
  std::string name = engine + " " + method;
  return Action{name, [=](ExploreWorld& world) { return control(world, engine, method, token, args); }};
}

}  // namespace

Json explore_wheel(const std::vector<int>& users, double timestamp, const std::string& prefix) {
  Json list = Json::array();
  for (int u : users) {
    list.push_back({{"id", prefix + std::to_string(u)}, {"userId", "u" + std::to_string(u)},
                    {"name", "n" + std::to_string(u)}, {"coins", 10}});
  }
  return {{"players", list}, {"timestamp", timestamp}, {"gameState", Json::object()}};
}

asio::awaitable<void> page_event(ExploreWorld& world, std::string socket, std::string name, Json payload) {
  const ExplorePage* page = world.page(socket);
  PageEvent event{page ? page->token : std::string(), socket, false, std::move(name), std::move(payload),
                  page ? page->gone() : nullptr};
  const auto routes = pages::page_routes();
  const auto route = std::find_if(routes.begin(), routes.end(), [&](const PageRoute& r) { return r.name == event.name; });
  if (route == routes.end()) throw std::logic_error("no route takes " + event.name);
  if (page_event_admitted(world.state(), route->admission, event)) co_await route->handler(world.state(), std::move(event));
}

std::vector<Action> interfering_actions(const std::string& token, const std::string& leaving) {
  std::vector<Action> actions = {
      host_control("spinRoyale", "startMatch", token, settings_args(90)),
      host_control("spinRoyale", "pauseMatch", token, Json::object()),
      host_control("spinRoyale", "endMatch", token, Json::object()),
      host_control("spinRoyale", "updateSettings", token, settings_args(45)),
      host_control("discDrop", "startMatch", token, settings_args(60)),
      host_control("discDrop", "endMatch", token, Json::object()),
  };
  actions.push_back(Action{"spinRoyale resetMatch", [token](ExploreWorld& world) -> asio::awaitable<void> {
                             co_await control(world, std::string("spinRoyale"), std::string("resetMatch"), token, Json::object());
                             world.note_reset(token, false);
                           }});
  actions.push_back(Action{"discDrop resetChampions", [token](ExploreWorld& world) -> asio::awaitable<void> {
                             co_await control(world, std::string("discDrop"), std::string("resetChampions"), token, Json::object());
                             world.note_reset(token, true);
                           }});
  actions.push_back(Action{"guard observe", [](ExploreWorld& world) { return set_sr_guard_mode(world.state(), false); }});
  actions.push_back(Action{"guard enforce", [](ExploreWorld& world) { return set_sr_guard_mode(world.state(), true); }});
  // A page event the guard rejects, with a finding that holds at once.
  actions.push_back(Action{"a rejected page event holds the preset", [token](ExploreWorld& world) {
                             return sr_guard_reject(world.state(), token, "spinRoyale:spin",
                                                    std::string(kSrHoldAtOnce) + ": u9 vs u1", now_ms());
                           }});
  actions.push_back(Action{"a page connects", [token](ExploreWorld& world) -> asio::awaitable<void> {
                             world.connect(std::string(kLatePage), token);
                             co_return;
                           }});
  actions.push_back(Action{"a page leaves", [leaving](ExploreWorld& world) -> asio::awaitable<void> {
                             world.disconnect(leaving);
                             co_return;
                           }});
  actions.push_back(Action{"a cloud reply", [](ExploreWorld& world) -> asio::awaitable<void> {
                             std::vector<std::uint64_t> ids;
                             for (const auto& [id, slot] : world.state().pending_cloud_requests) ids.push_back(id);
                             for (std::uint64_t id : ids) {
                               complete_cloud_request(world.state(), id, true,
                                                      Json{{"settings", {{"countdownSeconds", 30}}},
                                                           {"customization", nullptr}});
                             }
                             co_return;
                           }});
  actions.push_back(Action{"a tick pass", [](ExploreWorld& world) { return run_tick_pass(world.state(), now_ms()); }});
  actions.push_back(Action{"an invented-token page", [](ExploreWorld& world) -> asio::awaitable<void> {
                             const std::string invented(kInventedToken);
                             const std::string page = "inventor";
                             world.connect(page, invented);
                             Json wheel = explore_wheel(std::vector<int>{0, 1}, 1);
                             co_await page_event(world, page, std::string("spinRoyale:playerSync"), std::move(wheel));
                             co_await page_event(world, page, std::string("spinRoyale:spinRequest"), Json::object());
                           }});
  return actions;
}

Exploration expect_explored(const Scenario& scenario, const std::vector<Action>& actions) {
  Exploration result = explore(scenario, actions);
  EXPECT_GT(result.points, 0u) << scenario.name << ": no point to explore";
  for (const std::string& failure : result.failures) ADD_FAILURE() << failure;
  std::cout << "[explore] " << scenario.name << ": " << result.points << " points, " << result.runs << " runs\n";
  for (std::size_t i = 0; i < result.labels.size(); ++i) {
    std::cout << "[explore]   " << i + 1 << " " << result.labels[i] << "\n";
  }
  return result;
}

}  // namespace cv::overlay::game::explore
