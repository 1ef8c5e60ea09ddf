// The TCP worker against real game clients on 127.0.0.1.
#include "relay/tcp_worker.h"

#include <gtest/gtest.h>

#include <chrono>

#include "runtime/task.h"
#include "peers.h"
#include "runtime.h"

namespace cv::relay {
namespace {

using namespace std::chrono_literals;
using peers::eventually;
using peers::GameClient;

RelayJob job(std::string effect, std::uint64_t id, std::optional<std::string> param_id = {}, Json param = nullptr) {
  return RelayJob{std::move(effect), "ann", std::move(param_id), std::move(param), id};
}

// One worker on a port of its own, fed directly.
struct Worker {
  explicit Worker(TestRuntime& rt, TcpWorkerOptions options = {}, std::uint16_t port = peers::free_port())
      : port(port) {
    auto [tx, rx] = rt::make_channel<RelayJob>(kJobQueueCapacity);
    jobs = std::move(tx);
    task = rt::spawn(rt.ex(), run_tcp_relay_worker("game-x", GameTarget{"tcp", "127.0.0.1", port}, std::move(rx),
                                                   connected, options));
  }
  ~Worker() { stop(); }

  void send(RelayJob job) { ASSERT_EQ(jobs.try_send(std::move(job)), rt::TrySend::Sent); }
  bool has_client() const {
    return eventually([&] { return connected->load(); });
  }
  bool has_no_client() const {
    return eventually([&] { return !connected->load(); });
  }
  void stop() {
    jobs.reset();
    EXPECT_TRUE(eventually([&] { return task.finished(); }));
  }

  std::uint16_t port;
  ConnectedFlag connected = std::make_shared<std::atomic<bool>>(false);
  rt::Sender<RelayJob> jobs;
  rt::TaskHandle task;
};

class TcpWorkerTest : public ::testing::Test {
 protected:
  TestRuntime rt;
};

// The line a game gets for a job without a parameter.
std::string plain_line(const std::string& effect, int id) {
  return R"({"type":"effect","requestId":)" + std::to_string(id) + R"(,"effectId":")" + effect +
         R"(","username":"ann"})";
}

TEST_F(TcpWorkerTest, WritesOneLinePerJobToTheNewestClient) {
  Worker worker(rt);
  GameClient first(worker.port);
  ASSERT_TRUE(first.connected());
  ASSERT_TRUE(worker.has_client());

  worker.send(job("boom", 1, "power", 3));
  worker.send(job("fizz", 2, std::nullopt, Json{{"size", "xl"}}));
  EXPECT_EQ(first.read_line(), R"({"type":"effect","requestId":1,"effectId":"boom","username":"ann","power":3})");
  EXPECT_EQ(first.read_line(), R"({"type":"effect","requestId":2,"effectId":"fizz","username":"ann","value":{"size":"xl"}})");

  GameClient second(worker.port);
  ASSERT_TRUE(second.connected());
  EXPECT_TRUE(first.sees_end());  // replaced: the relay closed it
  EXPECT_TRUE(worker.connected->load());
  worker.send(job("bang", 3));
  EXPECT_EQ(second.read_line(), plain_line("bang", 3));

  worker.stop();
  EXPECT_TRUE(second.sees_end());
  EXPECT_FALSE(worker.connected->load());
}

TEST_F(TcpWorkerTest, JobsWithoutAClientAreLost) {
  Worker worker(rt);
  {
    GameClient gone(worker.port);
    ASSERT_TRUE(worker.has_client());
  }
  ASSERT_TRUE(worker.has_no_client());
  worker.send(job("lost", 1));

  GameClient back(worker.port);
  ASSERT_TRUE(worker.has_client());
  worker.send(job("kept", 2));
  EXPECT_EQ(back.read_line(), plain_line("kept", 2));
}

TEST_F(TcpWorkerTest, PausesBetweenJobs) {
  Worker worker(rt);
  GameClient client(worker.port);
  ASSERT_TRUE(worker.has_client());

  // Only a lower bound: the third line cannot be written before two pauses.
  const auto queued = std::chrono::steady_clock::now();
  for (std::uint64_t id = 1; id <= 3; ++id) worker.send(job("e", id));
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(client.read_line());
  EXPECT_GE(std::chrono::steady_clock::now() - queued, 2 * 60ms - 5ms);
}

