// The cloud request broker: ids, replies matched to their waiters, time-outs
// and the shutdown's clear, and the tasks built on it (shared reputation
// fetches, the saved-settings seed, vouch counts).
#include "overlay/game_host/cloud/cloud_requests.h"

#include <gtest/gtest.h>

#include <functional>
#include <regex>

#include "../host_fixture.h"

namespace cv::overlay::game::test {
namespace {

using namespace std::chrono_literals;

// Runs the request coroutines on the fixture's io_context while the test plays the host. The usual
// round is: spawn a task, wait until its request shows among the host messages, answer with
// complete_cloud_request under the same id, then wait for the tasks to end before looking at
// emits, logs or state. The order matters, as a reply whose id has no waiter is dropped. Ids start
// at 1 in each test's fresh state, so tests can count them or write them out. The seed and vouch
// fixtures add their own set-up on top of the same round.
const std::string kToken = "abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789";

// Request and log lists cover the whole test, not the time since the last look, so waits compare
// against running totals.
class CloudTest : public ::testing::Test {
 protected:
  // A request still waiting holds the state: the shutdown's clear lets it go.
  ~CloudTest() override {
    // The order counts: the clear wakes the waiters, the close follows, and the loop then has to
    // run so that the woken coroutines can finish while host_ still exists.
    clear_cloud_requests(host_.state());
    host_.state().tasks.close();
    run_until([&] { return tasks_done(); });
  }

  // Runs the io_context until `done` holds; false when it never did.
  bool run_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s) {
    auto& io = host_.io();
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // An io_context that has run out of work stays stopped, and run_one_for would return at once
    // without this restart.
    io.restart();
    // The condition is tested before the deadline and before any handler runs, so one that already
    // holds returns true without touching the loop.
    while (!done()) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      // The short slice brings control back even when no handler is ready, so `done` and the
      // deadline are looked at again at least about every 10 ms.
      io.run_one_for(10ms);
      // Running dry between two steps is normal here; the restart lets work posted later still
      // run.
      if (io.stopped()) io.restart();
    }
    return true;
  }
  // Everything the host received so far, in order.
  const std::vector<SidecarMessage>& host() {
    // Messages leave the fixture when read, so they are gathered in seen_. A later call may append
    // and so move the elements: don't hold a reference to one across calls.
    for (auto& m : host_.host_messages()) seen_.push_back(std::move(m));
    return seen_;
  }
  // Gives copies of every request so far, notices without an id included. A size of N therefore
  // means N sends since the test began.
  std::vector<report::CloudVouchRequest> requests() {
    std::vector<report::CloudVouchRequest> out;
    for (const auto& m : host()) {
      if (auto* r = std::get_if<report::CloudVouchRequest>(&m)) out.push_back(*r);
    }
    return out;
  }
  std::vector<report::Log> logs() {
    std::vector<report::Log> out;
    for (const auto& m : host()) {
      if (auto* l = std::get_if<report::Log>(&m)) out.push_back(*l);
    }
    return out;
  }
  // Counts tasks that have not ended, so a task still waiting for its reply keeps this false.
  bool tasks_done() { return host_.state().tasks.size() == 0; }
  std::size_t pending() { return host_.state().pending_cloud_requests.size(); }

  // Starts a request task whose outcome lands in `out`.
  void start_request(std::string op, std::optional<std::optional<CloudVouchReply>>& out,
                     std::chrono::milliseconds limit = 90s) {
    // The lambda captures nothing and takes all it needs as parameters, which live in the
    // coroutine's frame; captures would die with the lambda at the end of this statement. `out` is
    // a reference and must outlive the task.
    host_.state().tasks.spawn([](OverlayServerState& state, std::string op, std::chrono::milliseconds limit,
                                 std::optional<std::optional<CloudVouchReply>>& out) -> asio::awaitable<void> {
      // Two levels of optional tell two things apart: the outer one is set once the task has
      // ended, the inner one is empty when no reply came, by time-out or clear.
      out = co_await cloud_request(state, std::move(op), Json::object(), limit);
    }(host_.state(), std::move(op), limit, out));
  }

  HostFixture host_;
  std::vector<SidecarMessage> seen_;
};

