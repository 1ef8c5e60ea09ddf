// The connector as the core starts it: the real feed session and clock
// behind the loop's interfaces.
#include <boost/asio/defer.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/clock.h"
#include "studio/connector.h"
#include "studio/feed_attach.h"

namespace cv {

namespace {

namespace asio = boost::asio;

class SystemClock final : public ConnectorClock {
 public:
  SteadyClock::time_point now() override { return SteadyClock::now(); }
  std::uint64_t wall_ms() override { return now_ms(); }
  Awaitable<void> sleep(std::chrono::milliseconds duration) override {
    asio::steady_timer timer(co_await asio::this_coro::executor, duration);
    co_await timer.async_wait(asio::use_awaitable);
  }
};

// How many turns a read that would not wait gives the reader while bytes of
// a frame are already in the socket; one or two read a frame.
constexpr int kTurnsForTheRestOfABurst = 4;

class SessionFeedLink final : public FeedLink {
 public:
  SessionFeedLink(DevToolsSession session, ReportSink report)
      : session_(std::move(session)), report_(std::move(report)) {}

  Awaitable<ReadOutcome> read(std::chrono::milliseconds max_wait) override {
    if (max_wait.count() == 0 && session_.held_events().empty()) {
      // The session's reader runs on this strand: letting it take its turn
      // first hands over a frame that has already arrived (it reads them
      // one at a time), so what is ready is seen as ready. A continuation
      // of this task: it needs no other thread. The page's messages come in
      // bursts, written at once but read a piece at a time: while more of
      // one waits in the socket, the reader gets a few more turns, so the
      // burst goes on as one batch. Turns, not a timed wait: a timer that
      // would be the runtime's next costs a system call to arm.
      auto ex = co_await asio::this_coro::executor;
      for (int turn = 1;; ++turn) {
        co_await asio::defer(ex, asio::use_awaitable);
        auto outcome = co_await cdp_read_step(session_, SteadyClock::now());
        if (outcome.kind != ReadOutcome::Kind::TimedOut || turn == kTurnsForTheRestOfABurst ||
            !session_.transport().bytes_waiting()) {
          co_return outcome;
        }
      }
    }
    co_return co_await cdp_read_step(session_, SteadyClock::now() + max_wait);
  }
  Awaitable<Result<Json>> evaluate(std::string script) override {
    co_return co_await cdp_evaluate(session_, std::move(script));
  }
  Awaitable<bool> send_unanswered(std::string method, Json params) override {
    auto error = co_await cdp_send(session_, std::move(method), std::move(params));
    co_return !error.has_value();
  }
  Awaitable<bool> attach_fresh() override {
    auto attached = co_await attach_studio_feed();
    if (!attached) co_return false;
    session_ = std::move(*attached);
    co_return true;
  }
  Awaitable<bool> reattach(std::string reason) override {
    auto attached = co_await reattach_feed_socket(std::move(reason), report_);
    if (!attached) co_return false;
    session_ = std::move(*attached);
    co_return true;
  }
  Awaitable<Result<std::string>> version_document() override {
    co_return co_await devtools_http_get(version_path());
  }

 private:
  DevToolsSession session_;
  ReportSink report_;
};

}  // namespace

Awaitable<void> connector_task(std::string user_name, LiveSink live, ReportSink report) {
  auto attached = co_await attach_studio_feed();
  if (!attached) {
    SidecarMessage failed = report::Error{connect_failed_text(user_name, attached.error())};
    co_await report(std::move(failed));
    co_return;
  }
  SessionFeedLink link(std::move(*attached), report);
  SystemClock clock;
  auto normalizer = make_webcast_normalizer();
  ConnectorDeps deps{link, clock, *normalizer, atlas_hook(), live, report};
  auto ended = co_await run_studio_connector(user_name, std::move(deps));
  if (auto r = atlas_hook().report_now(now_ms())) {
    SidecarMessage atlas = report::AtlasReport{std::move(*r)};
    co_await report(std::move(atlas));
  }
  if (!ended) {
    SidecarMessage failed = report::Error{connect_failed_text(user_name, ended.error())};
    co_await report(std::move(failed));
  }
}

}  // namespace cv
