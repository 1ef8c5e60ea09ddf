#include "runtime/byte_budget.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/channel.h"

namespace cv::rt {
namespace {

TEST(ByteBudget, RefusesWhatWouldPassTheLimitButAnEmptyBudgetTakesOne) {
  ByteBudget budget(100);
  EXPECT_TRUE(budget.try_take(60));
  EXPECT_TRUE(budget.try_take(40));  // exactly the limit
  EXPECT_FALSE(budget.try_take(1));
  EXPECT_EQ(budget.used(), 100u);
  budget.take(50);  // what must not be refused goes in all the same
  EXPECT_EQ(budget.used(), 150u);
  budget.give_back(150);
  EXPECT_TRUE(budget.try_take(101));  // alone past the limit: the budget was empty
  EXPECT_EQ(budget.used(), 101u);
  EXPECT_FALSE(budget.try_take(std::size_t(-1)));
  budget.give_back(101);
  EXPECT_EQ(budget.used(), 0u);

  // A reserve beyond the limit, for those allowed to draw on it.
  EXPECT_TRUE(budget.try_take(100));
  EXPECT_FALSE(budget.try_take(20, 19));
  EXPECT_TRUE(budget.try_take(20, 20));
  EXPECT_FALSE(budget.try_take(1));
  EXPECT_TRUE(budget.try_take(1, std::size_t(-1)));  // no limit past the largest size
  EXPECT_EQ(budget.used(), 121u);
  budget.give_back(121);
}

// A channel charges what it queues to its budget and gives it back however
// the value leaves: received, dropped by the byte bound, discarded with the
// receiver, or left when the channel goes; the whole queue taken with its
// weights carries its charge to the taker.
TEST(ByteBudget, AChannelChargesWhatItHoldsUntilItLeaves) {
  constexpr auto weigh = +[](const std::string& s) { return s.size(); };
  auto budget = std::make_shared<ByteBudget>(1000);
  auto [tx, rx] = make_channel<std::string>(8, nullptr, ByteBound<std::string>{10, weigh, nullptr, nullptr, budget});
  EXPECT_EQ(tx.budget(), budget);
  EXPECT_EQ(tx.try_send("aaaa"), TrySend::Sent);
  EXPECT_EQ(tx.try_send("bbbb"), TrySend::Sent);
  EXPECT_EQ(budget->used(), 8u);
  EXPECT_EQ(tx.try_send("cccc"), TrySend::Sent);  // "aaaa" dropped by the channel's own bound
  EXPECT_EQ(budget->used(), 8u);
  bool closed = false;
  EXPECT_EQ(*rx.try_recv(closed), "bbbb");
  EXPECT_EQ(budget->used(), 4u);

  for (const char* v : {"12", "345"}) EXPECT_EQ(tx.try_send(v), TrySend::Sent);
  detail::RingQueue<std::string> all;
  detail::RingQueue<std::size_t> weights;
  rx.take_all(all, closed, &weights);
  ASSERT_EQ(weights.size(), 3u);
  EXPECT_EQ(budget->used(), 9u);  // still held by the taker
  std::size_t held = 0;
  while (!weights.empty()) held += weights.pop_front();
  EXPECT_EQ(held, 9u);
  budget->give_back(held);
  // Without weights the charge goes back as the values are taken.
  EXPECT_EQ(tx.try_send("xy"), TrySend::Sent);
  detail::RingQueue<std::string> plain;
  rx.take_all(plain, closed);
  EXPECT_EQ(budget->used(), 0u);

  EXPECT_EQ(tx.try_send("left"), TrySend::Sent);
  EXPECT_EQ(budget->used(), 4u);
  rx.close();
  EXPECT_EQ(budget->used(), 0u);
  {
    auto [tx2, rx2] = make_channel<std::string>(8, nullptr, ByteBound<std::string>{10, weigh, nullptr, nullptr, budget});
    EXPECT_EQ(tx2.try_send("gone"), TrySend::Sent);
    EXPECT_EQ(budget->used(), 4u);
  }
  EXPECT_EQ(budget->used(), 0u);
  {
    // A receiver that closes taking what was queued takes it off the budget.
    auto [tx3, rx3] = make_channel<std::string>(8, nullptr, ByteBound<std::string>{10, weigh, nullptr, nullptr, budget});
    EXPECT_EQ(tx3.try_send("owed"), TrySend::Sent);
    EXPECT_EQ(budget->used(), 4u);
    EXPECT_EQ(rx3.close_taking(), std::vector<std::string>{"owed"});
    EXPECT_EQ(budget->used(), 0u);
  }
}

}  // namespace
}  // namespace cv::rt