TEST_F(CloudTest, IdsCountFromOneAndNoticesHaveNone) {
  std::optional<std::optional<CloudVouchReply>> first, second;
  start_request("getVouchCounts", first);
  // Waiting after each send fixes the order of the three, which the checks by index below rely on.
  ASSERT_TRUE(run_until([&] { return requests().size() == 1; }));
  // A notice expects no answer: it is sent without an id, adds nothing to the pending requests and
  // uses up no number, so the next request gets id 2, not 3.
  host_.state().tasks.spawn([](OverlayServerState& state) -> asio::awaitable<void> {
    post_cloud_vouch_notify(state, "dispatchWebhook", Json::parse(R"({"w":1})"));
    co_return;
  }(host_.state()));
  ASSERT_TRUE(run_until([&] { return requests().size() == 2; }));
  start_request("getReputation", second);
  ASSERT_TRUE(run_until([&] { return requests().size() == 3; }));

  auto sent = requests();
  EXPECT_EQ(sent[0].id, 1u);
  EXPECT_EQ(sent[0].op, "getVouchCounts");
  EXPECT_EQ(sent[1].id, std::nullopt);
  EXPECT_EQ(sent[1].op, "dispatchWebhook");
  EXPECT_EQ(sent[1].args, Json::parse(R"({"w":1})"));
  EXPECT_EQ(sent[2].id, 2u);
  // Three messages went out but two wait for an answer.
  EXPECT_EQ(pending(), 2u);

  // Replies find their own waiter whatever the order.
  complete_cloud_request(host_.state(), 2, false, Json("two"));
  complete_cloud_request(host_.state(), 1, true, Json("one"));
  // Both outcomes must be set, since the replies were given in the reverse order of the requests.
  ASSERT_TRUE(run_until([&] { return first && second; }));
  ASSERT_TRUE(*first && *second);
  EXPECT_EQ((*first)->data, "one");
  EXPECT_TRUE((*first)->ok);
  EXPECT_EQ((*second)->data, "two");
  // A refusal is still a reply: the inner optional is filled and `ok` is false, unlike a time-out,
  // where it is empty.
  EXPECT_FALSE((*second)->ok);
  EXPECT_EQ(pending(), 0u);
}

TEST_F(CloudTest, ALateReplyIsIgnored) {
  std::optional<std::optional<CloudVouchReply>> outcome;
  // The short limit lets the request run out with no answer given.
  start_request("getVouchCounts", outcome, 20ms);
  ASSERT_TRUE(run_until([&] { return outcome.has_value(); }));
  EXPECT_FALSE(*outcome);
  // The time-out itself takes the entry away, so the reply below finds no waiter for id 1.
  EXPECT_EQ(pending(), 0u);
  complete_cloud_request(host_.state(), 1, true, Json::object());  // dropped without a trace
  EXPECT_EQ(pending(), 0u);

  // The reputation fetch that timed out has sent the defaults.
  host_.state().cloud_reply_limit = 20ms;
  host_.state().tasks.spawn(fetch_reputation(host_.ptr(), "s1"));
  // Waiting for the request alone would be too early: the task has to end, through its time-out,
  // before the late reply is given.
  ASSERT_TRUE(run_until([&] { return requests().size() == 2 && tasks_done(); }));
  complete_cloud_request(host_.state(), 2, true, Json::parse(R"({"score":9})"));
  const Json defaults = Json::parse(R"({"score":0,"tier":"NEW","totalVouches":0,"uniqueVouchers":0})");
  // The score of 9 came too late to show. The defaults go out as two events, without the
  // vouchBadgesToggled that a good reply brings.
  EXPECT_EQ(host_.pages().take(), (std::vector<PageEmit>{{"socket:s1", "reputation", defaults},
                                                         {"socket:s1", "trustScore", defaults}}));
}

TEST_F(CloudTest, ClearWakesEveryWaiter) {
  // Sized at once because each task keeps a reference to its element; growing the vector later
  // would move them.
  std::vector<std::optional<std::optional<CloudVouchReply>>> outcomes(3);
  for (auto& outcome : outcomes) start_request("getReputation", outcome);
  ASSERT_TRUE(run_until([&] { return requests().size() == 3; }));
  clear_cloud_requests(host_.state());
  // The entries are gone as soon as the clear returns, before the loop has run any woken task.
  EXPECT_EQ(pending(), 0u);
  ASSERT_TRUE(run_until([&] { return tasks_done(); }));
  for (auto& outcome : outcomes) {
    ASSERT_TRUE(outcome);
    // A cleared waiter sees the same as one that timed out, an outcome without a reply.
    EXPECT_FALSE(*outcome);
  }
}

