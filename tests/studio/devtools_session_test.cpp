// Reply matching of a DevTools session over a scripted transport.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <deque>

#include "common/json_writer.h"
#include "studio/devtools.h"

namespace cv {
namespace {

using ::testing::ElementsAre;

// Plays back the frames queued in incoming, in order, and records what is sent. No socket or clock
// is involved, so the tests run without waiting.
class ScriptedTransport final : public FrameTransport {
 public:
  Awaitable<WireFrame> next(Deadline) override {
    // An empty queue stands for a deadline that has passed. The deadline argument is ignored, and
    // a read with nothing left to give times out at once.
    if (incoming.empty()) co_return WireFrame{WireFrame::Kind::TimedOut, {}};
    // The frame is moved out before pop_front, which destroys the element.
    auto f = std::move(incoming.front());
    incoming.pop_front();
    co_return f;
  }
  Awaitable<std::optional<std::string>> send_text(std::string text) override {
    sent.push_back(std::move(text));
    // An empty optional tells the session that the send went through; sending does not fail in
    // these tests.
    co_return std::nullopt;
  }
  // Only sets a flag. Frames still queued stay readable, and the flag is what the last test looks
  // at.
  void close() override { closed = true; }

  void text(std::string t) { incoming.push_back({WireFrame::Kind::Text, std::move(t)}); }
  std::deque<WireFrame> incoming;
  std::vector<std::string> sent;
  bool closed = false;
};

// Runs one coroutine to its end on an io_context of its own. ioc.run() returns once no work is
// left, so the get() that follows finds the result ready, or rethrows what the coroutine threw. A
// session can be used across several calls because it is built without an executor.
template <typename T>
T run(Awaitable<T> work) {
  boost::asio::io_context ioc;
  auto fut = boost::asio::co_spawn(ioc, std::move(work), boost::asio::use_future);
  ioc.run();
  return fut.get();
}

struct Fixture {
  // Has to stay above session: members are initialised in the order they are declared, and session
  // is built from wire. The test shares ownership, so it can queue frames and look at sent while
  // the session is in use.
  std::shared_ptr<ScriptedTransport> wire = std::make_shared<ScriptedTransport>();
  DevToolsSession session{wire};
};

TEST(DevToolsSession, ReplyAfterEventsKeepsTheEventsForTheNextReads) {
  Fixture f;
  f.wire->text(R"({"method":"Runtime.bindingCalled","params":{"n":1}})");
  f.wire->text("not json");
  f.wire->text(R"({"id":7,"result":{}})");  // another request's reply
  f.wire->text(R"({"method":"Runtime.bindingCalled","params":{"n":2}})");
  f.wire->text(R"({"id":1,"result":{"ok":true}})");
  f.wire->text(R"({"method":"Runtime.bindingCalled","params":{"n":3}})");
  // The first request of a session has id 1, so the call reads past five frames' worth of script
  // up to the matching reply: two events are held, while the broken text and the reply with id 7
  // are dropped. The event with n = 3 has not been read yet.
  auto reply = run(cdp_call(f.session, "Runtime.enable", Json::object()));
  ASSERT_TRUE(reply.ok());
  EXPECT_EQ(json::dump(*reply), R"({"ok":true})");
  EXPECT_THAT(f.wire->sent, ElementsAre(R"({"id":1,"method":"Runtime.enable","params":{}})"));

  std::vector<std::string> read;
  // Four reads for three events: the two held ones come first, in their order of arrival, then n =
  // 3 straight from the transport, then the timeout of the empty queue. The dropped frames must
  // not show up here.
  for (int i = 0; i < 4; ++i) {
    auto step = run(cdp_read_step(f.session, SteadyClock::now()));
    read.push_back(step.kind == ReadOutcome::Kind::Value ? json::dump(step.value) : "timeout");
  }
  EXPECT_THAT(read, ElementsAre(R"({"method":"Runtime.bindingCalled","params":{"n":1}})",
                                R"({"method":"Runtime.bindingCalled","params":{"n":2}})",
                                R"({"method":"Runtime.bindingCalled","params":{"n":3}})", "timeout"));
}

// A live message that a call reads past is held as it came and handed over
// as a binding call, the same as one read straight off the wire.
TEST(DevToolsSession, HeldBindingCallsComeOutAsBindingCalls) {
  Fixture f;
  f.wire->text(R"({"method":"Runtime.bindingCalled","params":{"name":"b","payload":"{\"n\":1}"}})");
  f.wire->text(R"({"id":1,"result":{}})");
  f.wire->text(R"({"method":"Runtime.bindingCalled","params":{"name":"b","payload":"{\"n\":2}"}})");
  ASSERT_TRUE(run(cdp_call(f.session, "Runtime.enable", Json::object())).ok());

