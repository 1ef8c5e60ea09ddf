// The registry operations without any network: which workers exist after a
// configure, what fire answers, and which jobs land on which queue.
#include "relay/registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

#include "common/json_writer.h"
#include "runtime/task.h"

namespace cv::relay {
namespace {

// Drives apply_configure, apply_fire and apply_gift directly on a RelayRegistry while no worker
// runs. The fixture's start callback keeps the WorkerStart it is handed, so a test holds the
// receiving end of the job queue and plays the worker: it drains jobs, or closes the queue as a
// worker that ended would. The usual path is configure, then fire or gift, then drain, then a look
// at the jobs and the registry's maps. Indexes into `started` follow the order of starts and keep
// growing across configures, so a replacement worker gets a new index while the old queue can
// still be inspected.
GameEntry game(std::string protocol, std::uint16_t port, std::vector<Binding> bindings = {},
               std::string host = "127.0.0.1") {
  return GameEntry{GameTarget{std::move(protocol), std::move(host), port}, std::move(bindings)};
}

Binding binding(std::uint64_t gift, std::string effect, std::optional<std::string> param_id = std::nullopt,
                Json param = nullptr) {
  return Binding{gift, std::move(effect), std::move(param_id), std::move(param)};
}

// The id is fixed at 41 so that FireReasons can check that the result carries the command's own
// id, which is separate from the request id the registry hands to a job.
cmd::RelayFire fire_cmd(std::string game_id, std::string effect = "boom", std::optional<std::string> param_id = {},
                        Json param = nullptr) {
  return cmd::RelayFire{41, std::move(game_id), std::move(effect), std::move(param_id), std::move(param)};
}

// Stands in for the real workers: keeps every started worker's queue.
class RegistryTest : public ::testing::Test {
 protected:
  std::vector<DroppedJobs> configure(RelayGames games) {
    // Storing the start keeps the queue's receiver alive, so jobs stay queued until a test takes
    // them. The empty TaskHandle means no task stands behind the worker.
    return apply_configure(registry, std::move(games), [this](WorkerStart start) {
      started.push_back(std::move(start));
      return rt::TaskHandle{};
    });
  }

  // The jobs queued for the worker started as `index`.
  std::vector<RelayJob> drain(std::size_t index) {
    std::vector<RelayJob> jobs;
    // try_recv comes back empty both for an open queue with nothing in it and for a closed one;
    // the flag tells them apart, and drain ignores it. Draining removes the jobs, so a second call
    // sees just what was queued since.
    bool closed = false;
    while (auto job = started.at(index).jobs.try_recv(closed)) jobs.push_back(std::move(*job));
    return jobs;
  }

  // Finds the first start for the game, which after a replacement is the old worker; tests that
  // want the newer one use its index. Looking up by name avoids relying on the order in which one
  // configure starts several games.
  std::size_t started_for(const std::string& game_id) const {
    for (std::size_t i = 0; i < started.size(); ++i) {
      if (started[i].game_id == game_id) return i;
    }
    ADD_FAILURE() << "no worker started for " << game_id;
    return 0;
  }

