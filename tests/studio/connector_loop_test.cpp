// The connector loop against a scripted feed and a hand-driven clock, so its
// 45/60/120/200-second rules run without waiting.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <deque>

#include "common/json_writer.h"
#include "recorder.h"
#include "studio/connector.h"
#include "studio/page_scripts.h"

namespace cv {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Time stands still until the loop sleeps or the feed reads, and both then move ms by hand. Rules
// of several minutes therefore run in an instant, and calls can be checked to the exact
// millisecond.
class FakeClock final : public ConnectorClock {
 public:
  SteadyClock::time_point now() override { return SteadyClock::time_point(std::chrono::milliseconds(ms)); }
  // Wall time is a fixed base plus the same ms, so the two clocks cannot drift apart.
  std::uint64_t wall_ms() override { return 1'700'000'000'000 + ms; }
  Awaitable<void> sleep(std::chrono::milliseconds d) override {
    // The sleep finishes without suspending; a pause in the loop shows up only as a later time on
    // the next recorded call.
    ms += d.count();
    co_return;
  }
  std::int64_t ms = 0;
};

// Wraps a message that carries no decoded binding, such as a command reply or a page notification.
ReadOutcome value(Json v) { return ReadOutcome{ReadOutcome::Kind::Value, std::move(v), {}}; }

// A binding call as the session hands it over: read off its wire text.
ReadOutcome bound(const Json& frame, std::string name = feed_binding_name()) {
  Json params = Json::object();
  params["name"] = std::move(name);
  // The payload is a JSON text inside the JSON message, so the frame is dumped here and once more
  // with the whole message.
  params["payload"] = json::dump(frame);
  Json ev = Json::object();
  ev["method"] = "Runtime.bindingCalled";
  ev["params"] = std::move(params);
  ReadOutcome out;
  // Uses the real message reader, so the tests feed the loop what a session would. A binding is
  // filled in for a foreign name as well; turning that away is left to the loop.
  EXPECT_TRUE(read_devtools_message(json::dump(ev), out));
  EXPECT_TRUE(out.binding.has_value());
  return out;
}

Json frame(const std::string& method, Json payload = Json::object()) {
  Json f = Json::object();
  f["method"] = method;
  f["payload"] = std::move(payload);
  return f;
}

// The "__live" method is the page's own liveness signal. The normalizer below makes no event of
// it, so its effects in the tests come from the loop.
Json live_frame(bool live, bool hooked = true) {
  Json p = Json::object();
  p["live"] = live;
  p["hooked"] = hooked;
  return frame("__live", p);
}

// Puts the room id at payload.common.roomId, where the loop finds the room for its state reports.
Json with_room(const std::string& method, const std::string& room) {
  Json p = Json::object();
  p["common"] = Json::object();
  p["common"]["roomId"] = room;
  return frame(method, p);
}

// Frames that arrive at given times; between them the reads time out.
class ScriptedFeed final : public FeedLink {
 public:
  explicit ScriptedFeed(FakeClock& clock) : clock_(clock) {}

  // Entries must be added in order of time, because read() looks only at the front. Equal times
  // are allowed and come out in the order they were added.
  void at(std::int64_t ms, ReadOutcome outcome) { script_.push_back({ms, std::move(outcome)}); }

