// The relay as the service core drives it: configure, fire, gifts and
// probes, with real game peers on 127.0.0.1.
#include "relay/relay.h"

#include <gtest/gtest.h>

#include <set>

#include "runtime/task.h"
#include "relay/registry.h"
#include "peers.h"
#include "runtime.h"

namespace cv::relay {
namespace {

using peers::eventually;

GameEntry game_entry(std::string protocol, std::uint16_t port, std::vector<Binding> bindings = {},
               std::string host = "127.0.0.1") {
  return GameEntry{GameTarget{std::move(protocol), std::move(host), port}, std::move(bindings)};
}

cmd::RelayFire fire_cmd(std::uint64_t id, std::string game_id, std::string effect,
                        std::optional<std::string> param_id = {}, Json param = nullptr) {
  return cmd::RelayFire{id, std::move(game_id), std::move(effect), std::move(param_id), std::move(param)};
}

// A relay of the test's own, driven through its link as the main task
// drives the service's; its answers come out on `out`.
class RelayTest : public ::testing::Test {
 protected:
  RelayTest() {
    auto commands = rt::make_channel<RelayCommand>(kRelayQueueCapacity);
    auto answers = rt::make_channel<SidecarMessage>(256);
    link = RelayLink(rt.ex(), std::move(commands.tx));
    out = std::move(answers.rx);
    task = rt::spawn(rt.ex(), run_relay(rt.ex(), std::move(commands.rx), std::move(answers.tx)));
  }

  void configure(RelayGames games) { link.configure(std::move(games)); }

  report::RelayFireResult fire(cmd::RelayFire command) {
    if (auto refused = link.fire(std::move(command))) return *refused;
    return next<report::RelayFireResult>();
  }

  void fire_gift(std::uint64_t gift_id, std::string viewer) { link.fire_gift(gift_id, std::move(viewer)); }

  report::RelayProbeResult probe_now(const std::string& game_id) {
    EXPECT_FALSE(link.probe(cmd::RelayProbe{99, game_id}));
    auto result = next<report::RelayProbeResult>();
    EXPECT_EQ(result.id, 99u);
    return result;
  }

  // The relay's next answer, which must be a `T`.
  template <typename T>
  T next() {
    auto answer = rt.block_on(out.recv());
    if (!answer || !std::holds_alternative<T>(*answer)) {
      ADD_FAILURE() << "no answer of the expected kind";
      return {};
    }
    return std::get<T>(*answer);
  }

