// The cloud requests' tasks explored: each request's wait is a point, and the
// cloud answers, refuses or stays silent, by row and by the catalogue's
// actions. The reputation a page's connect asks for, the saved settings a
// page of a 64-hex preset asks for, and Coin Match's three cloud tasks (a new
// bidder's vouch count, a chat vouch for the winner, the match-end notice).
#include <gtest/gtest.h>

#include "catalogue.h"
#include "explore_live.h"
#include "explorer.h"
#include "overlay/game_host/commands/control.h"

namespace cv::overlay::game::explore {
namespace {

// A preset the cloud may hold settings for: 64 hex digits.
const std::string kCloudToken(64, 'c');

// How the cloud answers the op under test.
struct CloudRow {
  const char* name;
  std::optional<CloudAnswer> answer;  // none: never answered
};

std::vector<CloudRow> cloud_rows(const CloudAnswer& answered) {
  return {CloudRow{"answered", answered}, CloudRow{"refused", CloudAnswer{false, Json{{"error", "no link"}}}},
          CloudRow{"silent", std::nullopt}};
}

void answer_op(ExploreWorld& world, const std::string& op, const CloudRow& row) {
  world.cloud.answers.insert_or_assign(op, row.answer);
}

// Every live page among `ids` got `event` (alone) exactly once.
void expect_each_once(ExploreWorld& world, const std::vector<std::string>& ids, const std::string& event) {
  for (const std::string& id : ids) {
    if (!world.pages().is_live(id)) continue;
    std::size_t got = 0;
    for (const Received& r : world.pages().received(id)) got += r.alone && r.event == event;
    if (got != 1) world.violation("page " + id + " got " + std::to_string(got) + " '" + event + "', owed one");
  }
}

TEST(ExploreCloudTasks, AReputationSharedByTwoPages) {
  for (const CloudRow& row : cloud_rows(ExploreCloud::usual_cloud_answer("getReputation"))) {
    Scenario scenario{std::string("cloud-reputation-") + row.name,
                      [&row](ExploreWorld& world) {
                        answer_op(world, "getReputation", row);
                        world.connect("p1", kCmToken);
                        world.connect("p2", kCmToken);
                        world.settle();
                      },
                      [](ExploreWorld& world) -> asio::awaitable<void> {
                        // The second page's fetch joins the first's request.
                        world.state().tasks.spawn(fetch_reputation(world.ptr(), "p1"));
                        co_await fetch_reputation(world.ptr(), "p2");
                      },
                      [](ExploreWorld& world) {
                        expect_each_once(world, {"p1", "p2"}, "reputation");
                        expect_each_once(world, {"p1", "p2"}, "trustScore");
                      }};
    expect_explored(scenario, interfering_actions(kCmToken, "p2"));
  }
}

TEST(ExploreCloudTasks, SavedSettingsAskedByConnectingPages) {
  for (const CloudRow& row : cloud_rows(ExploreCloud::usual_cloud_answer("getPresetSettings"))) {
    Scenario scenario{std::string("cloud-settings-") + row.name,
                      [&row](ExploreWorld& world) { answer_op(world, "getPresetSettings", row); },
                      [](ExploreWorld& world) -> asio::awaitable<void> {
                        for (const char* id : {"p1", "p2"}) world.connect(id, kCloudToken);
                        co_return;
                      },
                      [](ExploreWorld& world) { world.check_shows_preset_settings(kCloudToken); }};
    expect_explored(scenario, interfering_actions(kCloudToken, "p2"));
  }
}

// A new bidder: the gift's bid, then its vouch count from the cloud.
TEST(ExploreCloudTasks, ANewBiddersVouchCount) {
  for (const CloudRow& row : cloud_rows(ExploreCloud::usual_cloud_answer("getVouchCounts"))) {
    Scenario scenario{std::string("cm-vouch-counts-") + row.name,
                      [&row](ExploreWorld& world) {
                        answer_op(world, "getVouchCounts", row);
                        coin_match_and_pages(world);
                      },
                      [](ExploreWorld& world) { return explore_live_event(world, "gift", gift_of("alice", "m1", 100)); }};
    expect_explored(scenario, interfering_actions(kCmToken, "c2"));
  }
}

// Alice won; her chat vouch goes to the cloud, whose counts reach her card.
TEST(ExploreCloudTasks, TheWinnersChatVouch) {
  CloudAnswer counted{true, Json{{"ok", true}, {"counts", {{"alice", {{"totalVouches", 9}}}}}}};
  for (const CloudRow& row : cloud_rows(counted)) {
    Scenario scenario{std::string("cm-chat-vouch-") + row.name,
                      [&row](ExploreWorld& world) {
                        coin_match_and_pages(world);
                        world.run(explore_live_event(world, "gift", gift_of("alice", "m1", 100)), "alice's gift");
                        world.run(handle_game_control(world.state(), cmd::GameControl{"coinMatch", "endMatch", kCmToken,
                                                                                     Json::object()}),
                                  "the end");
                        answer_op(world, "processChatVouch", row);
                      },
                      [](ExploreWorld& world) {
                        return explore_live_event(world, "chat",
                                    Json{{"userId", "id-alice"}, {"uniqueId", "alice"}, {"comment", "vouch"}});
                      }};
    expect_explored(scenario, interfering_actions(kCmToken, "c2"));
  }
}

// The host ends a match with a winner: the match-end notice waits for the
// cloud, whose answer brings the winner card's proof.
TEST(ExploreCloudTasks, TheMatchEndNotice) {
  for (const CloudRow& row : cloud_rows(ExploreCloud::usual_cloud_answer("notifyMatchEnd"))) {
    Scenario scenario{std::string("cm-match-end-") + row.name,
                      [&row](ExploreWorld& world) {
                        coin_match_and_pages(world);
                        // The card goes out with the cloud's answer only.
                        world.state().local_overlay.coin.card_in_notice_only = true;
                        world.run(explore_live_event(world, "gift", gift_of("alice", "m1", 100)), "alice's gift");
                        answer_op(world, "notifyMatchEnd", row);
                      },
                      [](ExploreWorld& world) {
                        return handle_game_control(world.state(),
                                                   cmd::GameControl{"coinMatch", "endMatch", kCmToken, Json::object()});
                      }};
    expect_explored(scenario, interfering_actions(kCmToken, "c2"));
  }
}

}  // namespace
}  // namespace cv::overlay::game::explore