  Awaitable<ReadOutcome> read(std::chrono::milliseconds max_wait) override {
    // Timed-out reads count too, which lets a test tell how many reads lay before a handover.
    ++reads;
    // A frame is delivered if it falls within the wait, end included. With the clock at 0 and a
    // wait of 10000, a frame at 1000 is returned and the clock moves to 1000, not to 10000.
    if (!script_.empty() && script_.front().first <= clock_.ms + max_wait.count()) {
      // A frame that was already due must not turn the clock back.
      clock_.ms = std::max(clock_.ms, script_.front().first);
      auto out = std::move(script_.front().second);
      script_.pop_front();
      co_return out;
    }
    // With nothing due, the read uses up its entire wait, as a real timeout would.
    clock_.ms += max_wait.count();
    // A runaway loop ends here rather than spinning for ever.
    if (clock_.ms > 3'600'000) co_return ReadOutcome{ReadOutcome::Kind::Closed, {}, {}};
    co_return ReadOutcome{ReadOutcome::Kind::TimedOut, {}, {}};
  }
  Awaitable<Result<Json>> evaluate(std::string script) override {
    // The loop's scripts are told apart by comparing their full text, and the log gets a short
    // name such as "eval:stop@201000".
    std::string what = script == stop_script() ? "stop" : script == page_script() ? "page" : "other";
    calls.push_back("eval:" + what + "@" + std::to_string(clock_.ms));
    if (what == "stop") co_return stop_reply;
    if (what == "page") co_return page_reply;
    co_return Json(nullptr);
  }
  Awaitable<bool> send_unanswered(std::string method, Json) override {
    // Only the method and the time are kept; the parameters are not checked here.
    calls.push_back("send:" + method + "@" + std::to_string(clock_.ms));
    co_return true;
  }
  Awaitable<bool> attach_fresh() override {
    calls.push_back("attach@" + std::to_string(clock_.ms));
    co_return attach_ok;
  }
  Awaitable<bool> reattach(std::string reason) override {
    calls.push_back("reattach:" + reason + "@" + std::to_string(clock_.ms));
    co_return reattach_ok;
  }
  Awaitable<Result<std::string>> version_document() override { co_return version; }

  std::vector<std::string> calls;
  int reads = 0;
  // What the stop script answers steers the silence probe: true leads to a fresh attach, false or
  // null to the page script, and a failure to a re-attach.
  Result<Json> stop_reply = Json(false);
  Result<Json> page_reply = Json(true);
  bool attach_ok = true;
  bool reattach_ok = true;
  // Yields studio version 1.2.3 and bridge Chrome/120.0, the values in the expected start log and
  // state lines.
  Result<std::string> version = std::string(
      R"({"Browser":"Chrome/120.0","User-Agent":"Mozilla/5.0 LIVE Studio/1.2.3 Electron/28.1.0"})");

 private:
  FakeClock& clock_;
  std::deque<std::pair<std::int64_t, ReadOutcome>> script_;
};

// Counts atlas calls so every observation is seen completed.
class CountingAtlas final : public AtlasHook {
 public:
  void set_creator(std::string_view name) override { creator = name; }
  void conn_event(std::string_view event, std::uint64_t) override { events.emplace_back(event); }
  // Observing and recording are counted apart, so a ticket that was taken but never completed
  // shows up as a difference between the two counts.
  AtlasTicket observe_frame(const Json&, std::uint64_t) override {
    ++observed;
    return std::make_unique<AtlasObservation>();
  }
  void record_observation(AtlasTicket, const Json&) override { ++recorded; }
  std::string creator;
  std::vector<std::string> events;
  int observed = 0;
  int recorded = 0;
};

class RecordingNormalizer final : public FrameNormalizer {
 public:
  // Turns each frame into one event named after its method, so the expected output can be read
  // straight from the script. Liveness frames and frames without a method give none.
  LiveEvents normalize(const Json& f, std::uint64_t) override {
    auto method = f.value("method", std::string());
    if (method.empty() || method == "__live") return {};
    // A missing payload or one that is not an object becomes {}, so data is an object in every
    // event.
    Json data = f.contains("payload") && f["payload"].is_object() ? f["payload"] : Json::object();
    return {LiveEvent{method, data}};
  }
  void reset_room() override { ++resets; }
  int resets = 0;
};

// One complete run with its own clock, script and records. The clock is declared before the feed,
// which keeps a reference to it.
struct LoopRun {
  FakeClock clock;
  ScriptedFeed feed{clock};
  RecordingNormalizer normalizer;
  CountingAtlas atlas;
  test::Recorder out;
  // Each event as it is handed on, with the reads the feed had served by then.
  std::vector<std::pair<std::string, int>> handed;