TEST_F(CloudTest, PagesShareOneReputationRequest) {
  auto& state = host_.state();
  state.tasks.spawn(fetch_reputation(host_.ptr(), "s1"));
  ASSERT_TRUE(run_until([&] { return requests().size() == 1; }));
  state.tasks.spawn(fetch_reputation(host_.ptr(), "s2"));
  ASSERT_TRUE(run_until([&] { return state.tasks.size() == 1; }));  // s2 joined and left it to s1
  // The second page added no request of its own, so the one reply below has to serve both.
  EXPECT_EQ(requests().size(), 1u);
  EXPECT_EQ(requests()[0].op, "getReputation");
  EXPECT_EQ(requests()[0].args, Json::object());

  // Null for vouchBadgesEnabled counts as enabled, and the missing uniqueVouchers becomes 0 in the
  // emits.
  complete_cloud_request(state, 1, true,
                         Json::parse(R"({"score":80,"tier":"GOLD","totalVouches":5,"vouchBadgesEnabled":null})"));
  ASSERT_TRUE(run_until([&] { return tasks_done(); }));
  const Json badges = Json::parse(R"({"enabled":true,"totalVouches":5})");
  const Json reputation = Json::parse(R"({"score":80,"tier":"GOLD","totalVouches":5,"uniqueVouchers":0})");
  std::vector<PageEmit> expected;
  // Sockets are served in the order they asked, each getting its three events before the next
  // one's begin.
  for (const char* socket : {"socket:s1", "socket:s2"}) {
    expected.push_back({socket, "vouchBadgesToggled", badges});
    expected.push_back({socket, "reputation", reputation});
    expected.push_back({socket, "trustScore", reputation});
  }
  EXPECT_EQ(host_.pages().take(), expected);

  // The answer was handed out: the next page asks again.
  state.tasks.spawn(fetch_reputation(host_.ptr(), "s3"));
  // Had the earlier answer been kept, this page would be served without a second request and the
  // wait would run out.
  ASSERT_TRUE(run_until([&] { return requests().size() == 2; }));
  EXPECT_EQ(requests()[1].id, 2u);
}

TEST_F(CloudTest, ReputationRepliesAndTheirDefaults) {
  struct Case {
    bool ok;
    const char* data;
    std::vector<std::pair<const char*, const char*>> emits;  // event, payload
  };
  const char* zero = R"({"score":0,"tier":"NEW","totalVouches":0,"uniqueVouchers":0})";
  // Defaults fill in for missing members, not for odd ones: a null score and a "3" pass through as
  // they are. Of the badge values here just a real false switches badges off; 0 leaves them on. A
  // refusal or a reply that is no object sends the zero values and no badge event, even if the
  // refusal carries a score.
  const std::vector<Case> cases = {
      {true, R"({})", {{"vouchBadgesToggled", R"({"enabled":true,"totalVouches":0})"},
                       {"reputation", zero}, {"trustScore", zero}}},
      {true, R"({"vouchBadgesEnabled":false,"score":null,"uniqueVouchers":"3"})",
       {{"vouchBadgesToggled", R"({"enabled":false,"totalVouches":0})"},
        {"reputation", R"({"score":null,"tier":"NEW","totalVouches":0,"uniqueVouchers":"3"})"},
        {"trustScore", R"({"score":null,"tier":"NEW","totalVouches":0,"uniqueVouchers":"3"})"}}},
      {true, R"({"vouchBadgesEnabled":0})", {{"vouchBadgesToggled", R"({"enabled":true,"totalVouches":0})"},
                                             {"reputation", zero}, {"trustScore", zero}}},
      {false, R"({"score":50})", {{"reputation", zero}, {"trustScore", zero}}},
      {true, R"([1])", {{"reputation", zero}, {"trustScore", zero}}},
  };
  // Follows the broker's own count: each case sends one request, so the case waits for id + 1
  // requests and then answers under that number.
  std::uint64_t id = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.data);
    host_.state().tasks.spawn(fetch_reputation(host_.ptr(), "s"));
    ASSERT_TRUE(run_until([&] { return requests().size() == id + 1; }));
    complete_cloud_request(host_.state(), ++id, c.ok, Json::parse(c.data));
    ASSERT_TRUE(run_until([&] { return tasks_done(); }));
    std::vector<PageEmit> expected;
    for (const auto& [event, payload] : c.emits) expected.push_back({"socket:s", event, Json::parse(payload)});
    EXPECT_EQ(host_.pages().take(), expected);
  }
}

