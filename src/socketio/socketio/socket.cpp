/*
 * Carries events and acknowledgements between one namespace member and its client. The emit and
 * send methods funnel into send_frames(), while incoming packets enter at on_packet() and go to
 * the handler of their event or the pending callback of their id. on_closed() is the single place
 * where the socket's state is torn down, and connected_ guards it against running twice. Timers
 * and ack senders hold weak pointers, so they don't prolong the socket's life.
 */
#include "socketio/socketio/socket.h"

#include "socketio/socketio/client.h"
#include "socketio/socketio/namespace.h"

namespace cv::sio {

Socket::Socket(Namespace& nsp, std::weak_ptr<Client> client, std::string id, Handshake handshake,
               net::TimerService& timers)
    : nsp_(&nsp), client_(std::move(client)), id_(std::move(id)), handshake_(std::move(handshake)), timers_(timers) {}

void Socket::on(std::string event, EventHandler handler) { handlers_[std::move(event)] = std::move(handler); }

void Socket::on_disconnect(DisconnectHandler handler) { disconnect_handlers_.push_back(std::move(handler)); }

bool Socket::send(const Packet& packet) { return send_encoded(encode(packet)); }

bool Socket::send_encoded(const Encoded& encoded) { return send_frames(to_frames(encoded)); }

bool Socket::send_frames(const std::vector<engineio::Frame>& frames, engineio::Delivery delivery) {
  // Once on_closed() has begun, sends from callbacks and disconnect handlers end here with false.
  if (!connected_) return false;
  auto client = client_.lock();
  return client && client->send_frames(frames, delivery);
}

bool Socket::emit(std::string_view event, Json args, engineio::Delivery delivery) {
  Packet p{PacketType::Event, nsp_->name(), std::nullopt, Json::array()};
  // The name goes first and the arguments follow: "msg" with [1,2] becomes ["msg",1,2].
  p.data.push_back(event);
  for (auto& a : args) p.data.push_back(std::move(a));
  return send_frames(to_frames(encode(p)), delivery);
}

bool Socket::emit_with_ack(std::string_view event, Json args, std::chrono::milliseconds timeout,
                           AckCallback callback) {
  std::uint64_t id = next_ack_++;
  Packet p{PacketType::Event, nsp_->name(), id, Json::array()};
  p.data.push_back(event);
  for (auto& a : args) p.data.push_back(std::move(a));
  // On false nothing was registered, so the callback is not called and the caller must act on the
  // result. The id is used up all the same.
  if (!send(p)) return false;
  std::weak_ptr<Socket> weak = weak_from_this();
  auto timer = timers_.start_timer(timeout, [weak, id] {
    auto self = weak.lock();
    if (!self) return;
    auto it = self->acks_.find(id);
    if (it == self->acks_.end()) return;
    // Callback out and entry erased before the call: the callback may then emit with a new ack,
    // and an answer arriving later finds no entry.
    auto cb = std::move(it->second.callback);
    self->acks_.erase(it);
    if (cb) cb(std::nullopt);
  });
  acks_[id] = PendingAck{std::move(callback), timer};
  return true;
}

void Socket::join(const std::string& room) {
  // After closing, a join would leave a membership that leave_all() has no further chance to
  // remove.
  if (connected_) nsp_->rooms().join(id_, room);
}

void Socket::leave(const std::string& room) { nsp_->rooms().leave(id_, room); }

std::vector<std::string> Socket::rooms() const { return nsp_->rooms().rooms_of(id_); }

void Socket::disconnect(bool close_connection) {
  if (!connected_) return;
  // Holds the socket through the calls below, which may drop the other references to it.
  auto self = shared_from_this();
  auto client = client_.lock();
  if (close_connection) {
    if (client) client->close();  // on_closed follows through the client
    return;
  }
  // Must precede on_closed(), after which send_frames() refuses everything.
  send(Packet{PacketType::Disconnect, nsp_->name(), std::nullopt, nullptr});
  if (client) client->forget(nsp_->name());
  on_closed("server namespace disconnect");
}

void Socket::on_packet(Packet packet) {
  switch (packet.type) {
    case PacketType::Event:
    case PacketType::BinaryEvent:
      on_event(std::move(packet));
      break;
    case PacketType::Ack:
    case PacketType::BinaryAck:
      on_ack(std::move(packet));
      break;
    case PacketType::Disconnect: {
      auto self = shared_from_this();
      if (auto client = client_.lock()) client->forget(nsp_->name());
      on_closed("client namespace disconnect");
      break;
    }
    default:
      break;
  }
}

void Socket::on_event(Packet packet) {
  auto self = shared_from_this();
  Json& data = packet.data;
  if (!data[0].is_string()) return;  // a numeric event name matches no handler
  auto it = handlers_.find(data[0].get_ref<const std::string&>());
  if (it == handlers_.end()) return;
  Json args = Json::array();
  // Starts at 1 because element 0 is the event name.
  for (std::size_t i = 1; i < data.size(); ++i) args.push_back(std::move(data[i]));
  AckSender ack;
  if (packet.id) {
    std::weak_ptr<Socket> weak = weak_from_this();
    auto id = *packet.id;
    // Shared by pointer, because copies of a std::function would otherwise each carry their own
    // flag and could each answer.
    auto answered = std::make_shared<bool>(false);
    ack = [weak, id, answered](Json reply) {
      auto s = weak.lock();
      if (!s || *answered) return;  // one answer per request
      *answered = true;
      // An array is sent as the list of answers, anything else is wrapped: [1,2] stays [1,2],
      // while 5 becomes [5].
      s->send(Packet{PacketType::Ack, s->nsp_->name(), id, reply.is_array() ? std::move(reply) : Json::array({reply})});
    };
  }
  auto handler = it->second;  // the handler may replace itself
  handler(*this, std::move(args), std::move(ack));
}

void Socket::on_ack(Packet packet) {
  if (!packet.id) return;
  auto it = acks_.find(*packet.id);
  // An answer that is late, repeated or to an unknown id ends here.
  if (it == acks_.end()) return;
  auto pending = std::move(it->second);
  acks_.erase(it);
  timers_.cancel_timer(pending.timer);
  if (pending.callback) pending.callback(std::move(packet.data));
}

void Socket::settle_acks() {
  // Moved to a local map so that callbacks cannot disturb the loop. The socket is already marked
  // closed, so they cannot register new acks either.
  auto acks = std::move(acks_);
  acks_.clear();
  for (auto& [id, pending] : acks) {
    timers_.cancel_timer(pending.timer);
    if (pending.callback) pending.callback(std::nullopt);
  }
}

void Socket::hold_reads_while(std::function<bool()> held, std::chrono::milliseconds every) {
  // Asks once before holding anything: if `held` is false already, no timer starts and reading is
  // not interrupted.
  if (!connected_ || hold_ || !held()) return;
  auto client = client_.lock();
  if (!client) return;
  hold_ = std::move(held);
  hold_every_ = every;
  client->session().hold_reads(true);
  arm_hold_check();
}

void Socket::arm_hold_check() {
  std::weak_ptr<Socket> weak = weak_from_this();
  hold_timer_ = timers_.start_timer(hold_every_, [weak] {
    if (auto self = weak.lock()) self->check_hold();
  });
}

void Socket::check_hold() {
  // This timer has just fired; clearing its id keeps let_go_of_reads() from cancelling it.
  hold_timer_ = 0;
  if (hold_ && hold_()) return arm_hold_check();
  let_go_of_reads();
}

void Socket::let_go_of_reads() {
  if (hold_timer_) timers_.cancel_timer(hold_timer_);
  hold_timer_ = 0;
  // Also called by on_closed() when no hold exists, so reading is resumed only if this socket had
  // stopped it.
  if (!hold_) return;
  hold_ = nullptr;
  if (auto client = client_.lock()) client->session().hold_reads(false);
}

void Socket::on_closed(std::string_view reason) {
  if (!connected_) return;
  auto self = shared_from_this();
  // Set before any callback runs, so a nested disconnect() or on_closed() returns at once.
  connected_ = false;
  let_go_of_reads();
  settle_acks();
  // Moved out first, as a handler that registers another would otherwise change the vector during
  // the loop.
  auto handlers = std::move(disconnect_handlers_);
  disconnect_handlers_.clear();
  for (auto& h : handlers) h(*this, reason);
  // Comes after the disconnect handlers, so they can still ask rooms() where the socket was.
  nsp_->rooms().leave_all(id_);
  nsp_->remove(id_);
  handlers_.clear();
}

}  // namespace cv::sio