  Result<bool> go(const std::string& user = "streamer") {
    boost::asio::io_context ioc;
    // Wraps the recorder's sink to note the read count at each handover, then passes on the sink's
    // own answer, which the loop needs to notice a closed channel.
    LiveSink live = [this, sink = out.live_sink()](LiveEvent e) {
      handed.emplace_back(e.name, feed.reads);
      return sink(std::move(e));
    };
    auto fut = boost::asio::co_spawn(
        ioc, run_studio_connector(user, ConnectorDeps{feed, clock, normalizer, atlas, live, out.report_sink()}),
        boost::asio::use_future);
    // The fakes complete without waiting, so run() returns once the loop has ended and the future
    // below is already filled.
    ioc.run();
    return fut.get();
  }
  std::vector<std::string> lines() {
    auto all = out.lines();
    // Needs at least one line, so it may be called only after a run that wrote its start log.
    return {all.begin() + 1, all.end()};  // without the start log line
  }
};

const std::string kStateNoRoom =
    R"({"type":"tiktok_state","connected":true,"studio_version":"1.2.3","username":"streamer","room_id":null})";
// The room goes in as raw JSON: pass the id with its quotes, or the bare word null.
std::string state(bool connected, const std::string& room) {
  return std::string(R"({"type":"tiktok_state","connected":)") + (connected ? "true" : "false") +
         R"(,"studio_version":"1.2.3","username":"streamer","room_id":)" + room + "}";
}

// The first event brings a connected state without a room. The room id at 4000 brings a second
// state ahead of its own event, the same id at 5000 brings none, and the close reports
// disconnected with the room still named.
TEST(ConnectorLoop, StartLogAndRoomStates) {
  LoopRun r;
  r.feed.at(3000, bound(frame("WebcastChatMessage")));
  r.feed.at(4000, bound(with_room("WebcastLikeMessage", "7123456789012345678")));
  r.feed.at(5000, bound(with_room("WebcastLikeMessage", "7123456789012345678")));
  r.feed.at(6000, ReadOutcome{ReadOutcome::Kind::Closed, {}, {}});
  auto ended = r.go();
  // A close after events is an orderly end and not an error.
  ASSERT_TRUE(ended.ok()) << ended.error();
  auto all = r.out.lines();
  EXPECT_EQ(all.front(),
            R"x({"type":"log","level":"info","message":"connector started for @streamer (LIVE Studio 1.2.3; bridge Chrome/120.0)"})x");
  EXPECT_THAT(r.lines(),
              ElementsAre(kStateNoRoom, R"({"type":"tiktok_event","channel":"WebcastChatMessage","data":{}})",
                          state(true, R"("7123456789012345678")"),
                          R"({"type":"tiktok_event","channel":"WebcastLikeMessage","data":{"common":{"roomId":"7123456789012345678"}}})",
                          R"({"type":"tiktok_event","channel":"WebcastLikeMessage","data":{"common":{"roomId":"7123456789012345678"}}})",
                          state(false, R"("7123456789012345678")")));
  EXPECT_EQ(r.atlas.creator, "streamer");
  EXPECT_THAT(r.atlas.events, ElementsAre("attach", "detach"));
  // The three frames are observed; the close is not a frame and adds nothing.
  EXPECT_EQ(r.atlas.observed, 3);
  EXPECT_EQ(r.atlas.recorded, 3);
}

// Frames that are ready together are handed on together, once a read finds
// nothing more ready, in order and ahead of the report that follows them.
TEST(ConnectorLoop, FramesReadyTogetherAreHandedOnTogether) {
  LoopRun r;
  // All three are due at 1000, so the reads for B and C leave the clock where it is.
  for (const char* method : {"A", "B", "C"}) r.feed.at(1000, bound(frame(method)));
  r.feed.at(2000, bound(frame("D")));
  r.feed.at(3000, ReadOutcome{ReadOutcome::Kind::Closed, {}, {}});
  ASSERT_TRUE(r.go().ok());
  // Reads: A waits, B and C are ready, the fourth finds nothing and the
  // three go; D waits, the sixth finds nothing and D goes.
  using Handed = std::pair<std::string, int>;
  EXPECT_THAT(r.handed, ElementsAre(Handed{"A", 4}, Handed{"B", 4}, Handed{"C", 4}, Handed{"D", 6}));
  EXPECT_THAT(r.lines(), ElementsAre(kStateNoRoom, R"({"type":"tiktok_event","channel":"A","data":{}})",
                                     R"({"type":"tiktok_event","channel":"B","data":{}})",
                                     R"({"type":"tiktok_event","channel":"C","data":{}})",
                                     R"({"type":"tiktok_event","channel":"D","data":{}})", state(false, "null")));
}

TEST(ConnectorLoop, VersionDocumentVariants) {
  struct Case {
    Result<std::string> doc;
    std::string studio, bridge;
  };
  // The version is the dotted number after "studio/" in either letter case; letters there, as in
  // Studio/abc, give unknown. An empty Browser field counts as a missing one, and a failed request
  // puts its reason into the bridge text.
  std::vector<Case> cases = {
      {std::string(R"({"User-Agent":"x LIVESTUDIO/33.1.7 y","Browser":"B/1"})"), "33.1.7", "B/1"},
      {std::string(R"({"User-Agent":"x","Browser":""})"), "unknown", "no Browser field"},
      {std::string("not json"), "unknown", "no Browser field"},
      {std::string(R"({"User-Agent":"Studio/abc"})"), "unknown", "no Browser field"},
      {Failure{"Connection refused"}, "unknown", "no /json/version: Connection refused"},
  };
  for (const auto& c : cases) {
    auto v = studio_version_from(c.doc);
    EXPECT_EQ(v.studio, c.studio);
    EXPECT_EQ(v.bridge, c.bridge);
  }
}

TEST(ConnectorLoop, NotLiveBeforeEventsIsGraceThenFatal) {
  LoopRun early;
  // A not-live frame 2 seconds in is forgiven, and the later live frame brings the state and the
  // liveness report.
  early.feed.at(2000, bound(live_frame(false)));
  early.feed.at(2500, bound(live_frame(true)));
  early.feed.at(2600, ReadOutcome{ReadOutcome::Kind::Closed, {}, {}});
  ASSERT_TRUE(early.go().ok());
  EXPECT_THAT(early.lines(), ElementsAre(kStateNoRoom, R"({"type":"tiktok_liveness"})", state(false, "null")));

  LoopRun late;
  // The same frame at 6 seconds comes too late for the grace. No close is scripted, since the loop
  // must end by itself.
  late.feed.at(6000, bound(live_frame(false)));
  auto ended = late.go();
  ASSERT_FALSE(ended.ok());
  EXPECT_EQ(ended.error(), "helper is not broadcasting this stream");
  // The observation is completed even though this frame ends the run with an error.
  EXPECT_EQ(late.atlas.recorded, 1);
}

TEST(ConnectorLoop, NotLiveAfterEventsEndsStreamOnceUntilLiveAgain) {
  LoopRun r;
  r.feed.at(1000, bound(frame("WebcastChatMessage")));
  // Once events have come, not-live ends the stream instead of the run: a streamEnd and a
  // disconnected state go out and the loop keeps reading.
  r.feed.at(2000, bound(live_frame(false)));
  r.feed.at(3000, bound(frame("WebcastChatMessage")));  // dropped while not live
  // The stream has already ended, so a second not-live frame reports nothing.
  r.feed.at(4000, bound(live_frame(false)));
  // Going live again brings a connected state and a liveness report, and events pass from here on.
  r.feed.at(5000, bound(live_frame(true)));
  r.feed.at(6000, bound(frame("WebcastLikeMessage")));
  r.feed.at(7000, ReadOutcome{ReadOutcome::Kind::Closed, {}, {}});
  ASSERT_TRUE(r.go().ok());
  EXPECT_THAT(r.lines(), ElementsAre(kStateNoRoom, R"({"type":"tiktok_event","channel":"WebcastChatMessage","data":{}})",
                                     R"({"type":"tiktok_event","channel":"streamEnd","data":{}})", state(false, "null"),
                                     state(true, "null"), R"({"type":"tiktok_liveness"})",
                                     R"({"type":"tiktok_event","channel":"WebcastLikeMessage","data":{}})",
                                     state(false, "null")));
  // Two not-live frames and one live frame together cause a single room reset.
  EXPECT_EQ(r.normalizer.resets, 1);
}

TEST(ConnectorLoop, NotLiveShortlyAfterReattachIsIgnored) {
  // The feed is re-attached at 2000. Not-live frames then come at 22000 and 33000, one inside and
  // one outside the 30 seconds in which they are ignored.
  for (std::int64_t delay : {20000, 31000}) {
    LoopRun r;
    r.feed.at(1000, bound(frame("WebcastChatMessage")));
    // After events, a read error leads to a re-attach with the error text as the reason, and the
    // run goes on.
    r.feed.at(2000, ReadOutcome{ReadOutcome::Kind::Error, {}, "connection reset"});
    r.feed.at(2000 + delay, bound(live_frame(false)));
    // Closing 1 ms later leaves no time for the silence rules, so a streamEnd can come only from
    // the not-live frame.
    r.feed.at(2000 + delay + 1, ReadOutcome{ReadOutcome::Kind::Closed, {}, {}});
    ASSERT_TRUE(r.go().ok());
    EXPECT_THAT(r.feed.calls, ElementsAre("reattach:connection reset@2000"));
    auto lines = r.lines();
    bool ended = std::find(lines.begin(), lines.end(), R"({"type":"tiktok_event","channel":"streamEnd","data":{}})") !=
                 lines.end();
    EXPECT_EQ(ended, delay > 30000) << delay;
  }
}

TEST(ConnectorLoop, BattleEventsCarryTheHostNameWithoutAts) {
  LoopRun r;
  r.feed.at(1000, bound(frame("linkMicBattle", Json::object())));
  r.feed.at(1001, bound(frame("linkMicArmies", Json::object())));
  r.feed.at(1002, bound(frame("WebcastChatMessage")));
  r.feed.at(1003, ReadOutcome{ReadOutcome::Kind::Closed, {}, {}});
  // Both leading at signs have to go, not just the first.
  ASSERT_TRUE(r.go("@@host").ok());
  auto lines = r.lines();
  // The state, three events and the closing state. An ASSERT, because the indexing below needs
  // these lines to exist.
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[1], R"({"type":"tiktok_event","channel":"linkMicBattle","data":{"_hostUsername":"host"}})");
  EXPECT_EQ(lines[2], R"({"type":"tiktok_event","channel":"linkMicArmies","data":{"_hostUsername":"host"}})");
  EXPECT_EQ(lines[3], R"({"type":"tiktok_event","channel":"WebcastChatMessage","data":{}})");
}

