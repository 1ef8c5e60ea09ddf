// The studio side against a real headless Chromium showing the fake studio
// page, each test process in a network namespace of its own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/post.hpp>

#include "browser_env.h"
#include "common/json_reader.h"
#include "common/json_writer.h"
#include "recorder.h"
#include "studio/feed_attach.h"
#include "studio/page_scripts.h"
#include "studio/connector_and_requests.h"

namespace cv {
namespace {

using namespace test;
using ::testing::HasSubstr;

// Holds what a test needs: the server for the fake page, the browser, the thread that runs the
// studio coroutines, and the recorder for their output. A test usually opens its pages, starts the
// connector, waits for a line that shows it is ready, and then works on the page through eval.
class StudioBrowser : public ::testing::Test {
 protected:
  void SetUp() override {
    // Has to come before the server and the browser, so that both live in the private network. An
    // empty string means success.
    auto err = enter_private_network();
    ASSERT_EQ(err, "");
    // The captured query is reached through free functions and not through this fixture, so a
    // value left over from elsewhere in the process would otherwise decide which requests a test
    // sees.
    clear_captured_base_params();
    server_ = std::make_unique<HttpServer>(0, fake_studio_handler());
    io_ = std::make_unique<IoThread>();
  }
  void TearDown() override {
    // The connector is stopped while its thread still runs, because the stop is posted to that
    // thread and waited for. Tests that saw the connector end by itself have cleared the flag.
    if (connector_running_) stop_connector();
    // The thread goes before the members its handlers use. Left to the order of declaration, the
    // recorder, the signal and the done flag would be destroyed before io_.
    io_.reset();
    chromium_.reset();
    server_.reset();
  }

  // The name always becomes the first query parameter, which is how the other helpers find the
  // page again. page_url("service", "svc=1&rows=3") ends in "?n=service&svc=1&rows=3".
  std::string page_url(const std::string& name, const std::string& query) {
    return server_->origin() + "/studio/live.html?n=" + name + (query.empty() ? "" : "&" + query);
  }

  // Starts Chromium on the first page and opens the others as new targets.
  void open_pages(const std::vector<std::pair<std::string, std::string>>& pages) {
    // The list must hold at least one page, since the first is the browser's start page.
    chromium_ = std::make_unique<Chromium>(std::vector<std::string>{page_url(pages[0].first, pages[0].second)});
    // Each page is waited for before the next is opened. A failed ASSERT leaves only this helper,
    // not the test that called it.
    ASSERT_TRUE(io_->run(wait_for_page("n=" + pages[0].first))) << "Chromium did not come up";
    for (std::size_t i = 1; i < pages.size(); ++i) {
      Json params = Json::object();
      params["url"] = page_url(pages[i].first, pages[i].second);
      ASSERT_TRUE(io_->run(browser_call("Target.createTarget", params)).ok());
      ASSERT_TRUE(io_->run(wait_for_page("n=" + pages[i].first)));
    }
  }

  // The page is picked by a part of its URL, so no page name in a test should be the beginning of
  // another one's.
  Result<Json> eval(const std::string& page, const std::string& script) {
    return io_->run(eval_in_page("n=" + page, script));
  }

  void start_connector(const std::string& user) {
    // Both flags are set before the task is spawned. The task may end at once on the other thread,
    // and a later reset would wipe out its done mark.
    connector_done_ = false;
    connector_running_ = true;
    // The slot is bound to the completion handler, which is how cancel_ reaches the running task.
    boost::asio::co_spawn(io_->context(), connector_task(user, out_.live_sink(), out_.report_sink()),
                          boost::asio::bind_cancellation_slot(cancel_.slot(), [this](std::exception_ptr) {
                            // Set for a normal end, a cancellation and an exception alike; the
                            // exception itself is not looked at, so tests judge the outcome by the
                            // recorded lines.
                            connector_done_ = true;
                          }));
  }
  void stop_connector() {
    // A cancellation signal must not be emitted while the task runs on another thread, so the emit
    // is posted to the context the task runs on.
    boost::asio::post(io_->context(), [this] { cancel_.emit(boost::asio::cancellation_type::terminal); });
    // The emit only asks for the end. Waiting for the done mark makes sure that no more lines are
    // recorded once this helper has returned successfully.
    ASSERT_TRUE(eventually([this] { return connector_done_.load(); }));
    connector_running_ = false;
  }