  RelayRegistry registry;
  std::vector<WorkerStart> started;
};

TEST(RelayRequest, BodiesForEachProtocol) {
  struct Case {
    std::string protocol;
    std::optional<std::string> param_id;
    Json param;
    std::string body;
  };
  // A parameter goes under its param_id, or under "value" when it has none, and a null parameter
  // adds no key even if param_id is set. False is a real value and is sent. "HTTP" gets the same
  // body as "http", although apply_fire refuses that spelling.
  const Case cases[] = {
      {"tcp", "power", 3, R"({"type":"effect","requestId":7,"effectId":"boom","username":"ann","power":3})"},
      {"tcp", std::nullopt, "x", R"({"type":"effect","requestId":7,"effectId":"boom","username":"ann","value":"x"})"},
      {"tcp", "power", nullptr, R"({"type":"effect","requestId":7,"effectId":"boom","username":"ann"})"},
      {"http", std::nullopt, Json{{"a", 1}}, R"({"Action":"boom","value":{"a":1}})"},
      {"http", "power", 2.5, R"({"Action":"boom","power":2.5})"},
      {"http", std::nullopt, nullptr, R"({"Action":"boom"})"},
      {"HTTP", "power", false, R"({"Action":"boom","power":false})"},
      // A parameter named like a fixed key takes that key's place.
      {"tcp", "effectId", "other", R"({"type":"effect","requestId":7,"effectId":"other","username":"ann"})"},
  };
  for (const auto& c : cases) {
    RelayJob job{"boom", "ann", c.param_id, c.param, 7};
    EXPECT_EQ(json::dump(build_relay_request(job, c.protocol)), c.body) << c.protocol;
  }
}

TEST_F(RegistryTest, FireReasons) {
  EXPECT_EQ(apply_fire(registry, fire_cmd("g")).reason, "unreachable: not configured");

  configure({{"up", game("HTTP", 9001)}, {"odd", game("udp", 9002)}, {"ok", game("tcp", 9003)},
             {"gone", game("http", 9004)}});
  // Takes away the worker but leaves the game configured, so the fire gets past the "not
  // configured" check and reaches the "no worker" answer.
  registry.workers.erase("gone");
  struct Case {
    std::string game;
    bool ok;
    std::string reason;
  };
  const Case cases[] = {
      {"nope", false, "unreachable: not configured"},
      {"up", false, "unsupported protocol: HTTP"},
      {"odd", false, "unsupported protocol: udp"},
      {"gone", false, "unreachable: no worker"},
      {"ok", true, ""},
  };
  for (const auto& c : cases) {
    auto result = apply_fire(registry, fire_cmd(c.game));
    EXPECT_EQ(result.id, 41u) << c.game;
    EXPECT_EQ(result.ok, c.ok) << c.game;
    EXPECT_EQ(result.reason, c.reason) << c.game;
  }
  // Only the accepted fire took a request id.
  auto jobs = drain(started_for("ok"));
  ASSERT_EQ(jobs.size(), 1u);
  // Five fires were refused before this one, one ahead of the configure and four from the table.
  // If refusals used up ids, this would be 6.
  EXPECT_EQ(jobs[0].request_id, 1u);
}

TEST_F(RegistryTest, FiredJobCarriesTheCommandCreditedToTheHost) {
  configure({{"g", game("tcp", 9000)}});
  ASSERT_TRUE(apply_fire(registry, fire_cmd("g", "boom", "power", 5)).ok);
  ASSERT_TRUE(apply_fire(registry, fire_cmd("g", "fizz", "power", nullptr)).ok);
  auto jobs = drain(0);
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_EQ(jobs[0].effect_id, "boom");
  // The command has no username; the registry fills in this fixed name for host fires, while gift
  // jobs carry the viewer's name.
  EXPECT_EQ(jobs[0].username, "Corvantis");
  EXPECT_EQ(jobs[0].param_id, "power");
  EXPECT_EQ(jobs[0].param, 5);
  EXPECT_EQ(jobs[0].request_id, 1u);
  EXPECT_EQ(jobs[1].effect_id, "fizz");
  EXPECT_TRUE(jobs[1].param.is_null());
  EXPECT_EQ(jobs[1].request_id, 2u);
}

TEST_F(RegistryTest, UnchangedTargetKeepsItsWorkerAndQueuedJobs) {
  configure({{"g", game("tcp", 9000)}});
  ASSERT_TRUE(apply_fire(registry, fire_cmd("g")).ok);
  configure({{"g", game("tcp", 9000, {binding(1, "new")})}});
  EXPECT_EQ(started.size(), 1u);
  // The job queued before the second configure is still there. Taking it out here also leaves the
  // queue empty, so the next drain can hold nothing but the gift's job.
  EXPECT_EQ(drain(0).size(), 1u);
  // The new bindings are in use.
  apply_gift(registry, 1, "ann");
  auto jobs = drain(0);
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].effect_id, "new");
}

TEST_F(RegistryTest, ChangedTargetReplacesTheWorker) {
  struct Case {
    const char* what;
    GameEntry entry;
  };
  const Case cases[] = {
      {"port", game("tcp", 9001)},
      {"protocol", game("http", 9000)},
      {"host", game("tcp", 9000, {}, "localhost")},
      {"empty host", game("tcp", 9000, {}, "")},
  };
  for (const auto& c : cases) {
    // Registry and starts are reset together, so that in each case index 0 is the old worker and
    // index 1 its replacement.
    registry = RelayRegistry{};
    started.clear();
    configure({{"g", game("tcp", 9000)}});
    ASSERT_TRUE(apply_fire(registry, fire_cmd("g")).ok);
    const auto dropped = configure({{"g", c.entry}});
    ASSERT_EQ(started.size(), 2u) << c.what;
    EXPECT_EQ(started[1].target, c.entry.target) << c.what;
    // The old queue is closed and what it held dropped and counted: the
    // old worker sends nothing more to the old target.
    bool closed = false;
    // One job was queued, yet nothing comes out: it was discarded rather than left for the old
    // worker to finish. The closed flag below rules out a queue that is merely empty and still
    // open.
    EXPECT_FALSE(started[0].jobs.try_recv(closed)) << c.what;
    EXPECT_TRUE(closed) << c.what;
    ASSERT_EQ(dropped.size(), 1u) << c.what;
    EXPECT_EQ(dropped[0].game_id, "g") << c.what;
    EXPECT_EQ(dropped[0].count, 1u) << c.what;
    EXPECT_EQ(registry.workers.at("g").target, c.entry.target) << c.what;
  }
}