TEST(ConnectorLoop, ForeignBindingsAndRepliesAreIgnored) {
  LoopRun r;
  // A well-formed frame under another binding's name must not count as a live event.
  r.feed.at(1000, bound(frame("WebcastChatMessage"), "someoneElse"));
  Json reply = Json::object();
  reply["id"] = 3;
  reply["result"] = Json::object();
  // A command reply has an id and no method, so it says nothing about the stream.
  r.feed.at(2000, value(reply));
  Json bad = Json::object();
  bad["method"] = "Runtime.bindingCalled";
  bad["params"] = Json::object();
  bad["params"]["name"] = feed_binding_name();
  bad["params"]["payload"] = "{not json";
  // Names the right binding, but goes in as a plain value without a decoded one, and its payload
  // does not parse.
  r.feed.at(3000, value(bad));
  auto ended = r.go();
  ASSERT_FALSE(ended.ok());
  // None of the three frames counts as an event, so the loop gives up with the same error as on a
  // silent feed.
  EXPECT_EQ(ended.error(), "no live events (helper not broadcasting this stream)");
  // Ignored messages do not reach the atlas either.
  EXPECT_EQ(r.atlas.observed, 0);
  // No connected state was ever reported, so none is taken back at the end.
  EXPECT_TRUE(r.lines().empty());
}

