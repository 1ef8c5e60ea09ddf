// What waits for the host: in order while it fits; once full, superseded
// state goes first, then the oldest that may go, never what the host is owed.
#include "overlay/game_host/page_way/host_outbox.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace cv::overlay::game {
namespace {

SidecarMessage status(const std::string& token, int seq) {
  return report::Event{"overlay-status", Json{{"presetToken", token}, {"seq", seq}}, std::nullopt};
}
// A page's status, as the status route names it by its page.
SidecarMessage page_status(const std::string& token, const std::string& page, int seq) {
  report::Event event{"overlay-status", Json{{"presetToken", token}, {"seq", seq}}, std::nullopt};
  event.page = page;
  return event;
}
SidecarMessage note(int seq) { return report::Event{"overlay-sound-effect", Json{{"seq", seq}}, std::nullopt}; }
SidecarMessage answer(std::uint64_t id) { return report::GameQueryResult{id, Json(nullptr)}; }

// "channel/token/seq" of each event, "answer/id" of each query answer, oldest first.
std::vector<std::string> drain(HostOutbox& box) {
  std::vector<std::string> out;
  while (auto taken = box.pop()) {
    if (auto* e = std::get_if<report::Event>(&taken->message)) {
      out.push_back(e->channel + "/" + e->data.value("presetToken", "") + "/" + std::to_string(e->data.value("seq", -1)));
    } else if (auto* a = std::get_if<report::GameQueryResult>(&taken->message)) {
      out.push_back("answer/" + std::to_string(a->id));
    }
  }
  return out;
}

TEST(HostStateKey, OnlyStateChannelsWithAPresetHaveOne) {
  const std::pair<SidecarMessage, std::string> cases[] = {
      {status("p", 1), "overlay-status\np"},
      {page_status("p", "s1", 1), "overlay-status\np\ns1"},
      {report::Event{"overlay-connected", Json{{"presetToken", "p"}}, std::nullopt}, "presence\np"},
      {report::Event{"overlay-disconnected", Json{{"presetToken", "p"}}, std::nullopt}, "presence\np"},
      {report::Event{"spin-royale-leaderboard", Json{{"presetToken", "p"}}, std::nullopt}, "spin-royale-leaderboard\np"},
      {report::Event{"overlay-discdrop-leaderboard", Json{{"presetToken", "p"}}, std::nullopt},
       "overlay-discdrop-leaderboard\np"},
      {report::Event{"overlay-status", Json{{"presetToken", 7}}, std::nullopt}, ""},
      {report::Event{"overlay-status", Json::array(), std::nullopt}, ""},
      {report::Event{"overlay-round-ended", Json{{"presetToken", "p"}}, std::nullopt}, ""},
      {report::Log{"info", "overlay-status"}, ""},
  };
  for (const auto& [message, key] : cases) EXPECT_EQ(host_state_key(message), key) << serialize(message);
}

TEST(HostOutbox, KeepsEverythingInOrderWhileItFits) {
  HostOutbox box(HostOutboxLimits{4, 1 << 20, 2});
  box.push(status("a", 1), false);
  box.push(status("a", 2), false);
  box.push(note(3), false);
  box.push(answer(9), true);
  EXPECT_EQ(box.kept(), 1u);
  EXPECT_EQ(box.dropped().total(), 0u);
  EXPECT_EQ(drain(box), (std::vector<std::string>{"overlay-status/a/1", "overlay-status/a/2",
                                                  "overlay-sound-effect//3", "answer/9"}));
  EXPECT_EQ(box.bytes(), 0u);
  EXPECT_EQ(box.kept(), 0u);
  EXPECT_EQ(box.state_keys(), 0u);
}

TEST(HostOutbox, WhenFullNewerStateSupersedesThenTheOldestGoesButNeverAnAnswer) {
  HostOutbox box(HostOutboxLimits{4, 1 << 20, 2});
  box.push(answer(1), true);
  box.push(status("a", 1), false);
  box.push(note(2), false);
  box.push(status("a", 3), false);
  // Full: both older statuses of "a" are worth nothing next to the newest.
  box.push(status("a", 4), false);
  EXPECT_EQ(box.dropped().superseded, 2u);
  EXPECT_EQ(box.dropped().oldest, 0u);
  box.push(status("b", 5), false);
  box.push(note(6), false);
  // Nothing of "c" is queued: the oldest that may go does, passing the answer.
  box.push(status("c", 7), false);
  EXPECT_EQ(box.size(), 4u);
  EXPECT_EQ(box.dropped().oldest, 2u);
  EXPECT_EQ(box.has_room(), false);
  const HostOutbox::Dropped dropped = box.take_dropped();
  EXPECT_EQ(dropped.total(), 4u);
  EXPECT_EQ(box.dropped().total(), 0u);
  EXPECT_EQ(drain(box), (std::vector<std::string>{"answer/1", "overlay-status/b/5", "overlay-sound-effect//6",
                                                  "overlay-status/c/7"}));
}

// Many pages of one preset: each page's status is its own, so a full
// outbox lets one page's older status go for its newer, never another
// page's; and the tallies of drops stay, as the answers do.
TEST(HostOutbox, APageStatusSupersedesOnlyThatPagesOwnAndTalliesStay) {
  HostOutbox box(HostOutboxLimits{4, 1 << 20, 2});
  box.push(report::Log{"warn", "dropped 3", true}, false);
  box.push(page_status("p", "s1", 1), false);
  box.push(page_status("p", "s2", 2), false);
  box.push(page_status("p", "s3", 3), false);
  box.push(page_status("p", "s1", 4), false);  // full: supersedes s1's 1 alone
  EXPECT_EQ(box.dropped().superseded, 1u);
  box.push(page_status("p", "s4", 5), false);  // the oldest that may go: s2's, past the tally
  EXPECT_EQ(box.dropped().oldest, 1u);
  std::vector<std::string> left;
  while (auto taken = box.pop()) {
    if (const auto* log = std::get_if<report::Log>(&taken->message)) left.push_back(log->message);
    if (const auto* e = std::get_if<report::Event>(&taken->message)) left.push_back(e->page + "/" + e->data["seq"].dump());
  }
  EXPECT_EQ(left, (std::vector<std::string>{"dropped 3", "s3/3", "s1/4", "s4/5"}));
}

TEST(HostOutbox, BytesBoundItAsWellAndTheNewestAlwaysStays) {
  const std::size_t one = host_message_weight(note(0));
  HostOutbox box(HostOutboxLimits{1000, one * 3, 2});
  for (int i = 0; i < 10; ++i) box.push(note(i), false);
  EXPECT_LE(box.bytes(), one * 3);
  EXPECT_EQ(box.dropped().oldest, 7u);
  // One that alone weighs more than the bound still goes in.
  box.push(report::Event{"overlay-sound-effect", Json{{"seq", 10}, {"pad", std::string(one * 8, 'x')}}, std::nullopt},
           false);
  EXPECT_EQ(drain(box), (std::vector<std::string>{"overlay-sound-effect//10"}));
}

TEST(HostOutbox, InventedPresetsNeverGrowItPastItsBound) {
  HostOutbox box(HostOutboxLimits{64, 1 << 20, 2});
  for (int i = 0; i < 10'000; ++i) box.push(status("p" + std::to_string(i), i), false);
  EXPECT_EQ(box.size(), 64u);
  EXPECT_EQ(box.state_keys(), 64u);
  EXPECT_EQ(box.dropped().oldest, 10'000u - 64u);
  // The newest presets' states are the ones kept.
  const std::vector<std::string> left = drain(box);
  EXPECT_EQ(left.front(), "overlay-status/p9936/9936");
  EXPECT_EQ(left.back(), "overlay-status/p9999/9999");
  EXPECT_EQ(box.state_keys(), 0u);
}

// What waits in the outbox is charged to the budget of the way to the host
// and given back however it leaves: taken, superseded, dropped as the
// oldest, or with the outbox; the outbox itself never refuses for it.
TEST(HostOutbox, ChargesTheBudgetWithWhatWaitsUntilItLeaves) {
  auto budget = std::make_shared<rt::ByteBudget>(1);
  {
    HostOutbox box(HostOutboxLimits{3, 1 << 20, 2}, budget);
    box.push(status("a", 1), false);
    box.push(note(2), false);
    box.push(answer(3), true);
    EXPECT_EQ(budget->used(), box.bytes());
    box.push(status("a", 4), false);  // full: supersedes "a"/1
    box.push(note(5), false);         // and the oldest goes
    EXPECT_EQ(box.size(), 3u);
    EXPECT_EQ(budget->used(), box.bytes());
    const auto taken = box.pop();
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->weight, host_message_weight(answer(3)));
    EXPECT_EQ(budget->used(), box.bytes());
    // An outbox put in its place gives back what the old one held.
    box = HostOutbox(HostOutboxLimits{}, budget);
    EXPECT_EQ(budget->used(), 0u);
    box.push(note(6), false);
    EXPECT_EQ(budget->used(), box.bytes());
  }
  EXPECT_EQ(budget->used(), 0u);
}

}  // namespace
}  // namespace cv::overlay::game
