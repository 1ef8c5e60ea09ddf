// The HTTP worker against a real HTTP server on 127.0.0.1.
#include "relay/http_worker.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "runtime/task.h"
#include "peers.h"
#include "relay/registry.h"
#include "runtime.h"

namespace cv::relay {
namespace {

using peers::eventually;

// Points every proxy variable at a port where nothing answers: a request
// that went through the proxy would never reach the game.
class DeadProxyEnvironment {
 public:
  // Changes the environment of the whole process, so it has to exist before the worker sends its
  // first request. Both spellings are set because HTTP clients differ in which they read.
  DeadProxyEnvironment() {
    const std::string proxy = "http://127.0.0.1:" + std::to_string(peers::free_port());
    for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) ::setenv(name, proxy.c_str(), 1);
    for (const char* name : {"no_proxy", "NO_PROXY"}) ::unsetenv(name);
  }
  ~DeadProxyEnvironment() {
    for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) ::unsetenv(name);
  }
};

// Runs the worker for the length of a scope. It keeps the only way to feed the worker, the sender,
// next to the handle that tells when the worker has ended.
struct RunningWorker {
  RunningWorker(TestRuntime& rt, GameTarget target) {
    auto [tx, rx] = rt::make_channel<RelayJob>(kJobQueueCapacity);
    jobs = std::move(tx);
    task = rt::spawn(rt.ex(), run_http_relay_worker(std::move(target), std::move(rx)));
  }
  ~RunningWorker() {
    // Dropping the sender closes the channel, which is the worker's signal to finish. It must come
    // before the wait, or the worker would go on waiting for jobs.
    jobs.reset();
    EXPECT_TRUE(eventually([&] { return task.finished(); }));
  }
  // `try_send` doesn't wait for room, so a full queue fails the test at once.
  void send(RelayJob job) { ASSERT_EQ(jobs.try_send(std::move(job)), rt::TrySend::Sent); }

  rt::Sender<RelayJob> jobs;
  rt::TaskHandle task;
};

// The body carries the action and the named value; the user "ann" and the final 1 of the job do
// not appear in it.
TEST(HttpRequestFor, OnlyExactlyHttpIsSent) {
  RelayJob job{"boom", "ann", "power", 3, 1};
  auto request = http_request_for(GameTarget{"http", "127.0.0.1", 8080}, job);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->url, "http://127.0.0.1:8080/");
  EXPECT_EQ(request->body, R"({"Action":"boom","power":3})");
  // The match is case-sensitive and exact, so "HTTP" and the empty string yield no request, just
  // like a different protocol.
  for (const char* protocol : {"HTTP", "https", "tcp", ""}) {
    EXPECT_FALSE(http_request_for(GameTarget{protocol, "127.0.0.1", 8080}, job)) << protocol;
  }
}

// Locals are destroyed in reverse order, so the worker is stopped while the game, the runtime and
// the proxy settings still exist. Keep `worker` declared last.
TEST(HttpWorker, PostsEachJobStraightToTheGame) {
  DeadProxyEnvironment proxy;
  TestRuntime rt;
  peers::HttpGame game;
  RunningWorker worker(rt, GameTarget{"http", "127.0.0.1", game.port()});
  worker.send(RelayJob{"boom", "ann", "power", 3, 1});
  // Without a name the value goes out under the key "value"; in the next job the value is null, so
  // its name is dropped too and only the action remains.
  worker.send(RelayJob{"fizz", "bob", std::nullopt, "loud", 2});
  worker.send(RelayJob{"bang", "bob", "ignored", nullptr, 3});

  const std::string bodies[] = {R"({"Action":"boom","power":3})", R"({"Action":"fizz","value":"loud"})",
                                R"({"Action":"bang"})"};
  for (const auto& body : bodies) {
    auto request = game.next_request();
    ASSERT_TRUE(request) << body;
    EXPECT_EQ(request->method, "POST");
    EXPECT_EQ(request->target, "/");
    EXPECT_EQ(request->headers["content-type"], "application/json");
    EXPECT_EQ(request->headers["host"], "127.0.0.1:" + std::to_string(game.port()));
    // `HttpGame` never sends an interim 100 reply, so a client that announced `Expect` would hold
    // its body back for nothing.
    EXPECT_FALSE(request->headers.contains("expect"));
    EXPECT_EQ(request->body, body);
  }
}

TEST(HttpWorker, AGameThatNeverAnswersDoesNotHoldTheWorker) {
  TestRuntime rt;
  // Held by pointer so the game can be destroyed before the worker, which a plain local declared
  // first could not be.
  auto game = std::make_unique<peers::HttpGame>(/*answer=*/false);
  RunningWorker worker(rt, GameTarget{"http", "127.0.0.1", game->port()});
  worker.send(RelayJob{"first", "ann", std::nullopt, nullptr, 1});
  worker.send(RelayJob{"second", "ann", std::nullopt, nullptr, 2});
  auto first = game->next_request();
  // The first request never gets a reply, so the second can only arrive if the worker does not
  // wait for that reply without limit.
  auto second = game->next_request();
  ASSERT_TRUE(first);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->body, R"({"Action":"second"})");
  game.reset();  // ends the second request rather than waiting out its limit
}

}  // namespace
}  // namespace cv::relay
