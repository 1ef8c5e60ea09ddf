// Protocol logic of a DevTools session on top of its frame transport: request
// ids, reply matching, evaluation results and event reads.
#include <boost/asio/this_coro.hpp>
#include <chrono>
#include <string>
#include <utility>

#include "common/json_reader.h"
#include "common/json_writer.h"
#include "studio/devtools.h"

namespace cv {

namespace {

// Bounds the silence between two frames, not a whole call: an evaluation may run longer than 8
// seconds while events keep coming.
constexpr auto kCallFrameWait = std::chrono::seconds(8);

std::string evaluate_method() { return std::string("Runtime.") + "evaluate"; }

// The sign is checked before the cast, because -1 cast to unsigned would become
// 18446744073709551615. An id that is not an integer, such as the text "7", matches no call.
bool is_unsigned_equal(const Json& v, std::uint64_t id) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>() == id;
  if (v.is_number_integer()) {
    auto i = v.get<std::int64_t>();
    return i >= 0 && static_cast<std::uint64_t>(i) == id;
  }
  return false;
}

// Tells cdp_call which passing messages to hold for later. A late reply to some other request
// carries an id but no method, so it is not held.
bool has_text_method(const Json& v) {
  if (!v.is_object()) return false;
  auto it = v.find("method");
  return it != v.end() && it->is_string();
}

}  // namespace

std::string devtools_url(std::string_view path) {
  return "http://" + std::string(kDevToolsHost) + ":" + std::to_string(kDevToolsPort) +
         std::string(path);
}

std::string target_list_path() { return std::string("/") + "json"; }
std::string version_path() { return target_list_path() + "/version"; }

// Entries that do not fit are skipped one by one, so a single odd target does not spoil the list.
// A listing that is not an array gives an empty result, which the attach reports as no page rather
// than as a failed listing.
std::vector<std::string> page_targets_from_listing(const Json& listing) {
  std::vector<std::string> out;
  if (!listing.is_array()) return out;
  for (const Json& t : listing) {
    if (!t.is_object()) continue;
    auto type = t.find("type");
    auto url = t.find("webSocketDebuggerUrl");
    // The type test has to come before the get, which throws on a value that is not text.
    if (type == t.end() || !type->is_string() || type->get<std::string>() != "page") continue;
    if (url == t.end() || !url->is_string()) continue;
    out.push_back(url->get<std::string>());
  }
  return out;
}

Awaitable<Result<Json>> fetch_target_listing() {
  auto body = co_await devtools_http_get(target_list_path());
  if (!body) co_return Failure{body.error()};
  json::ReadError err;
  auto listing = json::parse(*body, &err);
  if (!listing) co_return Failure{err.text()};
  co_return std::move(*listing);
}

Awaitable<Result<std::vector<std::string>>> find_page_target() {
  auto listing = co_await fetch_target_listing();
  if (!listing) co_return Failure{listing.error()};
  co_return page_targets_from_listing(*listing);
}

DevToolsSession::DevToolsSession(std::shared_ptr<FrameTransport> transport)
    : transport_(std::move(transport)) {}

DevToolsSession::~DevToolsSession() {
  // A session that was moved from has no transport left, so its destructor must not touch the
  // pointer.
  if (transport_) transport_->close();
}

DevToolsSession::DevToolsSession(DevToolsSession&& other) noexcept
    : transport_(std::move(other.transport_)), last_id_(other.last_id_), held_(std::move(other.held_)) {}

// The old socket is closed before it is replaced. The id counter and held events move with the
// transport because both belong to that one connection. Without the self check, assigning a
// session to itself would close its own socket.
DevToolsSession& DevToolsSession::operator=(DevToolsSession&& other) noexcept {
  if (this != &other) {
    if (transport_) transport_->close();
    transport_ = std::move(other.transport_);
    last_id_ = other.last_id_;
    held_ = std::move(other.held_);
  }
  return *this;
}

void DevToolsSession::hold_event(std::string event) {
  // With 4096 events held, the front one goes before the new one is added, so the size never
  // passes the limit.
  if (held_.size() >= kMaxHeldEvents) held_.pop_front();
  held_.push_back(std::move(event));
}

bool is_local_devtools_ws_url(std::string_view url) {
  const std::string prefix =
      "ws://" + std::string(kDevToolsHost) + ":" + std::to_string(kDevToolsPort) + "/";
  return url.substr(0, prefix.size()) == prefix;
}

std::string cdp_request_frame(std::uint64_t id, std::string_view method, const Json& params) {
  Json frame = Json::object();
  frame["id"] = id;
  frame["method"] = std::string(method);
  frame["params"] = params;
  return json::dump(frame);
}

// An "error" member wins over a "result". A reply with neither counts as success with null.
Result<Json> reply_result(const Json& reply) {
  if (auto e = reply.find("error"); e != reply.end()) return Failure{"cdp_err:" + json::dump(*e)};
  if (auto r = reply.find("result"); r != reply.end()) return *r;
  return Json(nullptr);
}