TEST_F(TcpWorkerTest, ClientThatStopsReadingIsDropped) {
  TcpWorkerOptions options;
  options.write_timeout = 200ms;
  Worker worker(rt, options);
  GameClient silent(worker.port, /*receive_buffer=*/4096);
  ASSERT_TRUE(worker.has_client());

  // One line larger than the relay's send buffer can ever grow.
  worker.send(job("big", 1, std::nullopt, std::string(8 << 20, 'x')));
  ASSERT_TRUE(worker.has_no_client());

  // The worker goes on serving the next game client.
  GameClient next(worker.port);
  ASSERT_TRUE(worker.has_client());
  worker.send(job("small", 2));
  EXPECT_EQ(next.read_line(), plain_line("small", 2));
}

// The watchdog is for writes still stuck when it fires. With no time at all
// it is due before each write starts, while each line goes at once into an
// empty socket buffer: every write completes as its watchdog fires, and the
// client must stay for the next line.
TEST_F(TcpWorkerTest, AWriteDoneAsItsWatchdogFiresKeepsTheClient) {
  TcpWorkerOptions options;
  options.write_timeout = 0ms;
  options.pause_after_job = 1ms;
  Worker worker(rt, options);
  GameClient client(worker.port);
  ASSERT_TRUE(worker.has_client());
  constexpr int kJobs = 20;
  for (int id = 1; id <= kJobs; ++id) worker.send(job("e", id));
  for (int id = 1; id <= kJobs; ++id) ASSERT_EQ(client.read_line(), plain_line("e", id)) << id;
  EXPECT_TRUE(worker.connected->load());
}

// A configure that lets a worker go aborts it: stuck in a write to a game
// that does not read, with a full queue behind, it still lets go of the
// client and the address at once, so a new worker binds them.
TEST_F(TcpWorkerTest, AnAbortedWorkerLetsGoOfItsAddressAtOnce) {
  TcpWorkerOptions options;
  options.write_timeout = std::chrono::minutes(10);
  Worker worker(rt, options);
  GameClient silent(worker.port, /*receive_buffer=*/4096);
  ASSERT_TRUE(worker.has_client());
  worker.send(job("big", 1, std::nullopt, std::string(8 << 20, 'x')));
  for (std::uint64_t id = 2; id <= kJobQueueCapacity; ++id) worker.send(job("queued", id));
  worker.task.abort();
  ASSERT_TRUE(eventually([&] { return worker.task.finished(); }));
  EXPECT_FALSE(worker.connected->load());

  Worker next(rt, {}, worker.port);
  GameClient client(next.port);
  ASSERT_TRUE(next.has_client());
  next.send(job("next", 1));
  EXPECT_EQ(client.read_line(), plain_line("next", 1));
}

TEST_F(TcpWorkerTest, ReportsAnAddressItCannotBindAndDropsItsJobs) {
  peers::PortHolder taken;
  TcpWorkerOptions options;
  options.bind_attempts = 3;
  options.bind_pause = 1ms;
  ::testing::internal::CaptureStderr();
  {
    Worker worker(rt, options, taken.port());
    // Queued while it tries, or refused once it gave up: never sent.
    const auto sent = worker.jobs.try_send(job("lost", 1));
    EXPECT_NE(sent, rt::TrySend::Full);
    // It gives up on its queue, so that the relay replaces it.
    EXPECT_TRUE(eventually([&] { return worker.jobs.closed(); }));
    EXPECT_TRUE(eventually([&] { return worker.task.finished(); }));
  }
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err, "[relay] game-x: cannot bind 127.0.0.1:" + std::to_string(taken.port()) +
                     ": Address already in use\n");
}

TEST_F(TcpWorkerTest, KeepsTryingToBindWhileTheAddressIsHeld) {
  peers::PortHolder taken;
  TcpWorkerOptions options;
  options.bind_attempts = 1000;  // a slow machine must not run out of attempts
  options.bind_pause = 20ms;
  Worker worker(rt, options, taken.port());
  std::this_thread::sleep_for(100ms);
  taken.release();

  GameClient client(worker.port);
  ASSERT_TRUE(worker.has_client());
  worker.send(job("late", 1));
  EXPECT_EQ(client.read_line(), plain_line("late", 1));
}

TEST_F(TcpWorkerTest, WhatTheClientSaysIsIgnored) {
  Worker worker(rt);
  GameClient client(worker.port);
  ASSERT_TRUE(worker.has_client());
  client.say(std::string(5000, 'z') + "\n");
  worker.send(job("still", 1));
  EXPECT_EQ(client.read_line(), plain_line("still", 1));
  EXPECT_TRUE(worker.connected->load());
}

}  // namespace
}  // namespace cv::relay