TEST(ConnectorLoop, SilenceRulesAfterEvents) {
  // Reply frames do not count as protocol events: the 200-second silence
  // limit runs from the last event, and the page script is installed again.
  LoopRun r;
  r.feed.at(1000, bound(frame("WebcastRoomUserSeqMessage")));
  Json reply = Json::object();
  reply["id"] = 9;
  // This reply cuts a 10-second wait short, so the later passes fall on 110000, 120000 and 130000.
  // Counted from 61000, the next binding refresh is due at 121000 and therefore happens in the
  // pass at 130000.
  r.feed.at(100000, value(reply));
  r.feed.at(190000, value(reply));
  // After the reply at 190000 the reads time out at 200000 and 210000. The first is 199 seconds
  // after the last event, still under the limit, so the probe runs at the second. This close then
  // ends the run before another one.
  r.feed.at(215000, ReadOutcome{ReadOutcome::Kind::Closed, {}, {}});
  ASSERT_TRUE(r.go().ok());
  // Live and silent for 120 s: one stream end, without a state report.
  EXPECT_THAT(r.lines(), ElementsAre(kStateNoRoom,
                                     R"({"type":"tiktok_event","channel":"WebcastRoomUserSeqMessage","data":{}})",
                                     R"({"type":"tiktok_event","channel":"streamEnd","data":{}})", state(false, "null")));
  // Passes begin at 1 s, then every 10 s, shifted by the reply at 100 s; the
  // silence probe runs at the first timed-out read 200 s after the last event.
  EXPECT_THAT(r.feed.calls, ElementsAre("send:Runtime.addBinding@61000", "send:Runtime.evaluate@61000",
                                        "send:Runtime.addBinding@130000", "send:Runtime.evaluate@130000",
                                        "send:Runtime.addBinding@190000", "send:Runtime.evaluate@190000",
                                        "eval:stop@210000", "eval:page@210000"));
}