Result<Json> evaluation_value(const Json& call_result) {
  if (call_result.is_object()) {
    // Checked before the result, since a script that throws can get a reply with both members.
    // Otherwise {"result":{"value":3}} gives 3, and a result without a value, as for undefined,
    // gives null.
    if (auto ex = call_result.find("exceptionDetails"); ex != call_result.end()) {
      std::string text = "exception";
      if (ex->is_object()) {
        auto t = ex->find("text");
        if (t != ex->end() && t->is_string()) text = t->get<std::string>();
      }
      return Failure{"js_ex:" + text};
    }
    auto r = call_result.find("result");
    if (r != call_result.end() && r->is_object()) {
      auto v = r->find("value");
      if (v != r->end()) return *v;
    }
  }
  return Json(nullptr);
}

Awaitable<std::optional<std::string>> cdp_send(DevToolsSession& session, std::string method,
                                               Json params) {
  // The id is used up although nobody waits for it, so the late reply cannot be taken for that of
  // a later call. cdp_call drops such a reply, while cdp_read_step returns it as a Value.
  auto id = session.take_request_id();
  co_return co_await session.transport().send_text(cdp_request_frame(id, method, params));
}

Awaitable<Result<Json>> cdp_call(DevToolsSession& session, std::string method, Json params) {
  const auto id = session.take_request_id();
  if (auto err = co_await session.transport().send_text(cdp_request_frame(id, method, params))) {
    co_return Failure{*err};
  }
  // Any frame at all, a ping included, shows the page is alive: the wait
  // starts again with each.
  for (;;) {
    auto frame = co_await session.transport().next(SteadyClock::now() + kCallFrameWait);
    // Here continue goes on to the next frame, while break leaves only the switch and lets a text
    // frame reach the parsing below.
    switch (frame.kind) {
      case WireFrame::Kind::Activity:
        continue;
      case WireFrame::Kind::TimedOut:
        co_return Failure{"cdp_timeout"};
      case WireFrame::Kind::Closed:
        co_return Failure{"cdp_closed"};
      case WireFrame::Kind::Error:
        co_return Failure{frame.text};
      case WireFrame::Kind::Text:
        break;
    }
    auto value = json::parse(frame.text);
    // Text that is not a JSON object is skipped and does not fail the call.
    if (!value || !value->is_object()) continue;
    auto idv = value->find("id");
    if (idv != value->end() && is_unsigned_equal(*idv, id)) co_return reply_result(*value);
    // Live messages must survive a call made in the middle of the feed.
    if (has_text_method(*value)) session.hold_event(std::move(frame.text));
  }
}

Awaitable<Result<Json>> cdp_evaluate(DevToolsSession& session, std::string expression) {
  Json params = Json::object();
  params["expression"] = std::move(expression);
  // The reply comes only once a promise the script returns has settled. With returnByValue the
  // result arrives as plain JSON under "value", where evaluation_value looks; an object would
  // otherwise come back as a remote handle.
  params["awaitPromise"] = true;
  params["returnByValue"] = true;
  params["userGesture"] = true;
  auto result = co_await cdp_call(session, evaluate_method(), std::move(params));
  if (!result) co_return result;
  co_return evaluation_value(*result);
}

Awaitable<ReadOutcome> cdp_read_step(DevToolsSession& session, Deadline deadline) {
  ReadOutcome out;
  // Held events arrived before anything still in the transport, so they go first to keep the
  // order. They are returned even when the deadline has already passed.
  while (!session.held_events().empty()) {
    const std::string text = std::move(session.held_events().front());
    session.held_events().pop_front();
    if (read_devtools_message(text, out)) co_return out;
  }
  for (;;) {
    // The deadline is a fixed point in time, so pings and unreadable texts do not extend the wait,
    // unlike in cdp_call.
    auto frame = co_await session.transport().next(deadline);
    switch (frame.kind) {
      case WireFrame::Kind::Activity:
        continue;
      case WireFrame::Kind::TimedOut:
        co_return ReadOutcome{ReadOutcome::Kind::TimedOut, {}, {}};
      case WireFrame::Kind::Closed:
        co_return ReadOutcome{ReadOutcome::Kind::Closed, {}, {}};
      case WireFrame::Kind::Error:
        co_return ReadOutcome{ReadOutcome::Kind::Error, {}, frame.text};
      case WireFrame::Kind::Text:
        break;
    }
    if (read_devtools_message(frame.text, out)) co_return out;
  }
}

std::string utf8_lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    unsigned char c = p[i];
    std::size_t len = 0;
    std::uint32_t min = 0;
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4, min = 0x10000;
    }
    // The length test keeps the loop below from reading past the end. A stray continuation byte
    // has len 0 and is invalid at once.
    bool valid = len != 0 && i + len <= n;
    // The mask keeps the payload bits of the lead byte: for len 2 it is 0xFF >> 3 = 0x1F. The
    // bytes C3 A9 give 3, then (3 << 6) | 0x29 = 0xE9.
    std::uint32_t cp = len ? (c & (0xFF >> (len + 1))) : 0;
    for (std::size_t k = 1; valid && k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) valid = false;
      else cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    // Refuses overlong forms, surrogates and values beyond Unicode. C0 80 decodes to 0, below its
    // minimum of 0x80, and is replaced.
    if (valid && (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))) valid = false;
    if (valid) {
      out.append(s.substr(i, len));
      i += len;
    } else {
      out.append("\xEF\xBF\xBD");
      // Moves on by one byte only, so valid text after a bad lead byte survives: C3 28 becomes
      // U+FFFD and "(". A cut-off E2 82 at the end becomes two U+FFFD.
      ++i;
    }
  }
  return out;
}

}  // namespace cv