  bool has_line(const std::string& part) {
    // lines() returns a copy made under the recorder's lock, so the search does not hold up the
    // thread that adds lines.
    for (auto& l : out_.lines()) {
      if (l.find(part) != std::string::npos) return true;
    }
    return false;
  }
  bool wait_line(const std::string& part) {
    // Lines come in from another thread, so the search is repeated until it succeeds or the helper
    // gives up and returns false.
    return eventually([&] { return has_line(part); });
  }
  std::size_t count_lines(const std::string& part) {
    std::size_t n = 0;
    // Adds 1 for each line that contains the part, however often it occurs within that line.
    for (auto& l : out_.lines()) n += l.find(part) != std::string::npos;
    return n;
  }

  std::unique_ptr<HttpServer> server_;
  std::unique_ptr<Chromium> chromium_;
  std::unique_ptr<IoThread> io_;
  Recorder out_;
  boost::asio::cancellation_signal cancel_;
  // Written on the io thread and read by the test thread, hence atomic. connector_running_ is used
  // by the test thread only and can be a plain bool.
  std::atomic<bool> connector_done_{false};
  bool connector_running_ = false;
};

TEST_F(StudioBrowser, DevToolsCallsAndEvaluation) {
  open_pages({{"a", ""}});
  auto targets = io_->run(find_page_target());
  ASSERT_TRUE(targets.ok()) << targets.error();
  ASSERT_EQ(targets->size(), 1u);  // Chromium's other kinds of target are not pages

  // The closure is a temporary that captures by reference. That works because run waits for the
  // coroutine within the same expression, so the closure and its captures outlive it.
  auto outcomes = io_->run([&]() -> Awaitable<std::vector<std::string>> {
    std::vector<std::string> out;
    auto session = co_await cdp_ws_connect(targets->front());
    // A failed connect gives a single entry, which the size check below catches before any entry
    // is indexed.
    if (!session) co_return std::vector<std::string>{session.error()};
    auto unknown = co_await cdp_call(*session, "Nothing.here", Json::object());
    out.push_back(unknown.ok() ? "ok" : unknown.error());
    // The last script asks for 9 << 20 = 9437184 characters. It stands at the end, so no other
    // result depends on the state of the session afterwards.
    for (const char* script : {"1 + 1", "undefined", "(() => { throw new Error('boom'); })()",
                               "Promise.resolve({a: [1, 'x']})", "'x'.repeat(9 << 20)"}) {
      auto r = co_await cdp_evaluate(*session, script);
      out.push_back(r.ok() ? json::dump(*r) : r.error());
    }
    co_return out;
  }());
  ASSERT_EQ(outcomes.size(), 6u);
  // -32601 is the JSON-RPC code for an unknown method; the message that follows it is the
  // browser's own and is not compared.
  EXPECT_THAT(outcomes[0], ::testing::StartsWith("cdp_err:{\"code\":-32601"));
  EXPECT_EQ(outcomes[1], "2");
  EXPECT_EQ(outcomes[2], "null");
  EXPECT_THAT(outcomes[3], ::testing::StartsWith("js_ex:"));
  // The resolved object arrives, not the promise, because the evaluation asks for awaitPromise and
  // returnByValue.
  EXPECT_EQ(outcomes[4], R"({"a":[1,"x"]})");
  // A frame above the cap fails the request instead of being buffered.
  EXPECT_THAT(outcomes[5], ::testing::Not(::testing::StartsWith("\"xxx")));
}

TEST_F(StudioBrowser, AttachPrefersTheLiveFeedServiceAndInstallsThePageScript) {
  // The page with the service is opened second and has fewer rows than the first, so neither the
  // order of opening nor the larger feed may decide the choice.
  open_pages({{"feedonly", "svc=0&rows=50&age=1000"}, {"service", "svc=1&rows=3"}, {"empty", "svc=0&feed=0"}});
  auto chosen = io_->run([]() -> Awaitable<std::string> {
    auto session = co_await attach_studio_feed();
    if (!session) co_return "failed: " + session.error();
    // One evaluation answers both questions: location.search tells which page was chosen, and the
    // typeof tells whether the page script has left its object under the stop token.
    auto where = co_await cdp_evaluate(*session, "location.search + ' ' + typeof window[" +
                                                     js_string_literal(feed_stop_token()) + "]");
    co_return where ? where->get<std::string>() : where.error();
  }());
  EXPECT_EQ(chosen, "?n=service&svc=1&rows=3 object");
}

TEST_F(StudioBrowser, AttachWithoutAnyFeed) {
  open_pages({{"empty", "svc=0&feed=0"}});
  auto result = io_->run(attach_studio_feed());
  ASSERT_FALSE(result.ok());
  // The page is found but offers nothing to attach to. A missing page target has a text of its
  // own, checked further down through no_target_text.
  EXPECT_EQ(result.error(), "no feed (not broadcasting?)");
}

TEST_F(StudioBrowser, ConnectorFollowsTheFeedThroughReloadToTheEnd) {
  open_pages({{"live", ""}});
  // The name is given with its own signs. The log line puts one more in front, hence
  // "@@@streamer", while the state lines repeat the name as it was given.
  start_connector("@@streamer");
  ASSERT_TRUE(wait_line(R"({"type":"tiktok_liveness"})"));
  auto lines = out_.lines();
  // Guards the indexing below. By the time the liveness line is seen, the log line and the first
  // state, still without a room, have been recorded ahead of it.
  ASSERT_GE(lines.size(), 3u);
  EXPECT_THAT(lines[0], HasSubstr(R"x("message":"connector started for @@@streamer (LIVE Studio unknown; bridge Chrome/)x"));
  EXPECT_EQ(lines[1],
            R"({"type":"tiktok_state","connected":true,"studio_version":"unknown","username":"@@streamer","room_id":null})");

  // The room id inside this message is what leads to the second state line. The closing 0 gives
  // the evaluation a plain value to return, whatever push returns.
  ASSERT_TRUE(eval("live", R"(fakeStudio.push({method: "WebcastChatMessage", msgId: "11",
      payload: {common: {roomId: "7300000000000000001"}, content: "hi"}}); 0)").ok());
  ASSERT_TRUE(eval("live", R"(fakeStudio.push({method: "WebcastLinkMicBattle", payload: {}}); 0)").ok());
  // Waiting for the later message is enough: the lines of the chat message pushed before it are
  // then already recorded, so the checks that follow need no waiting.
  ASSERT_TRUE(wait_line(R"({"type":"tiktok_event","channel":"linkMicBattle","data":{"battleId":"","action":0,"anchorInfo":{},"_hostUsername":)"));
  EXPECT_TRUE(has_line(
      R"({"type":"tiktok_state","connected":true,"studio_version":"unknown","username":"@@streamer","room_id":"7300000000000000001"})"));
  EXPECT_TRUE(has_line(R"({"type":"tiktok_event","channel":"chat","data":{"username":"",)"));
  EXPECT_TRUE(has_line(R"("comment":"hi","message":"hi",)"));

  // A reload wipes the page script; the connector puts it back.
  // The old page may still answer for a moment, and what it is handed may
  // be lost with it: the push waits for the new one.
  ASSERT_TRUE(eval("live", "window.beforeReload = true; location.reload(); 0").ok());
  // Test and push are one script, so the page cannot change between them. The beforeReload mark is
  // gone with the old window, and "forward" in the source of dispatch shows that the hook is back
  // in place. An evaluation that fails while the page loads simply counts as not yet.
  bool delivered = eventually([&] {
    auto r = eval("live", R"(!window.beforeReload && window.liveService &&
        window.liveService.dispatch.toString().includes("forward")
        ? (fakeStudio.push({method: "WebcastLikeMessage", payload: {}}), true) : false)");
    return r.ok() && *r == true;
  });
  ASSERT_TRUE(delivered);
  ASSERT_TRUE(wait_line(R"({"type":"tiktok_event","channel":"like","data":{)"));

  // The page goes away: an orderly end without an error.
  auto list = io_->run(listing());
  std::string id;
  for (auto& t : list) {
    // The default "" lets entries without a url or id pass through the search without a match.
    if (t.value("url", "").find("n=live") != std::string::npos) id = t.value("id", "");
  }
  Json params = Json::object();
  params["targetId"] = id;
  ASSERT_TRUE(io_->run(browser_call("Target.closeTarget", params)).ok());
  ASSERT_TRUE(eventually([this] { return connector_done_.load(); }));
  // The task has ended by itself, so TearDown must not try to cancel it.
  connector_running_ = false;
  // The closing state keeps the room id learned earlier and differs from the last connected one
  // only in the flag.
  EXPECT_EQ(out_.lines().back(),
            R"({"type":"tiktok_state","connected":false,"studio_version":"unknown","username":"@@streamer","room_id":"7300000000000000001"})");
  EXPECT_FALSE(has_line(R"("type":"error")"));
}

TEST_F(StudioBrowser, BurstsArriveCompleteAndInOrderUntilStopped) {
  open_pages({{"live", ""}});
  start_connector("@host");
  ASSERT_TRUE(wait_line(R"({"type":"tiktok_liveness"})"));
  // A burst while the page is busy: every message arrives, in order.
  ASSERT_TRUE(eval("live", R"(for (let i = 0; i < 200; i++) fakeStudio.push({method: "WebcastChatMessage",
      msgId: String(5000 + i), payload: {content: "m" + i}}); 0)").ok());
  // m199 is the last message pushed. The count below then catches lost messages as well as doubled
  // ones.
  ASSERT_TRUE(wait_line(R"("comment":"m199")"));
  EXPECT_EQ(count_lines(R"("channel":"chat")"), 200u);
  auto lines = out_.lines();
  int expected = 0;
  for (auto& l : lines) {
    if (l.find(R"("channel":"chat")") == std::string::npos) continue;
    // expected goes up by one with each chat line, so the first must hold "m0", the next "m1", and
    // so on. The closing quote keeps "m1" from matching "m10".
    EXPECT_THAT(l, HasSubstr(R"("comment":"m)" + std::to_string(expected++) + "\""));
  }
  // Stopped here and not in TearDown, so that the count taken next is final unless something is
  // delivered after the stop.
  stop_connector();
  // Once stopped, nothing more is delivered.
  const auto before = out_.lines().size();
  ASSERT_TRUE(eval("live", R"(fakeStudio.push({method: "WebcastLikeMessage", payload: {}}); 0)").ok());
  EXPECT_EQ(out_.lines().size(), before);
}

TEST_F(StudioBrowser, ChatSendAnswersAndMarksItsEcho) {
  open_pages({{"live", ""}});
  start_connector("streamer");
  ASSERT_TRUE(wait_line(R"({"type":"tiktok_liveness"})"));
  // Quotes, a backslash at the end, a closing script tag, a line separator and a placeholder-like
  // word: text that would break or change a script if it were pasted in without escaping. The chat
  // log of the page must show it unchanged.
  const std::string text = "hi & \"bye\" __T__ </script>\xE2\x80\xA8 \\";
  auto result = io_->run(chat_send(5, text));
  report::ChatSendResult expected;
  expected.id = 5;
  expected.ok = true;
  expected.broadcast = true;
  expected.status_code = 0;
  expected.answer = report::ChatAnswer{"m1", true, "code,msgId", "sendChat", std::nullopt, std::nullopt,
                                       "7300000000000000001"};
  // Compared in serialised form, so every field of the line is covered and a difference shows up
  // as text.
  EXPECT_EQ(serialize(result), serialize(expected));
  auto posted = eval("live", "fakeStudio.chatLog[0].text");
  ASSERT_TRUE(posted.ok());
  EXPECT_EQ(*posted, text);
  ASSERT_TRUE(wait_line(R"("_selfComposed":true)"));
  // The line sent is marked as the streamer's own once, not once for each way it may come back.
  EXPECT_EQ(count_lines(R"("_selfComposed":true)"), 1u);
}

// A browser with no studio page has nowhere to post a line, even though it
// lists other pages.
TEST_F(StudioBrowser, ChatNeedsAStudioPage) {
  // The browser is started directly, because open_pages would load the fake studio page.
  chromium_ = std::make_unique<Chromium>(std::vector<std::string>{"about:blank"});
  // Waits until a page is listed. Before that the send could fail because nothing answers yet,
  // which has the reason "unavailable" and not "no_targets".
  ASSERT_TRUE(eventually([this] {
    auto pages = io_->run(find_page_target());
    return pages.ok() && !pages->empty();
  }));
  EXPECT_EQ(io_->run(chat_send(1, "x")).reason, "no_targets");
}

TEST_F(StudioBrowser, ChatLinesAreSentOneAtATime) {
  open_pages({{"live", ""}});
  // With 300 ms for each answer, two sends that were not queued would overlap clearly in the
  // page's log.
  ASSERT_TRUE(eval("live", "fakeStudio.chatDelayMs = 300; 0").ok());
  auto both = io_->run([]() -> Awaitable<int> {
    using namespace boost::asio::experimental::awaitable_operators;
    // The && operator starts both sends together and waits for both, so any ordering has to come
    // from chat_send itself.
    auto [a, b] = co_await (chat_send(1, "first") && chat_send(2, "second"));
    co_return (a.ok ? 1 : 0) + (b.ok ? 1 : 0);
  }());
  EXPECT_EQ(both, 2);
  // The page notes the start and end of each send; the second may start only when the first has
  // ended.
  auto order = eval("live", "fakeStudio.chatLog.length === 2 && fakeStudio.chatLog[1].start >= fakeStudio.chatLog[0].end");
  ASSERT_TRUE(order.ok());
  EXPECT_EQ(*order, true);
}

TEST_F(StudioBrowser, ChatRejectedByThePage) {
  open_pages({{"live", ""}});
  ASSERT_TRUE(eval("live", R"(fakeStudio.chatReply = {code: 20003, message: "muted"}; 0)").ok());
  auto result = io_->run(chat_send(9, "x"));
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.reason, "muted");
  // The code and message of the page's reply are passed on as status and reason. The answer is
  // present too, but has no message id because nothing was posted.
  EXPECT_EQ(result.status_code, 20003);
  ASSERT_TRUE(result.answer.has_value());
  EXPECT_FALSE(result.answer->msg_id);
}