  TestRuntime rt;
  // Declared after the runtime: dropping the link ends the relay first.
  RelayLink link;
  rt::Receiver<SidecarMessage> out;
  rt::TaskHandle task;
};

TEST_F(RelayTest, TcpGameGetsFiredAndGiftedEffects) {
  const auto port = peers::free_port();
  configure({{"td", game_entry("tcp", port, {Binding{5, "spawn", "count", 2}})}});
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
  configure({{"td", game_entry("tcp", port, {Binding{6, "other", {}, nullptr}})}});
  fire_gift(6, "bob");
  EXPECT_EQ(client.read_line(), R"({"type":"effect","requestId":3,"effectId":"other","username":"bob"})");

  // Another protocol on the same port: a new worker, the old one lets go.
  configure({{"td", game_entry("http", port)}});
  EXPECT_TRUE(client.sees_end());
}

TEST_F(RelayTest, HttpGameGetsFiredAndGiftedEffects) {
  peers::HttpGame http;
  configure({{"hg", game_entry("http", http.port(), {Binding{5, "rain", {}, Json::array({1, 2})}})},
                      {"up", game_entry("HTTP", http.port(), {Binding{5, "never"}})}});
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
  configure({});  // ends both workers once their queues are drained
  EXPECT_EQ(probe_now("hg").reason, "not configured");
  EXPECT_EQ(http.received(), 2u);
}

TEST_F(RelayTest, ProbeAnswers) {
  peers::HttpGame http;
  peers::StuckListener stuck;
  configure({
                         {"tcp-idle", game_entry("tcp", peers::free_port())},
                         {"http-up", game_entry("http", http.port())},
                         {"upper-up", game_entry("HTTP", http.port())},
                         {"http-down", game_entry("http", peers::free_port())},
                         {"no-host", game_entry("http", http.port(), {}, "")},
                         {"stuck", game_entry("http", stuck.port())},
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
  configure({{"slow", game_entry("http", silent.port())}});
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

TEST_F(RelayTest, StoppingTheRelayEndsItsWorkersAfterWhatItWasSent) {
  const auto port = peers::free_port();
  configure({{"td", game_entry("tcp", port)}});
  peers::GameClient client(port);
  ASSERT_TRUE(eventually([&] { return probe_now("td").listening; }));
  // Queued right before the link goes: still delivered, then the end.
  EXPECT_FALSE(link.fire(fire_cmd(1, "td", "last")));
  link = {};
  EXPECT_EQ(next<report::RelayFireResult>().ok, true);
  EXPECT_EQ(client.read_line(), R"({"type":"effect","requestId":1,"effectId":"last","username":"Corvantis"})");
  EXPECT_TRUE(client.sees_end());
  EXPECT_TRUE(eventually([&] { return task.finished(); }));
}

// The main task's side against a relay that does not read its queue.
TEST(RelayLink, NeverWaitsForAFullQueue) {
  TestRuntime rt;
  auto [tx, rx] = rt::make_channel<RelayCommand>(kRelayQueueCapacity);
  RelayLink link(rt.ex(), std::move(tx));
  for (std::uint64_t i = 0; i < kRelayJobLimit; ++i) EXPECT_FALSE(link.fire(fire_cmd(i, "g", "e"))) << i;

  // Jobs past the limit are refused at once, as a busy game's would be.
  auto refused = link.fire(fire_cmd(500, "g", "e"));
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->id, 500u);
  EXPECT_FALSE(refused->ok);
  EXPECT_EQ(refused->reason, "dropped: queue full");
  link.fire_gift(5, "ann");
  EXPECT_EQ(rx.size(), kRelayJobLimit);

  // Configures and probes have the rest of the queue; a probe that finds
  // no room at all waits in the link and goes in once there is.
  link.configure({});
  for (std::uint64_t id = 1; rx.size() < kRelayQueueCapacity; ++id) EXPECT_FALSE(link.probe(cmd::RelayProbe{id, "g"}));
  EXPECT_FALSE(link.probe(cmd::RelayProbe{777, "late"}));
  bool closed = false;
  ASSERT_TRUE(rx.try_recv(closed));
  ASSERT_TRUE(eventually([&] { return rx.size() == kRelayQueueCapacity; }));
  std::optional<RelayCommand> last;
  while (auto command = rx.try_recv(closed)) last = std::move(command);
  ASSERT_TRUE(last && std::holds_alternative<cmd::RelayProbe>(*last));
  EXPECT_EQ(std::get<cmd::RelayProbe>(*last).id, 777u);

  // Without a relay nothing is queued, and the link answers for it.
  rx.close();
  EXPECT_TRUE(link.fire(fire_cmd(9, "g", "e")));
  auto unanswered = link.probe(cmd::RelayProbe{10, "g"});
  ASSERT_TRUE(unanswered);
  EXPECT_EQ(unanswered->id, 10u);
  EXPECT_FALSE(unanswered->listening);
  EXPECT_EQ(unanswered->reason, "not configured");
}

// A relay that takes nothing (stalled on a host that does not read its
// answers) never holds up the main task: configures past the queue's room
// wait in the link, the newest in place of the older ones, which the host
// hears were dropped; probes wait behind it in order, a bounded number;
// no job goes ahead of them.
TEST(RelayLink, ConfiguresAndProbesWaitInTheLinkNeverInTheCore) {
  TestRuntime rt;
  auto [tx, rx] = rt::make_channel<RelayCommand>(kRelayQueueCapacity);
  auto [out_tx, out_rx] = rt::make_channel<SidecarMessage>(16);
  RelayLink link(rt.ex(), std::move(tx), std::move(out_tx));
  for (std::uint64_t i = 0; i < kRelayJobLimit; ++i) EXPECT_FALSE(link.fire(fire_cmd(i, "g", "e"))) << i;
  constexpr int kConfigures = 300;
  auto games_of = [](int i) { return RelayGames{{"g" + std::to_string(i), game_entry("tcp", 1)}}; };
  for (int i = 0; i < kConfigures / 2; ++i) link.configure(games_of(i));
  EXPECT_FALSE(link.probe(cmd::RelayProbe{900, "g"}));
  for (int i = kConfigures / 2; i < kConfigures; ++i) link.configure(games_of(i));
  for (std::uint64_t id = 901; id < 901 + kRelayWaitingProbes - 1; ++id) EXPECT_FALSE(link.probe(cmd::RelayProbe{id, "g"}));
  auto late = link.probe(cmd::RelayProbe{1000, "g"});
  ASSERT_TRUE(late);
  EXPECT_EQ(late->reason, "dropped: queue full");
  EXPECT_TRUE(link.fire(fire_cmd(1001, "g", "e")));

  // The relay takes again: all that waited comes, in order.
  std::vector<std::string> configured;
  std::vector<std::uint64_t> probed;
  std::size_t fired = 0;
  bool closed = false;
  ASSERT_TRUE(eventually([&] {
    while (auto command = rx.try_recv(closed)) {
      if (auto* c = std::get_if<relay_cmd::Configure>(&*command)) {
        configured.push_back(c->games.begin()->first);
      } else if (auto* p = std::get_if<cmd::RelayProbe>(&*command)) {
        probed.push_back(p->id);
      } else {
        ++fired;
      }
    }
    return probed.size() == kRelayWaitingProbes;
  }));
  // One that waited may already be on its way when the next comes, and
  // then stays: the newest takes the place of the rest.
  const std::size_t room = kRelayQueueCapacity - kRelayJobLimit;
  ASSERT_TRUE(configured.size() == room + 1 || configured.size() == room + 2) << configured.size();
  for (std::size_t i = 0; i < room; ++i) EXPECT_EQ(configured[i], "g" + std::to_string(i));
  EXPECT_EQ(configured.back(), "g" + std::to_string(kConfigures - 1));
  EXPECT_EQ(fired, kRelayJobLimit);
  EXPECT_EQ(probed.front(), 900u);
  EXPECT_EQ(probed.back(), 900u + kRelayWaitingProbes - 1);
  // Once all is handed on, jobs go in again, and the host has heard of
  // every configure dropped.
  ASSERT_TRUE(eventually([&] { return !link.fire(fire_cmd(1002, "g", "e")); }));
  std::uint64_t dropped = 0;
  while (auto line = out_rx.try_recv(closed)) {
    const auto& log = std::get<report::Log>(*line);
    EXPECT_EQ(log.level, "warn");
    const auto n = std::stoull(log.message.substr(std::string("dropped ").size()));
    EXPECT_EQ(log.message, "dropped " + std::to_string(n) + " relay_configure for the game relay, which is not keeping up");
    dropped += n;
  }
  EXPECT_EQ(dropped + configured.size(), static_cast<std::uint64_t>(kConfigures));
}

// A relay that ends while probes wait in the link (or while one is being
// handed on) never leaves the host without an answer: each waiting probe is
// answered "not configured", as one offered after the end is at once.
TEST(RelayLink, ProbesWaitingWhenTheRelayEndsAreAnswered) {
  TestRuntime rt;
  auto [tx, rx] = rt::make_channel<RelayCommand>(kRelayQueueCapacity);
  auto [out_tx, out_rx] = rt::make_channel<SidecarMessage>(kRelayWaitingProbes + 8);
  RelayLink link(rt.ex(), std::move(tx), std::move(out_tx));
  std::uint64_t id = 1;
  while (rx.size() < kRelayQueueCapacity) ASSERT_FALSE(link.probe(cmd::RelayProbe{id++, "g"}));
  std::set<std::uint64_t> waiting;
  for (int i = 0; i < 3; ++i, ++id) {
    ASSERT_FALSE(link.probe(cmd::RelayProbe{id, "g"}));
    waiting.insert(id);
  }

  rx.close();
  // Offered while the link's task may still be handing on: answered at
  // once, or with the others once that task sees the relay gone.
  if (auto at_once = link.probe(cmd::RelayProbe{id, "g"})) {
    EXPECT_EQ(at_once->id, id);
    EXPECT_EQ(at_once->reason, "not configured");
  } else {
    waiting.insert(id);
  }
  std::set<std::uint64_t> answered;
  bool closed = false;
  ASSERT_TRUE(eventually([&] {
    while (auto line = out_rx.try_recv(closed)) {
      const auto& result = std::get<report::RelayProbeResult>(*line);
      EXPECT_FALSE(result.listening);
      EXPECT_EQ(result.reason, "not configured");
      answered.insert(result.id);
    }
    return answered.size() >= waiting.size();
  }));
  EXPECT_EQ(answered, waiting);
  auto after = link.probe(cmd::RelayProbe{id + 1, "g"});
  ASSERT_TRUE(after);
  EXPECT_EQ(after->reason, "not configured");
}

// A gift no game binds would set off nothing: it never takes a place in the
// queue, which the games' effects and the host's fires share.
TEST(RelayLink, QueuesOnlyGiftsAGameBinds) {
  TestRuntime rt;
  auto [tx, rx] = rt::make_channel<RelayCommand>(kRelayQueueCapacity);
  RelayLink link(rt.ex(), std::move(tx));
  link.fire_gift(5, "ann");
  EXPECT_EQ(rx.size(), 0u);

  link.configure({{"td", game_entry("tcp", 1, {Binding{5, "spawn", "count", 2}})},
                  {"mc", game_entry("http", 2, {Binding{7, "boom", std::nullopt, nullptr}})}});
  EXPECT_TRUE(link.binds_gift(5) && link.binds_gift(7) && !link.binds_gift(6));
  for (std::uint64_t gift : {5, 6, 7}) link.fire_gift(gift, "ann");
  EXPECT_EQ(rx.size(), 3u);  // the configure and gifts 5 and 7

  link.configure({{"td", game_entry("tcp", 1)}});
  link.fire_gift(5, "ann");
  EXPECT_EQ(rx.size(), 4u);  // only the new configure
}

}  // namespace
}  // namespace cv::relay
