/*
 * Feeds the events of one WebSocket into an Engine.IO session. Built from a request, it opens a
 * new session in on_open and is Active from then on. Built from a session, it stays Probing until
 * a probe ping and then an upgrade packet have come, and hands its socket to that session. The
 * session is held only weakly, and Dead is the final state on both paths.
 */
#include "socketio/engineio/websocket_transport.h"

#include "socketio/engineio/engine.h"

namespace cv::engineio {

WebSocketTransport::WebSocketTransport(Engine& engine, std::weak_ptr<void> engine_alive, net::HttpRequest request)
    : engine_(&engine), alive_(std::move(engine_alive)), request_(std::move(request)), state_(State::Fresh) {
  // The request lives on as the session's handshake, which carries no body.
  request_.body.clear();
}

WebSocketTransport::WebSocketTransport(Engine& engine, std::weak_ptr<void> engine_alive,
                                       std::shared_ptr<Session> session)
    : engine_(&engine), alive_(std::move(engine_alive)), session_(session), state_(State::Probing) {
  // Marked before the socket even opens, so can_upgrade() already refuses a second probe.
  session->attach_probe();
}

Engine* WebSocketTransport::engine() { return alive_.expired() ? nullptr : engine_; }

void WebSocketTransport::on_open(std::shared_ptr<net::WebSocket> socket) {
  ws_ = std::move(socket);
  Engine* e = engine();
  if (!e) {
    ws_->close();
    return;
  }
  if (state_ == State::Fresh) {
    session_ = e->open_session(std::move(request_), ws_);
    state_ = State::Active;
    return;
  }
  // A weak reference, so the timer does not keep the transport alive. The id is zeroed first
  // because a timer that has fired needs no cancelling in fail_probe().
  std::weak_ptr<WebSocketTransport> weak = weak_from_this();
  upgrade_timer_ = e->timers().start_timer(e->config().upgrade_timeout, [weak] {
    if (auto t = weak.lock()) {
      t->upgrade_timer_ = 0;
      t->fail_probe();
    }
  });
}

void WebSocketTransport::on_message(std::string&& data, bool binary) {
  if (!engine()) return;
  std::optional<Packet> packet;
  if (binary) {
    packet = Packet{PacketType::Message, std::move(data), true};
  } else {
    packet = decode_packet(std::move(data));
  }
  auto session = session_.lock();
  if (state_ == State::Active) {
    if (!session) return;
    if (!packet) {
      session->close_on_error("parse error");
    } else {
      session->on_packet(std::move(*packet));
    }
    return;
  }
  if (state_ != State::Probing) return;
  if (!session || session->closed() || !packet || packet->binary) {
    fail_probe();
  } else if (packet->type == PacketType::Ping && packet->data == "probe" && !probe_answered_) {
    // A second probe ping now falls through to fail_probe().
    probe_answered_ = true;
    ws_->send(net::WsFrame{text_frame(PacketType::Pong, "probe").bytes, false});
    session->begin_upgrade();
  } else if (packet->type == PacketType::Upgrade && probe_answered_) {
    engine_->timers().cancel_timer(upgrade_timer_);
    upgrade_timer_ = 0;
    // Active before the session takes the socket: a close from then on is reported as the loss of
    // its transport, not as an abandoned upgrade.
    state_ = State::Active;
    session->finish_upgrade(ws_);
  } else {
    fail_probe();
  }
}

void WebSocketTransport::on_close() {
  Engine* e = engine();
  if (e && upgrade_timer_) e->timers().cancel_timer(upgrade_timer_);
  upgrade_timer_ = 0;
  auto session = session_.lock();
  if (state_ == State::Active) {
    if (session && e) session->on_transport_closed(ws_.get());
  } else if (state_ == State::Probing) {
    state_ = State::Dead;
    if (session && e) session->abandon_upgrade();
  }
  state_ = State::Dead;
  ws_.reset();
}

void WebSocketTransport::fail_probe() {
  if (state_ != State::Probing) return;
  // Dead comes first, so the on_close that follows ws_->close() does not abandon the upgrade a
  // second time.
  state_ = State::Dead;
  Engine* e = engine();
  if (e && upgrade_timer_) e->timers().cancel_timer(upgrade_timer_);
  upgrade_timer_ = 0;
  if (auto session = session_.lock(); session && e) session->abandon_upgrade();
  if (ws_) ws_->close();
}

}  // namespace cv::engineio