TEST_F(StudioBrowser, NativeProbeTakesTheFirstValidRoomOfAnyPage) {
  // The first page's room is ten zeros: long enough for is_room_id and all digits, but without the
  // nonzero digit it also asks for. The probe has to go on to the second page, even though that
  // one has no rows.
  open_pages({{"usable", "rows=5&age=1000&room=0000000000"}, {"other", "rows=0&room=7300000000000000042"}});
  auto probe = io_->run(probe_native(3));
  EXPECT_EQ(serialize(probe), serialize(report::NativeProbe{3, true, std::string("7300000000000000042")}));
}

// The query the fake page uses for its own requests. The expected URLs below contain it word for
// word, order included, and its room_id is the one that turns up in the request body and at the
// second address.
constexpr const char* kBaseQuery =
    "aid=8311&anchor_id=7000000000000000009&room_id=7300000000000000001&language=fr&app_language=fr";

TEST_F(StudioBrowser, ModActionRetriesOnTheSecondAddress) {
  open_pages({{"api", ""}});
  // The first address answers with status 10011, which makes the action try the second one, and
  // that answer is the one reported.
  ASSERT_TRUE(eval("api", R"(fakeStudio.fetchTable = [
      {match: "://webcast.tiktok.com/webcast/room/mod/", answer: {status_code: 10011}},
      {match: "://www.tiktok.com/webcast/room/mod/", answer: {status_code: 0, data: {done: 1}}}]; 0)").ok());
  // The path has two leading slashes; the requested URLs below have a single one.
  cmd::ModAction post{1, "//webcast/room/mod/", *json::parse(R"({"user_id":"12 &x","n":5,"flag":true})"), "POST",
                      false};
  auto result = io_->run(mod_action(post));
  EXPECT_EQ(serialize(result),
            R"({"type":"mod_result","id":1,"available":true,"status_code":0,"data":{"status_code":0,"data":{"done":1}}})");
  // The action has captured the base query from the page along the way, and it stays available for
  // later requests.
  EXPECT_EQ(captured_base_params(), std::string(kBaseQuery));

  auto log = eval("api", "fakeStudio.fetchLog");
  ASSERT_TRUE(log.ok());
  ASSERT_EQ(log->size(), 2u);
  // The arguments follow the base query in form encoding: "12 &x" becomes 12+%26x, and the number
  // and the flag are written as plain text.
  EXPECT_EQ((*log)[0]["url"], std::string("https://webcast.tiktok.com/webcast/room/mod/?") + kBaseQuery +
                                  "&user_id=12+%26x&n=5&flag=true");
  // The second address gets a fixed set of web parameters in place of the base query. Only the
  // room id is carried over, followed by the same arguments.
  EXPECT_EQ((*log)[1]["url"],
            "https://www.tiktok.com/webcast/room/mod/?aid=1988&app_name=tiktok_web&channel=tiktok_web"
            "&cookie_enabled=true&device_platform=web_pc&focus_state=true&is_page_visible=true&is_fullscreen=true"
            "&browser_language=en-US&room_id=7300000000000000001&user_id=12+%26x&n=5&flag=true");
  EXPECT_EQ((*log)[0]["init"]["method"], "POST");
  // The body holds the arguments as JSON, so "12 &x" is not encoded and 5 and true keep their
  // types. The room id is put in front of them.
  EXPECT_EQ((*log)[0]["init"]["body"], R"({"room_id":"7300000000000000001","user_id":"12 &x","n":5,"flag":true})");

  // The method is given in lower case and goes out as GET. Status 7 is not 0 either, yet it is
  // final: the log holds one request, with no try at the second address.
  cmd::ModAction form{2, "webcast/room/mod/", *json::parse(R"({"a":"b c"})"), "get", false};
  ASSERT_TRUE(eval("api", R"(fakeStudio.fetchTable = [{match: "/webcast/room/mod/", answer: {status_code: 7.0}}];
      fakeStudio.fetchLog = []; 0)").ok());
  auto got = io_->run(mod_action(form));
  EXPECT_TRUE(got.available);
  EXPECT_EQ(got.status_code, 7);  // the page writes 7.0 as 7
  log = eval("api", "fakeStudio.fetchLog");
  ASSERT_TRUE(log.ok());
  ASSERT_EQ(log->size(), 1u);
  EXPECT_EQ((*log)[0]["init"]["method"], "GET");
  EXPECT_THAT((*log)[0]["url"].get<std::string>(), ::testing::EndsWith("&a=b+c"));
}

// A capture that began before a connect belongs to the session before it:
// its own request still gets the base query, but the connect's clear holds,
// and the next capture asks the page again.
TEST_F(StudioBrowser, ABaseQueryCapturedAcrossAConnectIsNotKept) {
  // With base=0 the page makes no request with the base query by itself, so the capture stays
  // pending until the test starts such requests.
  open_pages({{"api", "base=0"}});
  // Spawned with a future instead of io_->run, so the test thread can go on while the capture is
  // waiting.
  auto before_connect = boost::asio::co_spawn(io_->context(), capture_webcast_base_params(), boost::asio::use_future);
  // Queued behind the capture's start: once this has run, the capture has begun.
  io_->run([]() -> Awaitable<int> { co_return 0; }());
  clear_captured_base_params();  // what the connect does
  // Repeats every 100 ms, so that the second capture further down also gets a request to see.
  ASSERT_TRUE(eval("api", "setInterval(() => fetch('/webcast/ranklist/online_audience/?' + fakeStudio.baseQuery), 100); 0")
                  .ok());
  auto stale = before_connect.get();
  ASSERT_TRUE(stale.ok()) << stale.error();
  EXPECT_EQ(*stale, kBaseQuery);
  // The first capture did return the query to its caller, but it must not have stored it after the
  // clear.
  EXPECT_EQ(captured_base_params(), std::nullopt);

  auto fresh = io_->run(capture_webcast_base_params());
  ASSERT_TRUE(fresh.ok()) << fresh.error();
  EXPECT_EQ(captured_base_params(), std::string(kBaseQuery));
}

TEST_F(StudioBrowser, ModActionRefusesPathsOffTheApiOriginAndUnansweredRequests) {
  open_pages({{"api", ""}});
  // A step to the parent directory, a full URL, a path with its own query, an empty path and a
  // backslash: none of them may reach the page.
  for (std::string path : {"../../x", "https://elsewhere.example/x", "webcast/x?y=1", "", "webcast\\x"}) {
    auto result = io_->run(mod_action(cmd::ModAction{4, path, Json::object(), "POST", true}));
    EXPECT_EQ(serialize(result), R"({"type":"mod_result","id":4,"available":false,"status_code":null,"data":null})")
        << path;
  }
  auto log = eval("api", "fakeStudio.fetchLog.length");
  ASSERT_TRUE(log.ok());
  // No fetch at all was made, so the paths were refused before the page was asked and not by its
  // answer.
  EXPECT_EQ(*log, 0);
  // A route the page does not answer with JSON: no answer at all.
  auto result = io_->run(mod_action(cmd::ModAction{6, "webcast/none/", Json::object(), "POST", true}));
  EXPECT_FALSE(result.available);
}

TEST_F(StudioBrowser, WebcastFetchKinds) {
  open_pages({{"api", ""}});
  // Set up so that each kind meets another outcome: data with status 0, data with status 5, a gift
  // list, and for the gallery no entry at all.
  ASSERT_TRUE(eval("api", R"(fakeStudio.fetchTable = [
      {match: "/webcast/ranklist/list/v2/", answer: {status_code: 0, data: {ranks: [1]}}},
      {match: "/webcast/privilege/fans_rank_list/", answer: {status_code: 5, data: {x: 1}}},
      {match: "/webcast/gift/list/", answer: {status_code: 0, data: {pages: [{gifts: [
          {id: 5655, name: " Rose ", type: 1, diamond_count: 1, is_displayed_on_panel: true,
           icon: {url_list: ["https://img/rose.png"]}},
          {id: 5655, name: "Rose again", type: 1},
          {id: 6000, name: "Box", type: 3}]}],
          gifts: [{id: "7934", name: "Special", type: 9, image: {url_list: ["https://img/s.png"]}}]}}}]; 0)")
                  .ok());
  auto rank = io_->run(webcast_fetch(cmd::WebcastFetch{1, "rank", std::nullopt}));
  EXPECT_EQ(serialize(rank), R"({"type":"webcast_data","id":1,"data":{"ranks":[1]}})");
  auto fans = io_->run(webcast_fetch(cmd::WebcastFetch{2, "fanclub", 3}));
  // Status 5 turns the result into null although the answer carries data.
  EXPECT_EQ(serialize(fans), R"({"type":"webcast_data","id":2,"data":null})");
  auto gifts = io_->run(webcast_fetch(cmd::WebcastFetch{3, "giftlist", std::nullopt}));
  // The name " Rose " is trimmed, the second entry with id 5655 is dropped, and 6000 does not
  // appear. The gift outside the pages has a text id, which is kept as text like the others, takes
  // its picture from image, and counts 0 coins because it has no diamond_count.
  EXPECT_EQ(serialize(gifts),
            R"({"type":"webcast_data","id":3,"data":{"gifts":[{"id":"5655","name":"Rose","coins":1,"imageUrl":"https://img/rose.png"},{"id":"7934","name":"Special","coins":0,"imageUrl":"https://img/s.png"}],"shown":1}})");
  // "Rank" with a capital is not the kind "rank". The last URL below shows that it is asked for at
  // the gallery address.
  auto gallery = io_->run(webcast_fetch(cmd::WebcastFetch{4, "Rank", std::nullopt}));
  EXPECT_EQ(serialize(gallery), R"({"type":"webcast_data","id":4,"data":null})");

  auto log = eval("api", "fakeStudio.fetchLog.map((e) => e.url)");
  ASSERT_TRUE(log.ok());
  ASSERT_EQ(log->size(), 4u);
  // Without a number rank asks for rank_type=8, while the fan club request uses the 3 it was
  // given.
  EXPECT_EQ((*log)[0], std::string("https://webcast.tiktok.com/webcast/ranklist/list/v2/?") + kBaseQuery +
                           "&rank_type=8&region_type=1");
  EXPECT_EQ((*log)[1], std::string("https://webcast.tiktok.com/webcast/privilege/fans_rank_list/?") + kBaseQuery +
                           "&count=100&rank_type=3");
  // The gift list alone changes the base query: language=fr and app_language=fr are gone, and the
  // same settings are added as en.
  EXPECT_EQ((*log)[2],
            "https://webcast.tiktok.com/webcast/gift/list/?aid=8311&anchor_id=7000000000000000009"
            "&room_id=7300000000000000001&fetch_giftlist_from=12&app_language=en&language=en&webcast_language=en");
  EXPECT_EQ((*log)[3], std::string("https://webcast.tiktok.com/webcast/gift/gallery/?") + kBaseQuery);
}

TEST_F(StudioBrowser, NothingListeningOnTheEndpoint) {
  // No page was opened, so there is no browser and the connection to the endpoint is refused.
  start_connector("nobody");
  ASSERT_TRUE(eventually([this] { return connector_done_.load(); }));
  connector_running_ = false;
  auto lines = out_.lines();
  // The error is the only line: no state line is written for a connection that never came about.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines[0], ::testing::StartsWith(
                            R"x({"type":"error","message":"tiktok connect failed for @nobody: could not list the LIVE Studio pages on 127.0.0.1:9222 (is LIVE Studio running?) (Connection refused)"})x"));
  // Each request still gets an answer in its own form, so the caller is not left waiting: a
  // reason, a false flag or null data.
  EXPECT_EQ(io_->run(chat_send(1, "x")).reason, "unavailable");
  EXPECT_EQ(serialize(io_->run(probe_native(2))), serialize(report::NativeProbe{2, false, std::nullopt}));
  EXPECT_FALSE(io_->run(mod_action(cmd::ModAction{3, "webcast/x/", Json::object(), "GET", false})).available);
  EXPECT_EQ(io_->run(webcast_fetch(cmd::WebcastFetch{4, "rank", std::nullopt})).data, Json(nullptr));
}

