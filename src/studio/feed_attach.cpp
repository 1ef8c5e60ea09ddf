/*
 * Picks one page from the local DevTools target list and leaves it set up to hand over feed
 * messages. Each page is probed over its own session and ranked by its reply; the winner then gets
 * the runtime domain enabled, the binding added and the page script run, in that order. If one of
 * these steps fails, the whole attach fails and the session closes. After a lost socket the same
 * attach is tried again with pauses, raced against an overall time limit.
 */
#include "studio/feed_attach.h"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "common/lenient_json.h"
#include "runtime/blocking.h"
#include "studio/bridge_flag.h"
#include "studio/page_scripts.h"

namespace cv {

namespace asio = boost::asio;

namespace {

constexpr std::int64_t kFreshAgeMs = 120000;

std::string setup_method() { return std::string("Runtime.") + "enable"; }
std::string binding_method() { return std::string("Runtime.") + "addBinding"; }

}  // namespace

std::optional<FeedCandidate> feed_candidate(const Json& reply) {
  if (!reply.is_object()) return std::nullopt;
  FeedCandidate c;
  // A page with both flags ranks as level 1, because "svc" is tested first.
  if (lenient::flag(reply, "svc")) {
    c.level = 1;
  } else if (lenient::flag(reply, "feed")) {
    c.level = 0;
  } else {
    return std::nullopt;
  }
  auto age = lenient::to_u64(lenient::member(reply, "age"));
  // A missing or unreadable age makes the page stale but keeps it as a candidate. An age of 119999
  // is fresh, 120000 is not.
  c.fresh = age && *age < static_cast<std::uint64_t>(kFreshAgeMs);
  c.rows = lenient::u64_or(reply, "rows");
  return c;
}

// A stale level 1 page with no rows still beats a fresh level 0 page with 500. Full equality gives
// false, so among equals the page listed first stays chosen.
bool better_candidate(const FeedCandidate& a, const FeedCandidate& b) {
  if (a.level != b.level) return a.level > b.level;
  if (a.fresh != b.fresh) return a.fresh;
  return a.rows > b.rows;
}

std::string listing_failure_text(bool restart_required, const std::string& listing_error) {
  if (restart_required) {
    return "LIVE Studio is running without its DevTools bridge; close LIVE Studio completely and "
           "start it again so the companion can attach, then connect again";
  }
  return "could not list the LIVE Studio pages on 127.0.0.1:9222 (is LIVE Studio running?) (" +
         listing_error + ")";
}

std::string no_target_text(bool restart_required) {
  if (restart_required) {
    return "LIVE Studio shows no page to attach to; restart LIVE Studio so its DevTools bridge "
           "comes up, then connect again";
  }
  return "LIVE Studio shows no page to attach to (is it open?)";
}

Awaitable<Result<DevToolsSession>> attach_studio_feed() {
  auto targets = co_await find_page_target();
  if (!targets) {
    // A walk over every process's command line: file reads, kept off the
    // runtime's workers.
    co_await rt::run_blocking([] { refresh_bridge_restart_flag(); });
    co_return Failure{listing_failure_text(bridge_restart_required(), targets.error())};
  }
  // The listing itself worked here, so the flag is read as it stands, without the refresh above.
  if (targets->empty()) co_return Failure{no_target_text(bridge_restart_required())};

  const std::string probe = probe_script();
  std::optional<DevToolsSession> best;
  FeedCandidate best_rank;
  for (const auto& url : *targets) {
    auto session = co_await cdp_ws_connect(url);
    // A page that cannot be reached or probed is passed over, so it does not stop the others from
    // being tried.
    if (!session) continue;
    auto reply = co_await cdp_evaluate(*session, probe);
    if (!reply) continue;
    auto rank = feed_candidate(*reply);
    if (!rank) continue;
    if (!best || better_candidate(*rank, best_rank)) {
      best = std::move(*session);  // a session that loses is closed on the spot
      best_rank = *rank;
    }
  }
  if (!best) co_return Failure{kNoFeedText};

  // Events that arrive during these setup calls are held in the session and move with it to the
  // caller, whose first reads return them.
  if (auto r = co_await cdp_call(*best, setup_method(), Json::object()); !r) co_return Failure{r.error()};
  Json binding = Json::object();
  binding["name"] = feed_binding_name();
  if (auto r = co_await cdp_call(*best, binding_method(), std::move(binding)); !r) {
    co_return Failure{r.error()};
  }
  if (auto r = co_await cdp_evaluate(*best, page_script()); !r) co_return Failure{r.error()};
  co_return std::move(*best);
}

std::string reattached_log_text(const std::string& reason, int attempt) {
  return "feed socket lost (" + reason + "); re-attached on try " + std::to_string(attempt);
}

namespace {

// Gives the session with the number of the try that succeeded, or nothing after the last one. The
// error texts of failed tries are dropped.
Awaitable<std::optional<std::pair<DevToolsSession, int>>> reattach_attempts() {
  auto ex = co_await asio::this_coro::executor;
  int attempt = 0;
  for (auto pause : kReattachPauses) {
    ++attempt;
    // The pauses add up to 7 seconds, which leaves about 13 of the 20 for the attaches themselves.
    if (pause.count() > 0) {
      asio::steady_timer timer(ex, pause);
      co_await timer.async_wait(asio::use_awaitable);
    }
    auto session = co_await attach_studio_feed();
    if (session) co_return std::make_pair(std::move(*session), attempt);
  }
  co_return std::nullopt;
}

}  // namespace

Awaitable<std::optional<DevToolsSession>> reattach_feed_socket(std::string reason, ReportSink report) {
  using namespace asio::experimental::awaitable_operators;
  auto ex = co_await asio::this_coro::executor;
  asio::steady_timer limit(ex, kReattachLimit);
  // Whichever side finishes first cancels the other. Index 1 means the time ran out; index 0 means
  // the tries ended, possibly without a session, hence the second check.
  auto outcome = co_await (reattach_attempts() || limit.async_wait(asio::use_awaitable));
  if (outcome.index() != 0) co_return std::nullopt;
  auto& attached = std::get<0>(outcome);
  if (!attached) co_return std::nullopt;
  SidecarMessage log = report::Log{"info", reattached_log_text(reason, attached->second)};
  co_await report(std::move(log));
  co_return std::move(attached->first);
}

}  // namespace cv
