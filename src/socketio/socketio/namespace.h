// A namespace: its connect middleware and connect handler (the seam where
// an application takes over connected sockets), its sockets and rooms, and
// broadcasts to them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/json.h"
#include "socketio/socketio/rooms.h"
#include "socketio/socketio/socket.h"

namespace cv::sio {

struct ConnectError {
  std::string message;  // what the client sees as the error's message
  Json data;            // optional details; null for none
};

// Decides whether a connection attempt may join; runs before the socket exists.
using ConnectMiddleware = std::function<std::optional<ConnectError>(const Handshake& handshake)>;
using ConnectHandler = std::function<void(const std::shared_ptr<Socket>& socket)>;

class Namespace;
using SocketList = std::vector<std::shared_ptr<Socket>>;

// Targets of one broadcast: the sockets of some rooms (all when none) minus
// the sockets of some other rooms and minus one socket.
class Broadcast {
 public:
  explicit Broadcast(Namespace& nsp) : nsp_(&nsp) {}
  Broadcast& to(std::string room);
  Broadcast& except(std::string room);
  Broadcast& except_socket(std::string socket_id);
  // How each target's session takes the packet (engineio::Delivery;
  // Optional unless set), and whom to tell of each connected target that
  // missed it for want of room.
  Broadcast& delivery(engineio::Delivery delivery);
  Broadcast& on_missed(std::function<void(const Socket& socket)> missed);

  // Sockets that took the packet; a socket whose buffer is full misses it.
  std::size_t emit(std::string_view event, Json args = Json::array()) const;
  // The same with one argument already written as compact JSON holding no
  // binary values (json::write's form): it goes into the packet as it is.
  std::size_t emit_written(std::string_view event, std::string_view argument) const;
  void join(const std::string& room) const;
  void leave(const std::string& room) const;
  void disconnect(bool close_connection = false) const;
  SocketList sockets() const;

 private:
  // Every target but the one excluded socket.
  std::shared_ptr<const SocketList> candidates() const;
  // Sends the frames of one packet, shared by every target; how many took them.
  std::size_t send_to_targets(const std::vector<engineio::Frame>& frames) const;

  Namespace* nsp_;
  std::vector<std::string> rooms_;
  std::vector<std::string> except_;
  std::string except_socket_;
  engineio::Delivery delivery_ = engineio::Delivery::Optional;
  std::function<void(const Socket&)> missed_;
};

class Namespace {
 public:
  explicit Namespace(std::string name) : name_(std::move(name)) {}

  const std::string& name() const { return name_; }
  void use(ConnectMiddleware middleware) { middleware_.push_back(std::move(middleware)); }
  bool has_middleware() const { return !middleware_.empty(); }
  void on_connect(ConnectHandler handler) { connect_handler_ = std::move(handler); }

  Broadcast all() { return Broadcast(*this); }
  Broadcast to(std::string room) { return Broadcast(*this).to(std::move(room)); }
  Broadcast except(std::string room) { return Broadcast(*this).except(std::move(room)); }
  std::size_t emit(std::string_view event, Json args = Json::array()) { return all().emit(event, std::move(args)); }

  std::size_t size() const { return sockets_.size(); }
  std::size_t room_size(const std::string& room) const { return rooms_.room_size(room); }
  std::shared_ptr<Socket> socket(const std::string& id) const;

  // Used by the client and sockets.
  std::optional<ConnectError> admit(const Handshake& handshake) const;
  void add(const std::shared_ptr<Socket>& socket);
  // Hands a socket that has just connected to the connect handler.
  void announce(const std::shared_ptr<Socket>& socket) const;
  void remove(const std::string& id);
  RoomIndex& rooms() { return rooms_; }
  // Sockets in any of `rooms` (all when none) and in none of `except`.
  SocketList resolve(const std::vector<std::string>& rooms, const std::vector<std::string>& except) const;
  // The sockets of one room in the room's order. Kept until membership
  // changes, so a room that gets broadcast after broadcast is resolved once.
  std::shared_ptr<const SocketList> room_sockets(const std::string& room);
  // The same for every socket outside one room (all of them for nullptr),
  // in connection order.
  std::shared_ptr<const SocketList> sockets_outside(const std::string* room);

 private:
  std::string name_;
  std::vector<ConnectMiddleware> middleware_;
  ConnectHandler connect_handler_;
  std::unordered_map<std::string, std::shared_ptr<Socket>> sockets_;
  std::vector<std::string> order_;  // socket ids in connection order
  RoomIndex rooms_;
  // Drops the cached lists once membership has changed or they are many.
  void refresh_caches();
  void clear_caches();

  std::unordered_map<std::string, std::shared_ptr<const SocketList>> room_cache_;
  std::unordered_map<std::string, std::shared_ptr<const SocketList>> outside_cache_;
  std::shared_ptr<const SocketList> all_cache_;
  std::uint64_t room_cache_version_ = 0;  // the index's version the caches hold
};

}  // namespace cv::sio
