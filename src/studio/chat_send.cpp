/*
 * Posts a chat line by evaluating a script in a studio page over DevTools and turns the page's
 * reply into a result. Sends queue on one process-wide lock; under it the pages are listed, the
 * first one that accepts a connection runs the script, and its reply is parsed. Failures on the
 * way become a result with a reason. When the reply carries an answer, the studio and Electron
 * versions are added to it, if they arrive in time.
 */
#include "studio/chat_send.h"

#include <algorithm>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cctype>
#include <limits>

#include "common/json_reader.h"
#include "common/lenient_json.h"
#include "runtime/async_lock.h"
#include "studio/bridge_flag.h"
#include "studio/frame_normalizer.h"
#include "studio/page_scripts.h"
#include "studio/webcast_request.h"

namespace cv {

namespace asio = boost::asio;

namespace {

constexpr auto kVersionProbeLimit = std::chrono::milliseconds(1500);

AsyncLock& chat_lock() {
  static AsyncLock lock;
  return lock;
}

std::optional<std::string> nonempty_text(const Json& reply, std::string_view key) {
  return lenient::nonempty_text(lenient::member(reply, key));
}

std::string studio_prefix() { return std::string("studio") + "/"; }

struct Versions {
  std::optional<std::string> studio;
  std::optional<std::string> electron;
};

// Each failure ends in empty versions, so the lookup can't turn a sent line into a failed one.
Awaitable<Versions> probe_versions() {
  auto body = co_await devtools_http_get(version_path());
  if (!body) co_return Versions{};
  auto doc = json::parse(*body);
  if (!doc || !doc->is_object()) co_return Versions{};
  auto agent = doc->find("User-Agent");
  if (agent == doc->end() || !agent->is_string()) co_return Versions{};
  const auto& text = agent->get_ref<const std::string&>();
  co_return Versions{extract_version_after(text, studio_prefix()), extract_version_after(text, "Electron/")};
}

Awaitable<report::ChatSendResult> send_locked(std::string text) {
  // Only a studio page may post the line: with none listed there is nothing
  // to send through, whatever other pages the browser has open. The flag is
  // read once the listing is back, since a restart may be noticed meanwhile.
  auto targets = co_await find_webcast_page_target();
  const bool restart = bridge_restart_required();
  // An unset listing means the lookup failed, an empty one that no page was found; the restart
  // flag overrides both reasons.
  if (!targets) co_return chat_failure_from_reason(restart ? "bridge_restart_required" : "unavailable");
  if (targets->empty()) co_return chat_failure_from_reason(restart ? "bridge_restart_required" : "no_targets");

  // Stands only if none of the listed pages accepts a connection.
  auto outcome = chat_failure_from_reason(restart ? "bridge_restart_required" : "unavailable");
  for (const auto& url : *targets) {
    auto session = co_await cdp_ws_connect(url);
    if (!session) continue;
    auto reply = co_await cdp_evaluate(*session, chat_script(text));
    outcome = reply ? chat_outcome_from_reply(*reply) : chat_failure_from_reason(reply.error());
    // Stops even when the evaluation failed: the script may have posted the line already, and
    // trying the next page could post it twice.
    break;
  }
  if (outcome.answer) {
    using namespace asio::experimental::awaitable_operators;
    asio::steady_timer limit(co_await asio::this_coro::executor, kVersionProbeLimit);
    // Whichever side finishes first cancels the other. Index 0 is the probe; on a timeout the
    // versions stay unset. The chat lock is still held, so the limit also bounds how long this
    // lookup delays the next line.
    auto versions = co_await (probe_versions() || limit.async_wait(asio::use_awaitable));
    if (versions.index() == 0) {
      outcome.answer->studio = std::get<0>(versions).studio;
      outcome.answer->electron = std::get<0>(versions).electron;
    }
  }
  co_return outcome;
}

}  // namespace

report::ChatSendResult chat_failure_from_reason(std::string reason) {
  report::ChatSendResult r;
  r.reason = std::move(reason);
  return r;
}

report::ChatSendResult chat_outcome_from_reply(const Json& reply) {
  report::ChatSendResult r;
  if (!reply.is_object()) return chat_failure_from_reason("rejected");
  auto ok = reply.find("ok");
  r.ok = ok != reply.end() && ok->is_boolean() && ok->get<bool>();
  auto mid = nonempty_text(reply, "mid");
  // An id of "0" counts as no id, so a reply with ok true and mid "0" gives ok without broadcast.
  const bool has_msg_id = mid && *mid != "0";
  r.broadcast = r.ok && has_msg_id;
  if (!r.ok) r.reason = nonempty_text(reply, "reason").value_or("rejected");
  if (auto code = reply.find("code"); code != reply.end()) {
    // is_number_integer is also true for unsigned values, so those are told apart and
    // range-checked below: 2^63 doesn't fit a signed 64-bit integer and is left out.
    if (code->is_number_integer() && !code->is_number_unsigned()) {
      r.status_code = code->get<std::int64_t>();
    } else if (code->is_number_unsigned() &&
               code->get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      r.status_code = static_cast<std::int64_t>(code->get<std::uint64_t>());
    }
  }
  // The presence of "t" alone creates the answer, whatever its value, and with it the version
  // lookup in send_locked.
  if (reply.contains("t")) {
    report::ChatAnswer a;
    a.method = "m1";
    a.msg_id = has_msg_id;
    a.keys = nonempty_text(reply, "f");
    a.top = nonempty_text(reply, "t");
    if (auto rid = nonempty_text(reply, "rid"); rid && studio_room_id_valid(*rid)) a.room_id = rid;
    r.answer = std::move(a);
  }
  return r;
}

std::optional<std::string> extract_version_after(std::string_view text, std::string_view prefix) {
  auto lower = [](std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
  };
  // Lowercasing goes byte by byte and keeps the length, so an offset found here is valid in the
  // original text.
  const std::string hay = lower(text);
  auto at = hay.find(lower(prefix));
  if (at == std::string::npos) return std::nullopt;
  std::string run;
  for (std::size_t i = at + prefix.size(); i < text.size(); ++i) {
    char c = text[i];
    if (!std::isdigit(static_cast<unsigned char>(c)) && c != '.') break;
    run.push_back(c);
  }
  // With the prefix "studio/", "Studio/1.2.3 x" gives "1.2.3", while "Studio/7 x" gives nothing.
  // Only the first match of the prefix is tried.
  if (run.empty() || run.find('.') == std::string::npos) return std::nullopt;
  return run;
}

Awaitable<report::ChatSendResult> chat_send(std::uint64_t id, std::string text) {
  report::ChatSendResult outcome;
  {
    auto guard = co_await chat_lock().lock();
    outcome = co_await send_locked(std::move(text));
  }
  // Set after the send because send_locked builds its result without knowing the id.
  outcome.id = id;
  co_return outcome;
}

}  // namespace cv