  std::vector<std::string> read;
  // The first read takes the call that was held, the second one takes its twin from the wire, and
  // the third finds nothing. The first two must look alike although they came by different ways.
  for (int i = 0; i < 3; ++i) {
    auto step = run(cdp_read_step(f.session, SteadyClock::now()));
    // The order of the tests matters: a binding call is also of Kind::Value but has its content in
    // binding, so it has to be recognised before value is dumped.
    if (step.kind != ReadOutcome::Kind::Value) read.push_back("timeout");
    else if (step.binding) read.push_back(step.binding->name + " " + step.binding->payload);
    else read.push_back(json::dump(step.value));
  }
  EXPECT_THAT(read, ElementsAre(R"(b {"n":1})", R"(b {"n":2})", "timeout"));
}

// An error member becomes "cdp_err:" and its dumped object, a reply without a result counts as
// null, and a result need not be an object. The text of a transport error is passed on unchanged,
// whereas a timeout and a close get fixed names.
TEST(DevToolsSession, CallOutcomes) {
  struct Case {
    std::vector<WireFrame> frames;
    std::string expect;
  };
  std::vector<Case> cases = {
      {{{WireFrame::Kind::Text, R"({"id":1,"error":{"code":-32000,"message":"no"}})"}},
       R"(error cdp_err:{"code":-32000,"message":"no"})"},
      {{{WireFrame::Kind::Text, R"({"id":1})"}}, "null"},
      {{{WireFrame::Kind::Text, R"({"id":1,"result":5})"}}, "5"},
      {{}, "error cdp_timeout"},
      // Pings and binary frames keep the call waiting for its reply.
      {{{WireFrame::Kind::Activity, {}}, {WireFrame::Kind::Activity, {}}, {WireFrame::Kind::Text, R"({"id":1,"result":7})"}},
       "7"},
      {{{WireFrame::Kind::Activity, {}}}, "error cdp_timeout"},
      {{{WireFrame::Kind::Closed, {}}}, "error cdp_closed"},
      {{{WireFrame::Kind::Error, "connection reset"}}, "error connection reset"},
  };
  for (auto& c : cases) {
    // A new session for each case starts its ids at 1 again, which is the id the scripted replies
    // carry.
    Fixture f;
    f.wire->incoming.assign(c.frames.begin(), c.frames.end());
    auto r = run(cdp_call(f.session, "X.y", Json::object()));
    // The "error " prefix keeps a failed call apart from a result that happens to dump to the same
    // text.
    EXPECT_EQ(r.ok() ? json::dump(*r) : "error " + r.error(), c.expect);
  }
}

TEST(DevToolsSession, RequestIdsCountFromOneAndEvaluateParameters) {
  Fixture f;
  f.wire->text(R"({"id":1,"result":{"result":{"type":"number","value":2}}})");
  f.wire->text(R"({"id":2,"result":{"exceptionDetails":{"text":"Uncaught"}}})");
  f.wire->text(R"({"id":3,"result":{"exceptionDetails":{}}})");
  f.wire->text(R"({"id":4,"result":{"result":{"type":"undefined"}}})");
  std::vector<std::string> got;
  for (int i = 0; i < 4; ++i) {
    // Each evaluation sends one request, and the four replies show how the result is unwrapped:
    // the inner value is returned, exceptionDetails becomes "js_ex:" with its text, or with
    // "exception" when there is none, and an undefined result without a value becomes null.
    auto r = run(cdp_evaluate(f.session, "1+1"));
    got.push_back(r.ok() ? json::dump(*r) : r.error());
  }
  EXPECT_THAT(got, ElementsAre("2", "js_ex:Uncaught", "js_ex:exception", "null"));
  // Compared as whole text, so the order of the members counts as well as their values.
  EXPECT_EQ(f.wire->sent[0],
            R"({"id":1,"method":"Runtime.evaluate","params":{"expression":"1+1","awaitPromise":true,"returnByValue":true,"userGesture":true}})");
  EXPECT_THAT(f.wire->sent[3], ::testing::StartsWith(R"({"id":4,)"));
}

TEST(DevToolsSession, DroppingTheSessionClosesItsSocket) {
  auto wire = std::make_shared<ScriptedTransport>();
  { DevToolsSession s(wire); }
  // The inner block has ended the session, while the test's own pointer keeps the transport alive
  // so that the flag can still be read.
  EXPECT_TRUE(wire->closed);
}

}  // namespace
}  // namespace cv