// An endpoint of our own on 9222, for listings no browser would give.
TEST_F(StudioBrowser, EndpointListingsAreTakenWithCare) {
  // Counted on the server's side and read by the test, hence atomic. The other values are changed
  // only between requests, while no call is running.
  std::atomic<int> requests{0};
  std::string body;
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  // Declared after the variables its handler refers to, so it is destroyed before them. The port
  // is free because this test starts no browser.
  HttpServer endpoint(kDevToolsPort, [&](const std::string&) {
    ++requests;
    HttpReply r;
    r.status = status;
    r.body = body;
    r.headers = headers;
    return r;
  });

  // Debugger addresses off the endpoint are never connected to.
  body = R"([{"type":"page","url":"x","webSocketDebuggerUrl":"ws://127.0.0.2:9222/devtools/page/1"},
             {"type":"page","url":"x","webSocketDebuggerUrl":"ws://127.0.0.1:9223/devtools/page/2"},
             {"type":"page","url":"x","webSocketDebuggerUrl":"wss://127.0.0.1:9222/devtools/page/3"}])";
  auto attach = io_->run(attach_studio_feed());
  ASSERT_FALSE(attach.ok());
  // The entries are valid pages in every other way; each is passed over for its host, its port or
  // its scheme, and the result reads like a browser without a feed.
  EXPECT_EQ(attach.error(), "no feed (not broadcasting?)");
  EXPECT_EQ(requests.load(), 1);  // the listing only

  // A redirect is not followed: its own (empty) body is the listing.
  requests = 0;
  status = 302;
  body = "";
  headers = {{"Location", "http://127.0.0.1:9222/elsewhere"}};
  auto redirected = io_->run(find_page_target());
  EXPECT_FALSE(redirected.ok());
  // Following the redirect would have made a second request to this same endpoint and raised the
  // count to 2.
  EXPECT_EQ(requests.load(), 1);

  // Not an array: no page target.
  status = 200;
  headers.clear();
  body = R"({"type":"page"})";
  attach = io_->run(attach_studio_feed());
  // An object is not taken as a list with one entry, although it looks like a page. The text
  // differs from the "no feed" one, which needs a list of pages.
  EXPECT_EQ(attach.error(), no_target_text(false));

  // Far too large a listing fails that request.
  body = "[" + std::string(5u << 20, ' ') + "]";
  // The body is 5242880 spaces between two brackets, which is valid JSON, so it is the size that
  // is being tried here and not the syntax.
  auto huge = io_->run(find_page_target());
  EXPECT_FALSE(huge.ok());
}

}  // namespace
}  // namespace cv
