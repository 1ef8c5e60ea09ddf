// The cloud connection task: reading and writing run side by side, so a
// write that waits for the transport never stops the pings from being
// answered, and the first side to finish ends the connection.
#include "cloud/cloud_socket.h"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/multiple_exceptions.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <deque>
#include <exception>
#include <memory>
#include <vector>

#include "cloud/cloud_packet.h"
#include "wsclient/ws_client.h"
#include "wsclient/ws_url.h"

namespace cv {

namespace asio = boost::asio;

namespace {

using Reason = std::optional<std::string>;
using cloud::IncomingFrame;

// Frames read ahead while this task is busy with one: many small ones, or a
// few large ones.
constexpr std::size_t kMaxQueuedFrames = 16;
constexpr std::size_t kMaxQueuedBytes = 16u << 20;

struct Connection {
  std::shared_ptr<FrameTransport> transport;
  std::string connect_frame;
  CloudInboxWriter& events;
  Deadline open_deadline;
  bool auth_sent = false;
  bool connected_reported = false;
};

// Never waits: the inbox drops its oldest events rather than stop the
// reading. The forwarder may be gone; then the value is dropped and the loop
// goes on.
void hand(Connection& c, CloudSocketEvent event) { c.events.put(std::move(event)); }

asio::awaitable<Reason> read_side(Connection& c) {
  Deadline deadline = c.open_deadline;
  std::optional<std::chrono::milliseconds> silence_limit;
  for (;;) {
    WireFrame frame = co_await c.transport->next(deadline);
    switch (frame.kind) {
      case WireFrame::Kind::TimedOut:
        if (!silence_limit) co_return Reason("ws connect failed: no open packet from the server in time");
        co_return Reason("ws read error: the server was silent past its ping interval and time-out");
      case WireFrame::Kind::Closed:
        hand(c, cloud_in::Closed());
        co_return Reason();
      case WireFrame::Kind::Error:
        co_return Reason("ws read error: " + frame.text);
      case WireFrame::Kind::Activity:
        break;
      case WireFrame::Kind::Text: {
        IncomingFrame in = cloud::classify_frame(frame.text);
        switch (in.kind) {
          case IncomingFrame::Kind::Ignored:
            break;
          case IncomingFrame::Kind::Open:
            if (c.auth_sent) break;
            if (auto error = co_await c.transport->send_text(c.connect_frame)) co_return error;
            c.auth_sent = true;
            silence_limit = cloud::silence_limit(in);
            break;
          case IncomingFrame::Kind::Ping: {
            std::string pong(cloud::kPongFrame);
            if (auto error = co_await c.transport->send_text(std::move(pong))) co_return error;
            break;
          }
          case IncomingFrame::Kind::Connect:
            if (c.connected_reported) break;
            c.connected_reported = true;
            hand(c, cloud_in::Connected());
            break;
          case IncomingFrame::Kind::Closed:
            hand(c, cloud_in::Closed());
            co_return Reason();
          case IncomingFrame::Kind::Event:
            hand(c, cloud_in::Event{std::move(in.name), std::move(in.data), in.ack_id});
            break;
        }
        break;
      }
    }
    if (silence_limit) deadline = SteadyClock::now() + *silence_limit;
  }
}

// A frame waiting for a write, and whether it is a signed event (and the
// last of a flush), which the forwarder counts once written.
struct Outgoing {
  std::string text;
  bool signed_event = false;
  bool ends_flush = false;
};

// The frame of `value` at the end of `waiting`; returns its bytes.
std::size_t append_frame(CloudOutbound value, std::deque<Outgoing>& waiting) {
  if (auto* emit = std::get_if<cloud_out::Emit>(&value)) {
    waiting.push_back(Outgoing{cloud::emit_frame(emit->event, emit->data)});
  } else if (auto* ack = std::get_if<cloud_out::Ack>(&value)) {
    waiting.push_back(Outgoing{cloud::ack_frame(ack->ack_id, ack->data)});
  } else {
    auto& event = std::get<cloud_out::Signed>(value);
    waiting.push_back(Outgoing{std::move(event.frame), true, event.ends_flush});
  }
  return waiting.back().text.size();
}

// After one wake-up, the values waiting in the channel are written in as few
// writes as the bounds allow; a write ends with the last event of a flush.
// Only what the next write carries leaves the channel: the rest waits there,
// within its byte bound, and is counted if the connection goes first. The
// signed events of a write are counted as written once it succeeded; a
// write that fails or is cut short counts none of them.
asio::awaitable<Reason> write_side(Connection& c, rt::Receiver<CloudOutbound>& outbound) {
  std::deque<Outgoing> waiting;
  std::size_t waiting_bytes = 0;
  for (;;) {
    if (waiting.empty()) {
      auto value = co_await outbound.recv();
      if (!value) co_return Reason();
      waiting_bytes = append_frame(std::move(*value), waiting);
    }
    bool closed = false;
    while (waiting.size() < kMaxFramesPerWrite && waiting_bytes < kMaxBytesPerWrite) {
      auto value = outbound.try_recv(closed);
      if (!value) break;
      waiting_bytes += append_frame(std::move(*value), waiting);
    }
    std::vector<std::string> batch;
    std::size_t bytes = 0;
    std::uint64_t signed_events = 0;
    bool flush_end = false;
    while (!waiting.empty() && !flush_end && batch.size() < kMaxFramesPerWrite &&
           (batch.empty() || bytes + waiting.front().text.size() <= kMaxBytesPerWrite)) {
      Outgoing& next = waiting.front();
      bytes += next.text.size();
      signed_events += next.signed_event ? 1 : 0;
      flush_end = next.ends_flush;
      batch.push_back(std::move(next.text));
      waiting.pop_front();
    }
    waiting_bytes -= bytes;
    if (auto error = co_await c.transport->send_texts(std::move(batch))) co_return error;
    if (signed_events > 0 || flush_end) c.events.wrote(signed_events, flush_end);
  }
}

asio::awaitable<Reason> run_connection(std::string url, const Json& auth, CloudInboxWriter& events,
                                       rt::Receiver<CloudOutbound>& outbound, const CloudSocketLimits& limits) {
  std::string url_error;
  auto endpoint = parse_ws_url(url, &url_error);
  if (!endpoint) co_return Reason("ws connect failed: " + url_error);
  const Deadline open_deadline = SteadyClock::now() + limits.handshake;
  WsClientLimits ws_limits;
  ws_limits.handshake = limits.handshake;
  ws_limits.max_message = limits.max_message;
  ws_limits.max_queued_frames = kMaxQueuedFrames;
  ws_limits.max_queued_bytes = kMaxQueuedBytes;
  auto connected = co_await ws_connect(std::move(*endpoint), ws_limits);
  if (auto* e = std::get_if<WsConnectError>(&connected)) co_return Reason("ws connect failed: " + e->message);
  co_return co_await run_cloud_connection(std::get<std::shared_ptr<FrameTransport>>(std::move(connected)), auth,
                                          events, outbound, open_deadline);
}

}  // namespace

asio::awaitable<std::optional<std::string>> run_cloud_connection(std::shared_ptr<FrameTransport> transport,
                                                                  const Json& auth, CloudInboxWriter& events,
                                                                  rt::Receiver<CloudOutbound>& outbound,
                                                                  Deadline open_deadline) {
  Connection c{std::move(transport), cloud::connect_frame(auth), events, open_deadline};
  // Closes on every way out, an abort by the forwarder included, so the
  // transport's reader does not outlive the task.
  struct CloseOnExit {
    std::shared_ptr<FrameTransport> transport;
    ~CloseOnExit() { transport->close(); }
  } close_on_exit{c.transport};

  using namespace asio::experimental::awaitable_operators;
  std::exception_ptr aborted;
  try {
    auto ended = co_await (read_side(c) || write_side(c, outbound));
    co_return std::visit([](Reason& r) { return std::move(r); }, ended);
  } catch (const asio::multiple_exceptions& both) {
    // An abort stops both sides at once; it must leave the task as the one
    // operation_aborted that the runtime expects, not as an error.
    aborted = both.first_exception();
  }
  std::rethrow_exception(aborted);
}

asio::awaitable<void> run_cloud_socket(std::string url, Json auth, CloudInboxWriter events,
                                       rt::Receiver<CloudOutbound> outbound, rt::Sender<SidecarMessage> host,
                                       CloudSocketLimits limits) {
  Reason reason = co_await run_connection(std::move(url), auth, events, outbound, limits);
  if (!reason) co_return;
  SidecarMessage warning = report::Log{"warn", "forwarder socket ended: " + *reason};
  co_await host.send(std::move(warning));
}

}  // namespace cv
