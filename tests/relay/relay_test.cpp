// The relay as the service core drives it: configure, fire, gifts and
// probes, with real game peers on 127.0.0.1.
#include "relay/relay.h"

#include <gtest/gtest.h>

#include "runtime/task.h"
#include "peers.h"
#include "runtime.h"

namespace cv::relay {
namespace {

using peers::eventually;

GameEntry game(std::string protocol, std::uint16_t port, std::vector<Binding> bindings = {},
               std::string host = "127.0.0.1") {
  return GameEntry{GameTarget{std::move(protocol), std::move(host), port}, std::move(bindings)};
}

cmd::RelayFire fire_cmd(std::uint64_t id, std::string game_id, std::string effect,
                        std::optional<std::string> param_id = {}, Json param = nullptr) {
  return cmd::RelayFire{id, std::move(game_id), std::move(effect), std::move(param_id), std::move(param)};
}

class RelayTest : public ::testing::Test {
 protected:
  void SetUp() override { test_hooks::reset(); }

  report::RelayProbeResult probe_now(const std::string& game_id) {
    auto [tx, rx] = rt::make_channel<SidecarMessage>(4);
    rt::spawn(rt.ex(), probe(99, game_id, std::move(tx)));
    auto answer = rt.block_on(rx.recv());
    EXPECT_FALSE(rt.block_on(rx.recv())) << "answered more than once";
    if (!answer) {
      ADD_FAILURE() << "no answer";
      return {};
    }
    auto result = std::get<report::RelayProbeResult>(*answer);
    EXPECT_EQ(result.id, 99u);
    return result;
  }

  TestRuntime rt;
};

TEST_F(RelayTest, TcpGameGetsFiredAndGiftedEffects) {
  const auto port = peers::free_port();
  configure(rt.ex(), {{"td", game("tcp", port, {Binding{5, "spawn", "count", 2}})}});
  auto before = probe_now("td");
  EXPECT_FALSE(before.listening);
  EXPECT_EQ(before.reason, "not listening");

  peers::GameClient client(port);
  ASSERT_TRUE(eventually([&] { return probe_now("td").listening; }));
  EXPECT_EQ(probe_now("td").reason, "");

  auto fired = fire(fire_cmd(7, "td", "boom"));
  EXPECT_TRUE(fired.ok);
  EXPECT_EQ(fired.id, 7u);
  EXPECT_EQ(client.read_line(), R"({"type":"effect","requestId":1,"effectId":"boom","username":"Corvantis"})");
  fire_gift(5, "ann");
  fire_gift(6, "ann");
  EXPECT_EQ(client.read_line(), R"({"type":"effect","requestId":2,"effectId":"spawn","username":"ann","count":2})");

  // Same target: the worker, and so the client's connection, stays.
  configure(rt.ex(), {{"td", game("tcp", port, {Binding{6, "other", {}, nullptr}})}});
  fire_gift(6, "bob");
  EXPECT_EQ(client.read_line(), R"({"type":"effect","requestId":3,"effectId":"other","username":"bob"})");

  // Another protocol on the same port: a new worker, the old one lets go.
  configure(rt.ex(), {{"td", game("http", port)}});
  EXPECT_TRUE(client.sees_end());
}

TEST_F(RelayTest, HttpGameGetsFiredAndGiftedEffects) {
  peers::HttpGame http;
  configure(rt.ex(), {{"hg", game("http", http.port(), {Binding{5, "rain", {}, Json::array({1, 2})}})},
                      {"up", game("HTTP", http.port(), {Binding{5, "never"}})}});
  EXPECT_TRUE(fire(fire_cmd(1, "hg", "boom", "power", 9)).ok);
  auto request = http.next_request();
  ASSERT_TRUE(request);
  EXPECT_EQ(request->body, R"({"Action":"boom","power":9})");

  auto upper = fire(fire_cmd(2, "up", "boom"));
  EXPECT_FALSE(upper.ok);
  EXPECT_EQ(upper.reason, "unsupported protocol: HTTP");

  // The upper-case game takes its gift job but never sends it.
  fire_gift(5, "ann");
  request = http.next_request();
  ASSERT_TRUE(request);
  EXPECT_EQ(request->body, R"({"Action":"rain","value":[1,2]})");
  configure(rt.ex(), {});  // ends both workers once their queues are drained
  EXPECT_EQ(probe_now("hg").reason, "not configured");
  EXPECT_EQ(http.received(), 2u);
}

TEST_F(RelayTest, ProbeAnswers) {
  peers::HttpGame http;
  peers::StuckListener stuck;
  configure(rt.ex(), {
                         {"tcp-idle", game("tcp", peers::free_port())},
                         {"http-up", game("http", http.port())},
                         {"upper-up", game("HTTP", http.port())},
                         {"http-down", game("http", peers::free_port())},
                         {"no-host", game("http", http.port(), {}, "")},
                         {"stuck", game("http", stuck.port())},
                     });
  struct Case {
    std::string game;
    bool listening;
    std::string reason;
  };
  std::vector<Case> cases = {
      {"unknown", false, "not configured"}, {"tcp-idle", false, "not listening"}, {"http-up", true, ""},
      {"upper-up", true, ""},             {"http-down", false, "not listening"}, {"no-host", false, "not listening"},
  };
  if (stuck.stuck()) cases.push_back({"stuck", false, "timed out"});
  for (const auto& c : cases) {
    auto result = probe_now(c.game);
    EXPECT_EQ(result.listening, c.listening) << c.game;
    EXPECT_EQ(result.reason, c.reason) << c.game;
  }
  if (!stuck.stuck()) GTEST_SKIP() << "this system does not let a connection hang";
}

TEST_F(RelayTest, BusyGameDropsWhatItCannotQueue) {
  peers::HttpGame silent(/*answer=*/false);  // holds the worker on its first job
  configure(rt.ex(), {{"slow", game("http", silent.port())}});
  std::vector<std::string> reasons;
  for (int i = 0; i < 70; ++i) reasons.push_back(fire(fire_cmd(i, "slow", "e")).reason);
  // The worker takes at most one job off the queue while the loop runs,
  // whenever it gets to it.
  for (int i = 0; i < 64; ++i) EXPECT_EQ(reasons[i], "") << i;
  int dropped = 0;
  for (int i = 64; i < 70; ++i) {
    if (reasons[i].empty()) continue;
    EXPECT_EQ(reasons[i], "dropped: queue full") << i;
    ++dropped;
  }
  EXPECT_GE(dropped, 5);
}

}  // namespace
}  // namespace cv::relay