TEST_F(RegistryTest, RemovedGameLosesItsWorkerAndDroppedCount) {
  configure({{"a", game("tcp", 9000)}, {"b", game("http", 9001)}});
  const auto b = started_for("b");
  started[b].jobs.close();  // the worker has ended
  // A closed queue refuses a job with the same reason as a full one, and the refusal is counted in
  // `dropped`. That gives the next configure a count to clear.
  EXPECT_EQ(apply_fire(registry, fire_cmd("b")).reason, "dropped: queue full");
  EXPECT_EQ(registry.dropped.at("b"), 1u);

  configure({{"a", game("tcp", 9000)}});
  EXPECT_FALSE(registry.workers.contains("b"));
  EXPECT_FALSE(registry.dropped.contains("b"));
  EXPECT_FALSE(registry.games.contains("b"));
  EXPECT_EQ(apply_fire(registry, fire_cmd("b")).reason, "unreachable: not configured");
}

// A worker that could not bind closes its queue and ends: fires find no
// room, and the next configure, even with the same target, starts another.
TEST_F(RegistryTest, AnEndedWorkerIsReplacedByTheNextConfigure) {
  // The second game is the control: its worker is alive and its target unchanged, so the next
  // configure must leave it alone.
  configure({{"g", game("tcp", 9000)}, {"h", game("tcp", 9001)}});
  const auto g = started_for("g");
  started[g].jobs.close();
  auto refused = apply_fire(registry, fire_cmd("g"));
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.reason, "dropped: queue full");

  // Nothing was queued on the ended worker, so nothing is told dropped.
  EXPECT_TRUE(configure({{"g", game("tcp", 9000)}, {"h", game("tcp", 9001)}}).empty());
  // Two starts from the first configure plus one for g. Four would mean that h was restarted as
  // well.
  ASSERT_EQ(started.size(), 3u);
  EXPECT_EQ(started[2].game_id, "g");
  EXPECT_TRUE(apply_fire(registry, fire_cmd("g")).ok);
  EXPECT_EQ(drain(2).size(), 1u);
  // Compares the flag's identity, not its value: the registry must now watch the new worker's flag
  // instead of the ended one's.
  EXPECT_EQ(registry.workers.at("g").connected, started[2].connected);
}

// Switched off, a game's worker goes with the jobs it had queued, counted
// per game; games whose worker stays keep theirs.
TEST_F(RegistryTest, SwitchedOffGamesDropTheirQueuedJobsCounted) {
  configure({{"a", game("tcp", 9000)}, {"b", game("http", 9001)}, {"c", game("tcp", 9002)}, {"d", game("tcp", 9003)}});
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(apply_fire(registry, fire_cmd("a")).ok);
  ASSERT_TRUE(apply_fire(registry, fire_cmd("b")).ok);
  ASSERT_TRUE(apply_fire(registry, fire_cmd("d")).ok);
  auto dropped = configure({{"d", game("tcp", 9003)}});
  // Sorted so that the checks do not depend on the order in which the registry reports the games.
  std::sort(dropped.begin(), dropped.end(), [](const auto& x, const auto& y) { return x.game_id < y.game_id; });
  ASSERT_EQ(dropped.size(), 2u);  // c had nothing queued
  EXPECT_EQ(dropped[0].game_id, "a");
  EXPECT_EQ(dropped[0].count, 3u);
  EXPECT_EQ(dropped[1].game_id, "b");
  EXPECT_EQ(dropped[1].count, 1u);
  for (const char* gone : {"a", "b", "c"}) {
    bool closed = false;
    EXPECT_FALSE(started[started_for(gone)].jobs.try_recv(closed)) << gone;
    EXPECT_TRUE(closed) << gone;
  }
  EXPECT_EQ(drain(started_for("d")).size(), 1u);
}

