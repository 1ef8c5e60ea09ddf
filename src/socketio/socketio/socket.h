// One client connected to one namespace: its handshake (request headers and
// auth), event handlers, acknowledgements both ways, rooms and emits. Lives
// on the server's strand; emits never wait: a full outbound buffer drops
// the packet and the emit returns false (or, for a packet the peer must
// not miss, closes the connection: engineio::Delivery).
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/json.h"
#include "net/http_message.h"
#include "net/timer_service.h"
#include "socketio/engineio/delivery.h"
#include "socketio/engineio/packet.h"
#include "socketio/socketio/packet.h"

namespace cv::sio {

class Client;
class Namespace;

struct Handshake {
  std::shared_ptr<const net::HttpRequest> request;  // the request that opened the connection (no body)
  // The CONNECT payload as sent, whatever its type (text that is not JSON as a
  // string, for the middleware to refuse); an empty object when none was sent.
  Json auth = Json::object();
  const std::string* header(std::string_view name) const { return request->header(name); }
};

// Answers a peer's acknowledgement request; empty when none was asked.
using AckSender = std::function<void(Json args)>;
// args: the event's arguments (an array) without the event name.
using EventHandler = std::function<void(class Socket& socket, Json args, AckSender ack)>;
// Called with the peer's answer, or nothing when it did not come in time
// or the socket went away first.
using AckCallback = std::function<void(std::optional<Json> args)>;
using DisconnectHandler = std::function<void(class Socket& socket, std::string_view reason)>;

class Socket : public std::enable_shared_from_this<Socket> {
 public:
  Socket(Namespace& nsp, std::weak_ptr<Client> client, std::string id, Handshake handshake,
         net::TimerService& timers);

  const std::string& id() const { return id_; }
  Namespace& nsp() { return *nsp_; }
  const Handshake& handshake() const { return handshake_; }
  bool connected() const { return connected_; }

  void on(std::string event, EventHandler handler);
  void on_disconnect(DisconnectHandler handler);

  // args: a JSON array of the event's arguments (binary nodes allowed).
  bool emit(std::string_view event, Json args = Json::array(),
            engineio::Delivery delivery = engineio::Delivery::Optional);
  bool emit_with_ack(std::string_view event, Json args, std::chrono::milliseconds timeout, AckCallback callback);

  void join(const std::string& room);
  void leave(const std::string& room);
  std::vector<std::string> rooms() const;

  // Reads nothing more from the connection under this socket while `held`
  // answers true, asked every `every`; reading goes on once it answers
  // false or the socket goes. A hold already in place stays as it is.
  void hold_reads_while(std::function<bool()> held, std::chrono::milliseconds every);

  // Leaves the namespace (the peer gets DISCONNECT); with `close_connection`
  // the whole underlying connection closes too.
  void disconnect(bool close_connection = false);

  // Used by the client and the namespace.
  bool send(const Packet& packet);
  bool send_encoded(const Encoded& encoded);
  bool send_frames(const std::vector<engineio::Frame>& frames,
                   engineio::Delivery delivery = engineio::Delivery::Optional);
  void on_packet(Packet packet);
  void on_closed(std::string_view reason);

 private:
  void on_event(Packet packet);
  void on_ack(Packet packet);
  void settle_acks();
  void arm_hold_check();
  void check_hold();
  void let_go_of_reads();

  Namespace* nsp_;
  std::weak_ptr<Client> client_;
  std::string id_;
  Handshake handshake_;
  net::TimerService& timers_;
  bool connected_ = true;
  std::unordered_map<std::string, EventHandler> handlers_;
  std::vector<DisconnectHandler> disconnect_handlers_;
  struct PendingAck {
    AckCallback callback;
    net::TimerId timer = 0;
  };
  std::map<std::uint64_t, PendingAck> acks_;
  std::uint64_t next_ack_ = 0;
  std::function<bool()> hold_;
  std::chrono::milliseconds hold_every_{0};
  net::TimerId hold_timer_ = 0;
};

}  // namespace cv::sio
