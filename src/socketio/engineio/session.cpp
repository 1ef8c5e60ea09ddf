#include "socketio/engineio/session.h"

#include <utility>

#include "net/ws_frame.h"
#include "socketio/engineio/engine.h"

namespace cv::engineio {
namespace {

// Past EngineConfig::max_buffered_total, the sessions whose peers read take
// on up to this many times it.
constexpr std::size_t kReadersPast = 4;
// And what they must not miss up to this many times it: each session's own
// bound alone would let many slow readers add up past any total.
constexpr std::size_t kMustPast = 8;

const Frame& close_frame() {
  static const Frame f = text_frame(PacketType::Close, "");
  return f;
}
const Frame& noop_frame() {
  static const Frame f = text_frame(PacketType::Noop, "");
  return f;
}
const Frame& ping_frame() {
  static const Frame f = text_frame(PacketType::Ping, "");
  return f;
}

}  // namespace

Session::Session(Engine& engine, std::string id, std::shared_ptr<const net::HttpRequest> handshake)
    : engine_(&engine),
      id_(std::move(id)),
      handshake_(std::move(handshake)),
      buffered_total_(engine.buffered_total()) {}

Session::~Session() { buffered_total_->take(buffer_bytes_); }

void Session::buffer_push(Frame frame) {
  if (buffer_.empty() && engine_) buffer_since_ = engine_->timers().now();
  const std::size_t weight = net::queued_frame_weight(frame.bytes->size());
  buffer_bytes_ += weight;
  buffered_total_->add(weight);
  buffer_.push_back(std::move(frame));
}

std::vector<Frame> Session::buffer_take() {
  buffered_total_->take(std::exchange(buffer_bytes_, 0));
  return std::exchange(buffer_, {});
}

void Session::start(std::shared_ptr<net::WebSocket> ws) {
  ws_ = std::move(ws);
  push_control(text_frame(PacketType::Open, engine_->handshake_packet(id_, !ws_)));
  schedule_ping();
}

void Session::hold_reads(bool hold) {
  if (!ws_) return;
  ws_->hold_reads(hold);
  if (hold == reads_held_) return;
  reads_held_ = hold;
  if (!awaiting_pong_ || !engine_) return;
  if (!hold) return arm_pong_timeout();
  // What has run of the time-out so far is spent; the rest waits for reads.
  if (timeout_timer_ == 0) return;
  engine_->timers().cancel_timer(timeout_timer_);
  timeout_timer_ = 0;
  const auto ran =
      std::chrono::duration_cast<std::chrono::milliseconds>(engine_->timers().now() - pong_timeout_armed_at_);
  pong_time_left_ = ran < pong_time_left_ ? pong_time_left_ - ran : std::chrono::milliseconds(0);
}

std::size_t Session::buffered() const { return buffer_.size() + (ws_ ? ws_->queued() : 0); }

std::size_t Session::buffered_bytes() const { return buffer_bytes_ + (ws_ ? ws_->queued_bytes() : 0); }

bool Session::stalled(std::chrono::steady_clock::time_point now, std::chrono::milliseconds for_at_least) const {
  if (ws_) {
    const auto since = ws_->waiting_since();
    return since != std::chrono::steady_clock::time_point::max() && now - since >= for_at_least;
  }
  return !buffer_.empty() && now - buffer_since_ >= for_at_least;
}

std::size_t Session::shed() {
  if (ws_) return ws_->shed();
  std::size_t shed = 0;
  std::erase_if(buffer_, [&](const Frame& f) {
    if (!f.droppable) return false;
    const std::size_t weight = net::queued_frame_weight(f.bytes->size());
    buffer_bytes_ -= weight;
    buffered_total_->take(weight);
    ++shed;
    return true;
  });
  return shed;
}

bool Session::send(const Frame& message, Delivery delivery) { return send(std::vector<Frame>{message}, delivery); }

bool Session::has_room(std::size_t count, std::size_t weight, Delivery delivery) {
  const EngineConfig& config = engine_->config();
  // Only this strand adds to what is buffered; the writers only take away,
  // so what is read here is never less than what is there.
  const std::size_t bytes = buffered_bytes();
  if (bytes == 0) return true;
  if (bytes + weight > config.max_buffer_bytes) return false;
  if (delivery != Delivery::Must && buffered() + count > config.max_buffer) return false;
  const std::size_t bound = config.max_buffered_total;
  if (bound == 0) return true;
  // A session whose peer reads nothing takes nothing more it may miss;
  // past the bound, what it holds that may go, goes. The others go on up
  // to kReadersPast times the bound, so a peer that reads is not refused
  // because others do not.
  const auto now = engine_->timers().now();
  if (buffered_total_->load() + weight > bound) engine_->shed_stalled(now);
  const bool stalled_now = stalled(now, config.stall_time);
  if (stalled_now && delivery != Delivery::Must) return false;
  // Past that, the sessions that hold the most give way: a session is not
  // refused because others read slowly, and one that reads slowly loses the
  // oldest of what it may miss, not the newest.
  const std::size_t readers = kReadersPast * bound;
  if (buffered_total_->load() + weight > readers) engine_->shed_largest(weight, readers - bound, now);
  // What must not be missed is refused past what the readers may take
  // together only to a session that reads nothing, and past kMustPast times
  // the bound to any: that one is closed, and its peer comes back for the
  // state as it stands.
  const std::size_t total = buffered_total_->load() + weight;
  return total <= readers || (delivery == Delivery::Must && !stalled_now && total <= kMustPast * bound);
}

bool Session::send(const std::vector<Frame>& messages, Delivery delivery) {
  if (closed_ || !engine_) return false;
  std::size_t weight = 0;
  for (const auto& m : messages) weight += net::queued_frame_weight(m.bytes->size());
  if (!has_room(messages.size(), weight, delivery)) {
    if (delivery == Delivery::Must) fall_behind();
    return false;
  }
  const bool droppable = delivery == Delivery::Droppable;
  for (const auto& m : messages) {
    if (!ws_) {
      buffer_push(Frame{m.bytes, m.binary, droppable});
    } else if (!ws_->send(net::WsFrame{m.bytes, m.binary, droppable})) {
      return false;  // the socket is closing; on_close follows
    }
  }
  if (!ws_) flush_poll();
  return true;
}

void Session::fall_behind() {
  if (closed_) return;
  auto self = shared_from_this();
  closed_ = true;
  stop_heartbeat();
  if (ws_) {
    ws_->abandon(net::kWsCloseTryAgainLater);
  } else {
    // What waited goes; the poll waiting, if any, gets the close, and a
    // later one finds the session gone.
    buffer_take();
  }
  drop();
  if (engine_) engine_->handler().on_close(self, "send buffer full");
}

void Session::push_control(Frame frame) {
  if (ws_) {
    ws_->send(net::WsFrame{frame.bytes, frame.binary});
  } else {
    buffer_push(std::move(frame));
    flush_poll();
  }
}

void Session::answer_poll(std::vector<Frame> frames) {
  auto exchange = std::move(pending_get_);
  pending_get_.reset();
  if (!exchange || !engine_) return;
  engine_->answer(*exchange, net::HttpResponse(200, "text/plain; charset=UTF-8", encode_payload(frames)));
}

void Session::flush_poll() {
  if (!pending_get_ || buffer_.empty() || upgrading_) return;
  if (draining_) {
    answer_drain_poll();
    return;
  }
  answer_poll(buffer_take());
}

void Session::answer_drain_poll() {
  std::vector<Frame> frames = buffer_take();
  if (frames.size() > 1) {
    // The close (last) waits for the next poll: a client that reads it in
    // the same payload as messages acts on it first, taking the transport
    // as lost and dropping the messages that came with it.
    buffer_push(std::move(frames.back()));
    frames.pop_back();
    answer_poll(std::move(frames));
    return;
  }
  answer_poll(std::move(frames));
  drop();
}

void Session::on_poll(std::shared_ptr<net::HttpExchange> exchange) {
  auto self = shared_from_this();
  if (pending_get_) {
    // Two long polls at once: the client is confused or hostile.
    engine_->reject(*exchange, RequestError::BadRequest);
    shut("transport error", false);
    return;
  }
  pending_get_ = std::move(exchange);
  if (draining_) {
    answer_drain_poll();
    return;
  }
  if (upgrading_) {
    answer_poll({noop_frame()});
    return;
  }
  flush_poll();
}

void Session::on_post(const std::shared_ptr<net::HttpExchange>& exchange) {
  auto self = shared_from_this();
  const std::string& body = exchange->request().body;
  if (body.size() > engine_->config().max_payload) {
    engine_->answer(*exchange, net::HttpResponse(413, "text/plain; charset=UTF-8", "Payload Too Large"));
    shut("transport error", false);
    return;
  }
  auto packets = decode_payload(body);
  if (!packets) {
    engine_->reject(*exchange, RequestError::BadRequest);
    shut("parse error", false);
    return;
  }
  engine_->answer(*exchange, net::HttpResponse(200, "text/html", "ok"));
  for (auto& p : *packets) {
    if (closed_) break;
    on_packet(std::move(p));
  }
}

void Session::on_packet(Packet packet) {
  if (closed_ || !engine_) return;
  auto self = shared_from_this();
  switch (packet.type) {
    case PacketType::Pong:
      engine_->timers().cancel_timer(timeout_timer_);
      timeout_timer_ = 0;
      awaiting_pong_ = false;
      schedule_ping();
      break;
    case PacketType::Message:
      engine_->handler().on_message(self, std::move(packet.data), packet.binary);
      break;
    case PacketType::Close:
      finish_close("transport close");
      break;
    case PacketType::Ping:
      // Version 4 servers ping and clients answer; never the other way.
      shut("transport error", false);
      break;
    default:
      break;
  }
}

void Session::schedule_ping() {
  auto& timers = engine_->timers();
  timers.cancel_timer(ping_timer_);
  std::weak_ptr<Session> weak = weak_from_this();
  ping_timer_ = timers.start_timer(engine_->config().ping_interval, [weak] {
    if (auto s = weak.lock()) s->on_ping_due();
  });
}

void Session::on_ping_due() {
  ping_timer_ = 0;
  if (closed_ || !engine_) return;
  push_control(ping_frame());
  awaiting_pong_ = true;
  pong_time_left_ = engine_->config().ping_timeout;
  if (!reads_held_) arm_pong_timeout();
}

void Session::arm_pong_timeout() {
  auto& timers = engine_->timers();
  timers.cancel_timer(timeout_timer_);
  pong_timeout_armed_at_ = timers.now();
  std::weak_ptr<Session> weak = weak_from_this();
  timeout_timer_ = timers.start_timer(pong_time_left_, [weak] {
    if (auto s = weak.lock()) {
      s->timeout_timer_ = 0;
      s->shut("ping timeout", false);
    }
  });
}

void Session::stop_heartbeat() {
  awaiting_pong_ = false;
  if (!engine_) return;
  engine_->timers().cancel_timer(ping_timer_);
  engine_->timers().cancel_timer(timeout_timer_);
  ping_timer_ = timeout_timer_ = 0;
}

void Session::begin_upgrade() {
  upgrading_ = true;
  // The client waits for its current poll to end before it switches.
  if (pending_get_) answer_poll({noop_frame()});
}

void Session::finish_upgrade(std::shared_ptr<net::WebSocket> ws) {
  probe_attached_ = false;
  upgrading_ = false;
  ws_ = std::move(ws);
  for (auto& f : buffer_take()) ws_->send(net::WsFrame{f.bytes, f.binary, f.droppable});
}

void Session::abandon_upgrade() {
  probe_attached_ = false;
  upgrading_ = false;
  flush_poll();
}

void Session::on_transport_closed(const net::WebSocket* ws) {
  if (ws_.get() == ws) finish_close("transport close");
}

void Session::shut(std::string_view reason, bool drain) {
  if (closed_) return;
  auto self = shared_from_this();
  closed_ = true;
  stop_heartbeat();
  if (ws_) {
    ws_->close();
    drop();
  } else {
    buffer_push(close_frame());
    if (pending_get_ && !upgrading_) {
      answer_poll(buffer_take());
      drop();
    } else if (!drain || !engine_) {
      drop();
    } else {
      // Keep the session reachable for the polls that take what was queued
      // before the close (a goodbye message) and then the close itself.
      draining_ = true;
      std::weak_ptr<Session> weak = weak_from_this();
      auto& cfg = engine_->config();
      timeout_timer_ = engine_->timers().start_timer(cfg.ping_interval + cfg.ping_timeout, [weak] {
        if (auto s = weak.lock()) s->drop();
      });
    }
  }
  if (engine_) engine_->handler().on_close(self, reason);
}

void Session::finish_close(std::string_view reason) {
  if (closed_) return;
  auto self = shared_from_this();
  closed_ = true;
  stop_heartbeat();
  buffer_take();
  if (pending_get_) answer_poll({noop_frame()});
  if (ws_) ws_->close();
  drop();
  if (engine_) engine_->handler().on_close(self, reason);
}

void Session::drop() {
  draining_ = false;
  // Never leave a long poll hanging on a session that is gone.
  if (pending_get_) answer_poll({close_frame()});
  if (engine_) {
    engine_->timers().cancel_timer(timeout_timer_);
    timeout_timer_ = 0;
    engine_->forget(id_);
  }
}

}  // namespace cv::engineio