TEST(ConnectorLoop, SilenceProbeOutcomes) {
  struct Case {
    Result<Json> stop;
    Result<Json> page;
    bool reattach_ok;
    std::string error;  // empty: ends by the scripted close
    std::vector<std::string> calls;
  };
  // A true from the stop script calls for a fresh attach and skips the page script. A failed stop
  // script goes straight to a re-attach, and if that fails too the error is "reader starved". A
  // null goes on to the page script, whose failure also leads to a re-attach but gives a different
  // error text.
  std::vector<Case> cases = {
      {Json(true), Json(true), true, "", {"eval:stop@201000", "attach@201000"}},
      {Failure{"cdp_timeout"}, Json(true), false, "reader starved", {"eval:stop@201000", "reattach:cdp_timeout@201000"}},
      {Failure{"cdp_timeout"}, Json(true), true, "", {"eval:stop@201000", "reattach:cdp_timeout@201000"}},
      {Json(nullptr), Failure{"js_ex:boom"}, false, "feed socket lost, re-attach failed (js_ex:boom)",
       {"eval:stop@201000", "eval:page@201000", "reattach:js_ex:boom@201000"}},
  };
  for (auto& c : cases) {
    LoopRun r;
    r.feed.stop_reply = c.stop;
    r.feed.page_reply = c.page;
    r.feed.reattach_ok = c.reattach_ok;
    // The last event is at 1000 and reads time out every 10 seconds after it, so one falls exactly
    // on 201000 and the probe runs there.
    r.feed.at(1000, bound(frame("WebcastChatMessage")));
    r.feed.at(202000, ReadOutcome{ReadOutcome::Kind::Closed, {}, {}});
    auto ended = r.go();
    std::vector<std::string> probe_calls;
    for (auto& call : r.feed.calls) {
      // The periodic binding refreshes also land in the call log; they are left out so that only
      // the probe's own steps are compared.
      if (call.rfind("send:", 0) != 0) probe_calls.push_back(call);
    }
    EXPECT_EQ(probe_calls, c.calls);
    if (c.error.empty()) {
      EXPECT_TRUE(ended.ok()) << ended.error();
    } else {
      ASSERT_FALSE(ended.ok());
      EXPECT_EQ(ended.error(), c.error);
    }
  }
}

