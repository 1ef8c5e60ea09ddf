/*
 * Carries socket.io packets between one Engine.IO session and the sockets of its namespaces.
 * Incoming messages go through the decoder to dispatch(), which either connects a namespace or
 * hands the packet to the socket filed under its name. Outgoing packets are encoded, split into
 * frames and queued on the session as one unit. connect() fills sockets_, forget() removes single
 * entries, and on_close() empties it and sets closed_, after which messages and sends are ignored.
 */
#include "socketio/socketio/client.h"

#include "socketio/engineio/packet.h"
#include "socketio/socketio/server.h"

namespace cv::sio {
namespace {

constexpr const char* kInvalidNamespace = "Invalid namespace";

}  // namespace

Client::Client(Server& server, std::shared_ptr<engineio::Session> session)
    : server_(server), session_(std::move(session)) {}

// The client must already be owned by a shared_ptr, or the weak reference is empty and the
// time-out does nothing.
void Client::start() {
  std::weak_ptr<Client> weak = weak_from_this();
  connect_timer_ = server_.timers().start_timer(server_.config().connect_timeout, [weak] {
    auto self = weak.lock();
    if (!self) return;
    self->connect_timer_ = 0;
    if (self->sockets_.empty()) self->close();
  });
}

bool Client::send(const Packet& packet) { return send_encoded(encode(packet)); }

// A packet with two attachments gives three frames, the text first.
std::vector<engineio::Frame> to_frames(const Encoded& encoded) {
  std::vector<engineio::Frame> frames;
  frames.reserve(1 + encoded.attachments.size());
  frames.push_back(engineio::message_frame(encoded.text));
  for (const auto& a : encoded.attachments) frames.push_back(engineio::binary_frame(a));
  return frames;
}

bool Client::send_encoded(const Encoded& encoded) { return send_frames(to_frames(encoded)); }

bool Client::send_frames(const std::vector<engineio::Frame>& frames, engineio::Delivery delivery) {
  return !closed_ && session_->send(frames, delivery);
}

// Without "/", which socket comes first is up to the hash map's order.
std::shared_ptr<Socket> Client::first_socket() const {
  if (auto it = sockets_.find("/"); it != sockets_.end()) return it->second;
  return sockets_.empty() ? nullptr : sockets_.begin()->second;
}

// closed_ is left alone here: were it set, on_close() would return early and the sockets would
// never be told.
void Client::close() {
  if (closed_) return;
  session_->close("forced close");  // on_close follows from the engine
}

void Client::forget(const std::string& nsp) { sockets_.erase(nsp); }

void Client::on_message(std::string&& data, bool binary) {
  if (closed_) return;
  auto status = binary ? decoder_.feed_binary(std::move(data)) : decoder_.feed_text(data);
  if (status == Decoder::Status::Error) {
    session_->close_on_error("parse error");
    return;
  }
  if (status == Decoder::Status::Ready) dispatch(decoder_.take());
}

void Client::dispatch(Packet packet) {
  auto it = sockets_.find(packet.nsp);
  if (it == sockets_.end() && packet.type == PacketType::Connect) {
    connect(std::move(packet));
  } else if (it != sockets_.end() && packet.type != PacketType::Connect &&
             packet.type != PacketType::ConnectError) {
    // A copy of the pointer, so the socket outlives its handler even if that leads to forget()
    // erasing the map entry.
    auto socket = it->second;
    socket->on_packet(std::move(packet));
  } else {
    // A packet for a namespace it never joined, or a second CONNECT.
    session_->close_on_error("parse error");
  }
}

// Keeps itself alive throughout, since middleware and the connect handler run inside. A refusal
// sends CONNECT_ERROR but leaves the connection open and the connect time-out running, so the
// client may try again until it fires.
void Client::connect(Packet packet) {
  auto self = shared_from_this();
  Namespace* nsp = server_.find(packet.nsp);
  auto refuse = [&](const ConnectError& error) {
    Json data = Json::object();
    data["message"] = error.message;
    if (!error.data.is_null()) data["data"] = error.data;
    send(Packet{PacketType::ConnectError, packet.nsp, std::nullopt, std::move(data)});
  };
  if (!nsp) {
    refuse(ConnectError{kInvalidNamespace, nullptr});
    return;
  }
  if (!packet.data.is_null() && !packet.data.is_object() && !nsp->has_middleware()) {
    // Auth that is no object is for a middleware to refuse; with none to
    // judge it, the packet is simply malformed.
    session_->close_on_error("parse error");
    return;
  }
  Handshake handshake{session_->shared_handshake(), packet.data.is_null() ? Json::object() : std::move(packet.data)};
  if (auto error = nsp->admit(handshake)) {
    refuse(*error);
    return;
  }
  // By then on_close() has emptied sockets_, so a socket added now would never hear of the close.
  if (closed_) return;  // a middleware may have closed the connection
  // Namespace::add() files sockets by id, so a duplicate would replace another client's socket.
  std::string id = server_.new_socket_id();
  while (nsp->socket(id)) id = server_.new_socket_id();
  auto socket = std::make_shared<Socket>(*nsp, weak_from_this(), id, std::move(handshake), server_.timers());
  sockets_[nsp->name()] = socket;
  server_.timers().cancel_timer(connect_timer_);
  connect_timer_ = 0;
  nsp->add(socket);
  Json reply = Json::object();
  reply["sid"] = id;
  // Queued before the connect handler runs, so what the handler emits follows the CONNECT reply.
  send(Packet{PacketType::Connect, nsp->name(), std::nullopt, std::move(reply)});
  nsp->announce(socket);
}

void Client::on_close(std::string_view reason) {
  if (closed_) return;
  closed_ = true;
  server_.timers().cancel_timer(connect_timer_);
  connect_timer_ = 0;
  // Moved out first, because a socket's on_closed may call forget(), which would otherwise erase
  // from the map being walked.
  auto sockets = std::move(sockets_);
  sockets_.clear();
  for (auto& [nsp, socket] : sockets) socket->on_closed(reason);
}

}  // namespace cv::sio