class SeedTest : public CloudTest {
 protected:
  // Starts a seed for `socket` and answers its request (id `id`) with the reply.
  void seed(const std::string& socket, std::uint64_t id, bool ok, const std::string& data) {
    host_.state().tasks.spawn(handle_get_preset_settings(host_.ptr(), kToken, socket));
    // `id` serves both as the request's number and as the expected total, so calls within a test
    // must pass 1, 2, 3 in turn. A failed ASSERT leaves this helper only, not the test that called
    // it.
    ASSERT_TRUE(run_until([&] { return requests().size() == id; }));
    EXPECT_EQ(requests().back().op, "getPresetSettings");
    EXPECT_EQ(requests().back().args, (Json{{"presetToken", kToken}}));
    complete_cloud_request(host_.state(), id, ok, Json::parse(data));
    // Once the task has ended, its emit, its log line and the cache entry can all be checked.
    ASSERT_TRUE(run_until([&] { return tasks_done(); }));
  }
  // The last log line, with its elapsed milliseconds replaced by N.
  std::string last_log(std::string level) {
    auto all = logs();
    // A readable value makes the caller's comparison fail clearly, where back() on an empty list
    // would be undefined.
    if (all.empty()) return "no log";
    EXPECT_EQ(all.back().level, level);
    // Elapsed time differs from run to run. The pattern needs "ms" after the number, so "no reply
    // in 0 s" is left as it is.
    return std::regex_replace(all.back().message, std::regex(R"(\b\d+ ms\b)"), "N ms");
  }
};

TEST_F(SeedTest, SeedsTheCacheOnceAndSendsToLivePages) {
  // Connecting makes the sockets live. "gone" is never connected, which is what the last part of
  // the test rests on.
  host_.pages().connect("s1");
  host_.pages().connect("s2");
  seed("s1", 1, true, R"({"settings":{"color":"red"},"customization":{"font":"a"}})");
  const Json first = Json::parse(R"({"settings":{"color":"red"},"customization":{"font":"a"}})");
  EXPECT_EQ(host_.pages().take(), (std::vector<PageEmit>{{"socket:s1", "overlay:settings", first}}));
  EXPECT_EQ(last_log("info"), "[OverlayServer] saved settings for preset=abcdef01… in N ms: seeded, sent=true");

  // A second page of the preset gets what the cache holds, not the new reply.
  seed("s2", 2, true, R"({"settings":{"color":"blue"}})");
  // The reply with "blue" is dropped: the first pair stays in the cache and is what "s2" receives.
  EXPECT_EQ(host_.pages().take(), (std::vector<PageEmit>{{"socket:s2", "overlay:settings", first}}));
  EXPECT_EQ(last_log("info"),
            "[OverlayServer] saved settings for preset=abcdef01… in N ms: the cache already had a pair, sent=true");

  // The log still tells that the cache had a pair, but with the socket not connected sent is false
  // and no emit is made.
  seed("gone", 3, true, R"({"settings":{}})");
  EXPECT_TRUE(host_.pages().take().empty());
  EXPECT_EQ(last_log("info"),
            "[OverlayServer] saved settings for preset=abcdef01… in N ms: the cache already had a pair, sent=false");
}

TEST_F(SeedTest, ASeedWithoutCacheEntryCarriesNullCustomization) {
  host_.pages().connect("s1");
  seed("s1", 1, true, R"({"settings":{"a":1}})");
  // The page gets an explicit null for the member the reply lacked, the same shape the cache
  // keeps.
  EXPECT_EQ(host_.pages().take(),
            (std::vector<PageEmit>{{"socket:s1", "overlay:settings", Json::parse(R"({"settings":{"a":1},"customization":null})")}}));
  EXPECT_EQ(host_.state().preset_settings[kToken],
            Json::parse(R"({"settings":{"a":1},"customization":null})"));
}