TEST(ConnectorLoop, EndingsBeforeAndAfterEvents) {
  struct Case {
    ReadOutcome first;  // at 1 s
    bool event_before;
    std::string error;
  };
  // Before any event, a close is an error of its own and a read error is passed on as it stands.
  // After an event, the read error leads to a re-attach, and the failure of that re-attach is what
  // gets reported.
  std::vector<Case> cases = {
      {ReadOutcome{ReadOutcome::Kind::Closed, {}, {}}, false,
       "feed closed before any events (helper not broadcasting this stream)"},
      {ReadOutcome{ReadOutcome::Kind::Error, {}, "stream truncated"}, false, "stream truncated"},
      {ReadOutcome{ReadOutcome::Kind::Error, {}, "stream truncated"}, true,
       "feed socket lost, re-attach failed (stream truncated)"},
  };
  for (auto& c : cases) {
    LoopRun r;
    r.feed.reattach_ok = false;
    // An event at 500 comes before the tested outcome at 1000 and moves the loop into its
    // after-events rules.
    if (c.event_before) r.feed.at(500, bound(frame("WebcastChatMessage")));
    r.feed.at(1000, c.first);
    auto ended = r.go();
    ASSERT_FALSE(ended.ok());
    EXPECT_EQ(ended.error(), c.error);
  }
  // With an empty script each read times out, so the loop's own limit must end the run. The feed's
  // one-hour stop would give the text for a closed feed instead.
  LoopRun silent;
  auto ended = silent.go();
  ASSERT_FALSE(ended.ok());
  EXPECT_EQ(ended.error(), "no live events (helper not broadcasting this stream)");
  // The detach is recorded on a failed run too, so attach and detach stay paired.
  EXPECT_THAT(silent.atlas.events, ElementsAre("attach", "detach"));
}

TEST(ConnectorLoop, PageReloadReinstallsThePageScript) {
  LoopRun r;
  r.feed.at(1000, bound(frame("WebcastChatMessage")));
  Json cleared = Json::object();
  // The browser sends this when a reload discards the page's script contexts, and with them what
  // the page script had set up.
  cleared["method"] = "Runtime.executionContextsCleared";
  r.feed.at(2000, value(cleared));
  r.feed.at(3000, ReadOutcome{ReadOutcome::Kind::Closed, {}, {}});
  ASSERT_TRUE(r.go().ok());
  // The page script goes in again 400 ms of fake time after the notice. The connection itself is
  // still good, so there is no attach or re-attach.
  EXPECT_THAT(r.feed.calls, ElementsAre("eval:page@2400"));
}

TEST(ConnectorLoop, ClosedLiveChannelIsAnOrderlyEnd) {
  LoopRun r;
  // Closed before the run starts, so handing on the first event already finds no taker.
  r.out.close_live();
  r.feed.at(1000, bound(frame("WebcastChatMessage")));
  r.feed.at(2000, bound(frame("WebcastChatMessage")));
  // The script has no close, so the refused event is what ends the run, and it ends without an
  // error.
  ASSERT_TRUE(r.go().ok());
  EXPECT_EQ(r.lines().size(), 2u);  // the state and the one event offered
}

}  // namespace
}  // namespace cv
