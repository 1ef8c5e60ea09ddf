// The small DevTools protocol client every studio operation uses: an HTTP GET
// on the studio's local endpoint, the list of its page targets, and sessions
// over one page's WebSocket (calls, script evaluation, reading events).
//
// Every awaitable here must run on one strand (or a single-threaded
// io_context): a session's background reader shares the caller's executor.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.h"
#include "wsclient/frame_transport.h"
#include "common/result.h"

namespace cv {

template <typename T>
using Awaitable = boost::asio::awaitable<T>;

// The studio's endpoint is fixed; no other address or port is ever tried.
inline constexpr const char* kDevToolsHost = "127.0.0.1";
inline constexpr std::uint16_t kDevToolsPort = 9222;

// Bodies and frames above these sizes fail their request instead of growing
// without bound.
inline constexpr std::size_t kMaxListingBytes = 4u << 20;
inline constexpr std::size_t kMaxFrameBytes = 8u << 20;

// Events that arrive while a call waits for its reply are kept for the next
// read, up to this many; the oldest give way beyond it.
inline constexpr std::size_t kMaxHeldEvents = 4096;

std::string devtools_url(std::string_view path);
std::string target_list_path();
std::string version_path();

// HTTP GET of a path on the endpoint: 2 seconds in all, no proxy, no
// redirects; the body whatever the status, invalid UTF-8 replaced.
Awaitable<Result<std::string>> devtools_http_get(std::string path);

// The endpoint's target list as JSON, or the fetch or parse error.
Awaitable<Result<Json>> fetch_target_listing();
// The "webSocketDebuggerUrl" of every target of type "page", in list order.
std::vector<std::string> page_targets_from_listing(const Json& listing);
Awaitable<Result<std::vector<std::string>>> find_page_target();

class DevToolsSession {
 public:
  explicit DevToolsSession(std::shared_ptr<FrameTransport> transport);
  ~DevToolsSession();
  DevToolsSession(DevToolsSession&&) noexcept;
  DevToolsSession& operator=(DevToolsSession&&) noexcept;
  DevToolsSession(const DevToolsSession&) = delete;
  DevToolsSession& operator=(const DevToolsSession&) = delete;

  std::uint64_t take_request_id() { return ++last_id_; }
  FrameTransport& transport() { return *transport_; }
  // Protocol events (their text) that a call read past while it waited for
  // its reply.
  std::deque<std::string>& held_events() { return held_; }
  void hold_event(std::string event);

 private:
  std::shared_ptr<FrameTransport> transport_;
  std::uint64_t last_id_ = 0;
  std::deque<std::string> held_;
};

// Only "ws://127.0.0.1:9222/..." is connected to; anything else fails as a
// target that refuses the connection.
bool is_local_devtools_ws_url(std::string_view url);
Awaitable<Result<DevToolsSession>> cdp_ws_connect(std::string url);

// The compact request frame {"id","method","params"}.
std::string cdp_request_frame(std::uint64_t id, std::string_view method, const Json& params);

Awaitable<Result<Json>> cdp_call(DevToolsSession& session, std::string method, Json params);
// Sends a request without waiting for its reply; the error text on failure.
Awaitable<std::optional<std::string>> cdp_send(DevToolsSession& session, std::string method,
                                               Json params);
Awaitable<Result<Json>> cdp_evaluate(DevToolsSession& session, std::string expression);

// A "Runtime.bindingCalled" message whose name and payload are both text: how
// the page hands over live messages.
struct BindingCall {
  std::string name;
  std::string payload;
};

struct ReadOutcome {
  enum class Kind { Value, Closed, Error, TimedOut };
  ReadOutcome(Kind k = Kind::TimedOut, Json v = {}, std::string e = {}, std::optional<BindingCall> b = {})
      : kind(k), value(std::move(v)), error(std::move(e)), binding(std::move(b)) {}
  Kind kind;
  Json value;         // for Value: the message, unless it is in `binding`
  std::string error;  // for Error
  // For Value: a binding call comes here, its message left out of `value`.
  std::optional<BindingCall> binding;
};
Awaitable<ReadOutcome> cdp_read_step(DevToolsSession& session, Deadline deadline);

// One message read as a Value (false when the text is not JSON): a binding
// call without building a tree for it, anything else as its tree.
bool read_devtools_message(std::string_view text, ReadOutcome& out);

// Result handling of a call's reply and of an evaluation, shared with tests.
Result<Json> reply_result(const Json& reply);
Result<Json> evaluation_value(const Json& call_result);

// Replaces each invalid UTF-8 byte by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

}  // namespace cv