TEST_F(RegistryTest, The65thJobIsDropped) {
  configure({{"g", game("tcp", 9000, {binding(9, "gift")})}});
  // Fills the queue exactly to capacity; nothing drains it, so the next job is the first without
  // room.
  for (std::size_t i = 0; i < kJobQueueCapacity; ++i) ASSERT_TRUE(apply_fire(registry, fire_cmd("g")).ok) << i;
  auto result = apply_fire(registry, fire_cmd("g"));
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.reason, "dropped: queue full");
  apply_gift(registry, 9, "ann");
  // One refused host fire and one gift that found no room: both kinds add to the same count.
  EXPECT_EQ(registry.dropped.at("g"), 2u);

  // Room again once the worker takes a job.
  bool closed = false;
  ASSERT_TRUE(started[0].jobs.try_recv(closed));
  EXPECT_TRUE(apply_fire(registry, fire_cmd("g")).ok);
  // The count is a running total; a job accepted later does not reset it.
  EXPECT_EQ(registry.dropped.at("g"), 2u);
}

TEST_F(RegistryTest, GiftFiresEveryMatchingBindingWithConsecutiveIds) {
  configure({
      {"a", game("tcp", 9000, {binding(5, "a1", "power", 1), binding(6, "other"), binding(5, "a2")})},
      {"b", game("HTTP", 9001, {binding(5, "b1", std::nullopt, "big")})},
      {"c", game("http", 9002, {binding(7, "c1")})},
  });
  apply_gift(registry, 5, "ann");

  auto a = drain(started_for("a"));
  auto b = drain(started_for("b"));
  EXPECT_TRUE(drain(started_for("c")).empty());
  ASSERT_EQ(a.size(), 2u);
  // The "HTTP" game gets its gift job although apply_fire would refuse that protocol: apply_gift
  // does not make that check.
  ASSERT_EQ(b.size(), 1u);
  EXPECT_EQ(a[0].effect_id, "a1");
  EXPECT_EQ(a[0].param_id, "power");
  EXPECT_EQ(a[0].param, 1);
  EXPECT_EQ(a[1].effect_id, "a2");
  EXPECT_EQ(a[1].request_id, a[0].request_id + 1);  // list order within a game
  EXPECT_EQ(b[0].effect_id, "b1");
  EXPECT_EQ(b[0].param, "big");
  for (const auto* job : {&a[0], &a[1], &b[0]}) EXPECT_EQ(job->username, "ann");
  // Compared as a set because the order between games is left open: a may take 1 and 2 with b on
  // 3, or b may take 1 with a on 2 and 3.
  std::set<std::uint64_t> ids{a[0].request_id, a[1].request_id, b[0].request_id};
  EXPECT_EQ(ids, (std::set<std::uint64_t>{1, 2, 3}));

  apply_gift(registry, 404, "ann");  // bound nowhere: takes no id
  ASSERT_TRUE(apply_fire(registry, fire_cmd("a")).ok);
  EXPECT_EQ(drain(started_for("a")).at(0).request_id, 4u);
}

TEST_F(RegistryTest, GiftForAGameWithoutWorkerStillTakesAnId) {
  configure({{"a", game("tcp", 9000, {binding(5, "a1")})}});
  // The game and its binding stay configured, so the gift still matches but has no queue to go to.
  registry.workers.erase("a");
  apply_gift(registry, 5, "ann");
  EXPECT_FALSE(registry.dropped.contains("a"));
  configure({{"a", game("tcp", 9000, {binding(5, "a1")})}});
  apply_gift(registry, 5, "ann");
  // The first gift used id 1 without being queued or counted as dropped, so this one gets 2. It
  // sits at index 1 because the second configure found no worker and started another, even though
  // the target was the same.
  EXPECT_EQ(drain(1).at(0).request_id, 2u);
}

TEST_F(RegistryTest, NewWorkersShareTheirConnectedFlagWithTheRegistry) {
  configure({{"a", game("tcp", 9000)}, {"b", game("http", 9001)}});
  for (const auto& start : started) {
    EXPECT_FALSE(start.connected->load());
    // Both sides must hold the same flag, or a worker setting its copy would go unseen by the
    // registry.
    EXPECT_EQ(start.connected, registry.workers.at(start.game_id).connected);
  }
}

}  // namespace
}  // namespace cv::relay