TEST_F(SeedTest, FailuresAreLoggedAndSendNothing) {
  host_.pages().connect("s1");
  // The host's own error text is used when it is a string; otherwise the reason is "host refused".
  // An accepted reply fails too unless its settings are an object, so an array is turned down like
  // a missing member.
  const std::vector<std::tuple<bool, const char*, const char*>> cases = {
      {false, R"({"error":"no such preset"})", "no such preset"},
      {false, R"({"error":5})", "host refused"},
      {false, R"(null)", "host refused"},
      {true, R"({"settings":[]})", "reply has no settings object"},
      {true, R"({"customization":{}})", "reply has no settings object"},
  };
  std::uint64_t id = 0;
  for (const auto& [ok, data, why] : cases) {
    SCOPED_TRACE(data);
    seed("s1", ++id, ok, data);
    EXPECT_EQ(last_log("error"), std::string("[OverlayServer] ❌ saved-settings seed failed preset=abcdef01… after "
                                             "N ms: ") + why);
  }
  EXPECT_TRUE(host_.pages().take().empty());
  // Failed replies leave no cache entry, so they cannot pass for a saved pair when the next seed
  // comes.
  EXPECT_TRUE(host_.state().preset_settings.empty());

  // No reply in time, and the shutdown's clear.
  host_.state().cloud_settings_limit = 20ms;
  host_.state().tasks.spawn(handle_get_preset_settings(host_.ptr(), kToken, "s1"));
  ASSERT_TRUE(run_until([&] { return tasks_done(); }));
  // The limit of 20 ms is told in whole seconds, hence 0.
  EXPECT_EQ(last_log("error"), "[OverlayServer] ❌ saved-settings seed failed preset=abcdef01… after N ms: no reply in 0 s");
  // The long limit makes sure the clear, not a time-out, ends this wait.
  host_.state().cloud_settings_limit = 60s;
  host_.state().tasks.spawn(handle_get_preset_settings(host_.ptr(), kToken, "s1"));
  // The clear must find the request waiting; before the task has registered it there would be
  // nothing to wake.
  ASSERT_TRUE(run_until([&] { return pending() == 1; }));
  clear_cloud_requests(host_.state());
  ASSERT_TRUE(run_until([&] { return tasks_done(); }));
  // The log tells a shutdown apart from a time-out, though both leave the task without a reply.
  EXPECT_EQ(last_log("error"),
            "[OverlayServer] ❌ saved-settings seed failed preset=abcdef01… after N ms: reply channel closed");
}

TEST_F(SeedTest, APresetThatStartedAGameKeepsItsSettings) {
  host_.pages().connect("s1");
  host_.state().tasks.spawn(handle_get_preset_settings(host_.ptr(), kToken, "s1"));
  ASSERT_TRUE(run_until([&] { return requests().size() == 1; }));
  // The match turns active between request and reply, so a check made before the request was sent
  // would miss it.
  host_.state().disc_drop.matches[kToken].is_active = true;
  complete_cloud_request(host_.state(), 1, true, Json::parse(R"({"settings":{}})"));
  ASSERT_TRUE(run_until([&] { return tasks_done(); }));
  EXPECT_EQ(last_log("info"),
            "[OverlayServer] saved settings for preset=abcdef01… in N ms: not sent, a match holds the settings");
  EXPECT_TRUE(host_.pages().take().empty());
  // The reply held a valid settings object, yet it is not cached either, so the match's settings
  // are not overlaid later by this one.
  EXPECT_TRUE(host_.state().preset_settings.empty());
}

