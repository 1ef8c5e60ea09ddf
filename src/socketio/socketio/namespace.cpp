/*
 * Works out which sockets a broadcast reaches, sends to them, and keeps the namespace's table of
 * sockets. A Broadcast gathers its filters through chained calls, and nothing is looked up until
 * emit, join, leave, disconnect or sockets asks for the targets. The common shapes are answered
 * from lists the namespace caches, the rest by resolve(). Those lists are dropped when a socket is
 * added or removed, or when the room index's version has moved.
 */
#include "socketio/socketio/namespace.h"

#include <algorithm>

#include "net/send_batch.h"
#include "socketio/socketio/client.h"

namespace cv::sio {

Broadcast& Broadcast::to(std::string room) {
  rooms_.push_back(std::move(room));
  return *this;
}

Broadcast& Broadcast::except(std::string room) {
  except_.push_back(std::move(room));
  return *this;
}

Broadcast& Broadcast::except_socket(std::string socket_id) {
  except_socket_ = std::move(socket_id);
  return *this;
}

Broadcast& Broadcast::delivery(engineio::Delivery delivery) {
  delivery_ = delivery;
  return *this;
}

Broadcast& Broadcast::on_missed(std::function<void(const Socket& socket)> missed) {
  missed_ = std::move(missed);
  return *this;
}

// except_socket_ is not applied here, so one cached list can serve broadcasts that exclude
// different sockets; the callers skip that id themselves. For example, to("a") comes from the room
// cache, while to("a").to("b") and to("a").except("b") are resolved afresh.
std::shared_ptr<const SocketList> Broadcast::candidates() const {
  // The common cases, one room, every socket or every socket outside one
  // room, come from the namespace's caches.
  if (rooms_.size() == 1 && except_.empty()) return nsp_->room_sockets(rooms_.front());
  if (rooms_.empty() && except_.size() <= 1) return nsp_->sockets_outside(except_.empty() ? nullptr : &except_.front());
  return std::make_shared<const SocketList>(nsp_->resolve(rooms_, except_));
}

SocketList Broadcast::sockets() const {
  SocketList out;
  auto targets = candidates();  // held: the loop below only borrows the list
  for (const auto& s : *targets) {
    if (s->id() != except_socket_) out.push_back(s);
  }
  return out;
}

std::size_t Broadcast::emit(std::string_view event, Json args) const {
  // Written once, straight into the frame every socket shares; a packet
  // with binary values is encoded with its attachments.
  std::string bytes(1, engineio::kMessageDigit);
  // On false, the bytes written so far are abandoned and the packet is built anew below, so args
  // must not be moved from before this point.
  if (write_event_values(nsp_->name(), event, args, bytes)) {
    const std::vector<engineio::Frame> frames{engineio::message_frame_from_bytes(std::move(bytes))};
    return send_to_targets(frames);
  }
  Packet p{PacketType::Event, nsp_->name(), std::nullopt, Json::array()};
  p.data.push_back(event);
  for (auto& a : args) p.data.push_back(std::move(a));
  return send_to_targets(to_frames(encode(p)));
}

std::size_t Broadcast::emit_written(std::string_view event, std::string_view argument) const {
  std::string bytes(1, engineio::kMessageDigit);
  write_event_text(nsp_->name(), event, argument, bytes);
  const std::vector<engineio::Frame> frames{engineio::message_frame_from_bytes(std::move(bytes))};
  return send_to_targets(frames);
}

// Returns how many sessions accepted the frames. With three targets, one excluded and one whose
// buffer is full, it returns 1 and passes the full one to missed_, if set. A target that is no
// longer connected is neither counted nor reported. Holding targets keeps the list valid even if a
// callback makes the namespace drop its caches.
std::size_t Broadcast::send_to_targets(const std::vector<engineio::Frame>& frames) const {
  std::size_t delivered = 0;
  net::SendBatch batch;
  auto targets = candidates();
  for (const auto& s : *targets) {
    if (s->id() == except_socket_) continue;
    if (s->send_frames(frames, delivery_)) {
      ++delivered;
    } else if (missed_ && s->connected()) {
      missed_(*s);
    }
  }
  return delivered;
}

void Broadcast::join(const std::string& room) const {
  // sockets() gives a list of its own, so changes to membership during the loop do not disturb it.
  // The same holds for leave() and disconnect().
  for (const auto& s : sockets()) s->join(room);
}

void Broadcast::leave(const std::string& room) const {
  for (const auto& s : sockets()) s->leave(room);
}

void Broadcast::disconnect(bool close_connection) const {
  for (const auto& s : sockets()) s->disconnect(close_connection);
}

// Ids that have no socket in sockets_ are skipped, so the result holds no null pointers.
SocketList Namespace::resolve(const std::vector<std::string>& rooms, const std::vector<std::string>& except) const {
  SocketList out;
  for (const std::string* id : rooms_.targets(rooms, except, order_)) {
    if (auto s = socket(*id)) out.push_back(std::move(s));
  }
  return out;
}

void Namespace::clear_caches() {
  room_cache_.clear();
  outside_cache_.clear();
  all_cache_.reset();
}

// Must run before each cache lookup, or a list from before a join or leave could be returned. It
// also bounds the maps: once either holds 64 lists, the next call clears all of them, even if the
// room asked for is cached. Lists already handed out stay valid through their shared_ptr.
void Namespace::refresh_caches() {
  constexpr std::size_t kMostRooms = 64;
  if (room_cache_version_ != rooms_.version() || room_cache_.size() >= kMostRooms ||
      outside_cache_.size() >= kMostRooms) {
    clear_caches();
    room_cache_version_ = rooms_.version();
  }
}

std::shared_ptr<const SocketList> Namespace::room_sockets(const std::string& room) {
  refresh_caches();
  if (auto it = room_cache_.find(room); it != room_cache_.end()) return it->second;
  auto list = std::make_shared<const SocketList>(resolve({room}, {}));
  // An empty list is returned but not kept, so names of empty rooms do not use up the 64 places.
  if (!list->empty()) room_cache_.emplace(room, list);  // rooms that exist only
  return list;
}

std::shared_ptr<const SocketList> Namespace::sockets_outside(const std::string* room) {
  refresh_caches();
  if (!room) {
    if (!all_cache_) all_cache_ = std::make_shared<const SocketList>(resolve({}, {}));
    return all_cache_;
  }
  if (auto it = outside_cache_.find(*room); it != outside_cache_.end()) return it->second;
  auto list = std::make_shared<const SocketList>(resolve({}, {*room}));
  outside_cache_.emplace(*room, list);
  return list;
}

std::shared_ptr<Socket> Namespace::socket(const std::string& id) const {
  auto it = sockets_.find(id);
  return it == sockets_.end() ? nullptr : it->second;
}

// Middleware runs in the order it was added, and the first error ends the check.
std::optional<ConnectError> Namespace::admit(const Handshake& handshake) const {
  for (const auto& m : middleware_) {
    if (auto error = m(handshake)) return error;
  }
  return std::nullopt;
}

// The caches are cleared by hand because sockets_ and order_ lie outside the room index, whose
// version need not change here. The id must be new, or order_ would list it twice.
void Namespace::add(const std::shared_ptr<Socket>& socket) {
  clear_caches();
  sockets_[socket->id()] = socket;
  order_.push_back(socket->id());
}

void Namespace::announce(const std::shared_ptr<Socket>& socket) const {
  if (connect_handler_) connect_handler_(socket);
}

void Namespace::remove(const std::string& id) {
  clear_caches();  // they must not keep a socket that has left alive
  // An unknown id stops here; past this point the id is known to be in order_, so find() cannot
  // return end(), which erase() must not be given.
  if (sockets_.erase(id) == 0) return;
  order_.erase(std::find(order_.begin(), order_.end(), id));
}

}  // namespace cv::sio
