// The live intake explored: each kind of live event the studio or the cloud
// sends, handled while Coin Match runs on a preset with two pages, the
// winner of an earlier match still on its card. Its relays, last-event
// records, the profile card, battles, chat into the games and the cloud's
// notices all wait on the pages.
#include <gtest/gtest.h>

#include "catalogue.h"
#include "common/clock.h"
#include "explore_live.h"
#include "explorer.h"
#include "overlay/game_host/spin_royale/sr_host_preset.h"

namespace cv::overlay::game::explore {
namespace {

struct LiveRow {
  const char* scenario;
  const char* event;
  Json data;
  std::function<void(ExploreWorld&)> before = nullptr;  // more set-up for this event
};

// Spin Royale's vouch window open on the preset.
void sr_vouch_window(ExploreWorld& world) {
  world.state().sr_presets.put<&SrHostPreset::activity_until>(kCmToken, now_ms() + 60'000);
}

const Json kViewer{{"userId", "id-bob"}, {"uniqueId", "bob"}, {"nickname", "Bob"}};

Json viewer_with(Json extra) {
  Json data = kViewer;
  for (auto& [key, value] : extra.items()) data[key] = value;
  return data;
}

std::vector<LiveRow> live_rows() {
  return {
      {"live-gift", "gift", gift_of("bob", "m7", 30)},
      {"live-chat", "chat", viewer_with(Json{{"comment", "hello"}})},
      {"live-chat-vouch", "chat", Json{{"userId", "id-alice"}, {"uniqueId", "alice"}, {"comment", "vouch alice"}}},
      {"live-like", "like", viewer_with(Json{{"likeCount", 3}, {"totalLikes", 40}})},
      {"live-follow", "follow", kViewer},
      {"live-share", "share", kViewer},
      {"live-subscribe", "subscribe", viewer_with(Json{{"subMonth", 2}})},
      {"live-viewers", "viewerCount", Json{{"viewerCount", 12}}},
      {"live-stream-start", "streamStart", Json{{"roomId", "r2"}}},
      {"live-profile", "profile", Json{{"uniqueId", "Host"}, {"nickname", "Host"}, {"followerCount", 5}}},
      {"live-battle", "linkMicBattle", Json{{"battleId", "b1"}, {"hosts", Json::array()}}},
      {"live-vouch-received", "vouchReceived",
       Json{{"totalVouches", 4}, {"newScore", 9}, {"from", {{"username", "bob"}}}}},
      {"live-vouch-available", "vouchAvailable", Json{{"username", "alice"}}, sr_vouch_window},
      {"live-admin-popup", "admin:popup", Json{{"text", "hello pages"}, {"durationMs", 3000}}},
      {"live-scammer-alert", "scammerAlert:sound", Json{{"text", "beware"}}},
  };
}

// Alice won the match before; a new one runs.
void won_then_running(ExploreWorld& world) {
  coin_match_and_pages(world);
  world.run(explore_live_event(world, "gift", gift_of("alice", "m1", 100)), "alice's gift");
  world.run(handle_game_control(world.state(), cmd::GameControl{"coinMatch", "endMatch", kCmToken, Json::object()}),
            "the end");
  world.run(handle_game_control(world.state(), cmd::GameControl{"coinMatch", "startMatch", kCmToken,
                                                                Json{{"settings", {{"countdown", 60}}}}}),
            "the next start");
}

TEST(ExploreLiveIntake, EachKindOfLiveEvent) {
  for (const LiveRow& row : live_rows()) {
    auto setup = [&row](ExploreWorld& world) {
      won_then_running(world);
      if (row.before) row.before(world);
    };
    Scenario scenario{row.scenario, setup, [&row](ExploreWorld& world) {
                        return explore_live_event(world, row.event, row.data);
                      }};
    expect_explored(scenario, interfering_actions(kCmToken, "c2"));
  }
}

}  // namespace
}  // namespace cv::overlay::game::explore