TEST_F(SeedTest, PagesOfOnePresetShareOneRequest) {
  host_.pages().connect("s1");
  host_.pages().connect("s2");
  host_.state().tasks.spawn(handle_get_preset_settings(host_.ptr(), kToken, "s1"));
  ASSERT_TRUE(run_until([&] { return requests().size() == 1; }));
  host_.state().tasks.spawn(handle_get_preset_settings(host_.ptr(), kToken, "s2"));
  // One of the two tasks has ended by joining the other's request; the remaining one answers for
  // both pages.
  ASSERT_TRUE(run_until([&] { return host_.state().tasks.size() == 1; }));
  complete_cloud_request(host_.state(), 1, true, Json::parse(R"({"settings":{"x":1}})"));
  ASSERT_TRUE(run_until([&] { return tasks_done(); }));
  EXPECT_EQ(requests().size(), 1u);
  auto emits = host_.pages().take();
  ASSERT_EQ(emits.size(), 2u);
  EXPECT_EQ(emits[0].target, "socket:s1");
  EXPECT_EQ(emits[1].target, "socket:s2");
  EXPECT_EQ(emits[0].payload, emits[1].payload);
  auto all = logs();
  // There is one log line per page, not per request: the first page fills the cache, the second
  // finds it filled.
  ASSERT_EQ(all.size(), 2u);
  EXPECT_NE(all[0].message.find("seeded, sent=true"), std::string::npos);
  EXPECT_NE(all[1].message.find("the cache already had a pair, sent=true"), std::string::npos);
}

class VouchTest : public CloudTest {
 protected:
  // Sets up a running match "p1" whose bidder "u1" has no vouch count yet, so an unset count can
  // be told from a count of 0.
  VouchTest() {
    auto& coin = host_.state().coin_match;
    CoinMatchState& m = coin.matches["p1"];
    m.type = "COIN_MATCH";
    m.running = true;
    m.phase = CoinMatchPhase::Active;
    m.participants.insert_or_assign("u1", CoinMatchParticipant{std::nullopt, "alice", std::nullopt, std::nullopt, 10});
  }
  // Needs "p1" and "u1" to exist: the result of find is used without a check.
  std::optional<std::int64_t> vouches() {
    return host_.state().coin_match.matches["p1"].participants.find("u1")->vouches;
  }
  // Takes all emits out of the fixture, so a call counts the pushes since the last take and drops
  // every other event with them.
  std::size_t state_pushes() {
    std::size_t n = 0;
    for (const auto& e : host_.pages().take()) n += e.event == "overlay:state" && e.target == "room:preset:p1";
    return n;
  }
};

TEST_F(VouchTest, VouchCountsOnlyAboveZero) {
  // The match lives through all cases, so the one that sets a count stands last. Zero, a floating
  // 2.0, text and a missing member leave the count unset and push no state; 4 sets it and pushes
  // once.
  const std::vector<std::pair<const char*, std::optional<std::int64_t>>> cases = {
      {R"({"totalVouches":0})", std::nullopt},
      {R"({"totalVouches":2.0})", std::nullopt},
      {R"({"totalVouches":"3"})", std::nullopt},
      {R"({})", std::nullopt},
      {R"({"totalVouches":4})", 4},
  };
  std::uint64_t id = 0;
  for (const auto& [data, expected] : cases) {
    SCOPED_TRACE(data);
    host_.state().tasks.spawn(handle_get_vouch_counts(host_.ptr(), "alice", "p1", "u1"));
    ASSERT_TRUE(run_until([&] { return requests().size() == id + 1; }));
    EXPECT_EQ(requests().back().args, Json::parse(R"({"usernames":["alice"]})"));
    complete_cloud_request(host_.state(), ++id, true, Json::parse(data));
    ASSERT_TRUE(run_until([&] { return tasks_done(); }));
    EXPECT_EQ(vouches(), expected);
    EXPECT_EQ(state_pushes(), expected ? 1u : 0u);
  }
}

