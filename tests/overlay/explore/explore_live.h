// Set-ups of the explored scenarios that live events drive: Coin Match
// running on its preset with two pages, and the live events that reach it.
#pragma once

#include <string>
#include <utility>

#include "explorer.h"
#include "overlay/game_host/commands/control.h"
#include "overlay/game_host/live/live_intake.h"

namespace cv::overlay::game::explore {

inline const std::string kCmToken = "cm";

// Coin Match running on its preset, with two pages and the cloud's vouching on.
inline void coin_match_and_pages(ExploreWorld& world) {
  world.state().local_overlay.cloud_vouch_enabled = true;
  world.state().local_overlay.coin.streamer_username = "host";
  world.connect("c1", kCmToken);
  world.connect("c2", kCmToken);
  world.run(handle_game_control(world.state(), cmd::GameControl{"coinMatch", "startMatch", kCmToken,
                                                                Json{{"settings", {{"countdown", 60}}}}}),
            "the start");
}

inline Json gift_of(const std::string& user, const std::string& msg, int diamonds) {
  return Json{{"msgId", msg},        {"userId", "id-" + user}, {"uniqueId", user}, {"nickname", user},
              {"giftType", 2},       {"diamondCount", diamonds}, {"repeatCount", 1}, {"giftId", 5655}};
}

inline asio::awaitable<void> explore_live_event(ExploreWorld& world, std::string name, Json data) {
  LiveEvent event;  // built outside the co_await: g++ 12 rejects a braced list inside one
  event.name = std::move(name);
  event.data = std::move(data);
  co_await handle_live_event(world.state(), std::move(event));
}

}  // namespace cv::overlay::game::explore