TEST_F(VouchTest, ChatVouchSetsTheWinnersCountAndMaybeRefreshesReputation) {
  {
    // The card ties the chatter to a participant: its winner "u1" is the bidder whose count the
    // vouch is to change.
    auto& local = host_.state().local_overlay;
    local.coin.winner_cards["p1"].winner.id = "u1";
    local.coin.winner_cards["p1"].winner.username = "alice";
  }
  // Gives "p1" a connected page, so the refreshed reputation has a room to go to.
  host_.state().overlay_counts["p1"] = 1;
  auto vouch = [&](const char* reply) {
    host_.state().tasks.spawn(handle_process_chat_vouch(host_.ptr(), Json::parse(R"({"comment":"vouch"})"), "",
                                                        "Alice"));
    // Read after the spawn but before the loop runs. The task has not sent its request yet, so one
    // more than this total is the request to wait for.
    const std::size_t before = requests().size();
    ASSERT_TRUE(run_until([&] { return requests().size() == before + 1; }));
    EXPECT_EQ(requests().back().op, "processChatVouch");
    complete_cloud_request(host_.state(), *requests().back().id, true, Json::parse(reply));
  };

  // A count of 0 is still a count; without "ok" no reputation follows.
  vouch(R"({"ok":false,"counts":{"Alice":{"totalVouches":0}}})");
  // The counts are keyed by "Alice" while the participant is "alice", and the count still lands.
  ASSERT_TRUE(run_until([&] { return tasks_done(); }));
  EXPECT_EQ(vouches(), 0);
  EXPECT_EQ(state_pushes(), 1u);
  EXPECT_EQ(requests().size(), 1u);

  vouch(R"({"ok":true,"counts":{"Alice":{"totalVouches":7}}})");
  // Three in all: two chat vouches and the reputation request that "ok" being true set off.
  ASSERT_TRUE(run_until([&] { return requests().size() == 3; }));
  EXPECT_EQ(requests().back().op, "getReputation");
  complete_cloud_request(host_.state(), 3, true, Json::parse(R"({"score":4})"));
  ASSERT_TRUE(run_until([&] { return tasks_done(); }));
  EXPECT_EQ(vouches(), 7);
  auto emits = host_.pages().take();
  // Here the reputation goes to the preset's room as one event, without the trustScore that a
  // page's own fetch adds.
  ASSERT_EQ(emits.size(), 2u);
  EXPECT_EQ(emits[0].event, "overlay:state");
  EXPECT_EQ(emits[1], (PageEmit{"room:preset:p1", "reputation",
                                Json::parse(R"({"score":4,"tier":"NEW","totalVouches":0,"uniqueVouchers":0})")}));
}

TEST(WinnerCardProof, OnlyVouchAvailableEmitsCarryIt) {
  // One emit has both the right event and a preset as its target. The other two each miss one of
  // these and must stay as they are.
  GameEmits emits = {game_emit_preset("p1", "vouchAvailable", Json::parse(R"({"proofUrl":"old","a":1})")),
                     game_emit_preset("p1", "overlay:winner", Json::object()),
                     game_emit_host("vouchAvailable", Json::object())};
  add_winner_card_proof(emits, Json::parse(R"({"eligible":true,"proofCode":"C","proofUrl":"U","proofQrSvg":7,)"
                                           R"("proofShortCode":"S","other":1})"));
  // The proof's URL replaces the old one and "a" is kept. The SVG is left out because 7 is no
  // string, and "other" because it is not among the members copied.
  EXPECT_EQ(emits[0].payload,
            Json::parse(R"({"proofUrl":"U","a":1,"eligible":true,"proofCode":"C","proofShortCode":"S"})"));
  EXPECT_EQ(emits[1].payload, Json::object());
  EXPECT_EQ(emits[2].payload, Json::object());
}

TEST_F(CloudTest, MatchEndReplyShowsTheCoinMatchCard) {
  coin_match::WinnerCard card;
  card.token = "p1";
  card.match_id = "m1";
  // Both replies are ok, but a null card shows nothing, so the two rounds together make one card
  // event.
  for (const char* reply : {R"({"ok":true,"coinMatchCard":null})", R"({"ok":true,"coinMatchCard":{"c":1}})"}) {
    host_.state().tasks.spawn(notify_match_end_with_winner_card(host_.ptr(), Json::parse(R"({"end":1})"), card));
    // Taken before the loop runs, so the second round waits for its own request and not for the
    // first one's.
    const std::size_t before = requests().size();
    ASSERT_TRUE(run_until([&] { return requests().size() == before + 1; }));
    EXPECT_EQ(requests().back().op, "notifyMatchEnd");
    EXPECT_EQ(requests().back().args, Json::parse(R"({"end":1})"));
    complete_cloud_request(host_.state(), *requests().back().id, true, Json::parse(reply));
    ASSERT_TRUE(run_until([&] { return tasks_done(); }));
  }
  std::vector<PageEmit> cards;
  // The task may send other events as well; just the card events are compared.
  for (auto& e : host_.pages().take()) {
    if (e.event == "overlay:winnerCard") cards.push_back(std::move(e));
  }
  EXPECT_EQ(cards, (std::vector<PageEmit>{{"room:preset:p1", "overlay:winnerCard", Json::parse(R"({"c":1})")}}));
}

}  // namespace
}  // namespace cv::overlay::game::test
