// The socket.io side of one Engine.IO session: reassembles packets, admits
// CONNECTs to namespaces, routes the rest to the namespace's socket, and
// closes the connection on anything out of place or when no namespace was
// joined in time.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>

#include "net/timer_service.h"
#include "socketio/engineio/packet.h"
#include "socketio/engineio/session.h"
#include "socketio/socketio/packet.h"
#include "socketio/socketio/socket.h"

namespace cv::sio {

class Server;

// The Engine.IO messages of an encoded packet: its text, then its attachments.
std::vector<engineio::Frame> to_frames(const Encoded& encoded);

class Client : public std::enable_shared_from_this<Client> {
 public:
  Client(Server& server, std::shared_ptr<engineio::Session> session);

  void start();  // arms the connect time-out
  void on_message(std::string&& data, bool binary);
  void on_close(std::string_view reason);
  // Sends a packet; false when dropped.
  bool send(const Packet& packet);
  bool send_encoded(const Encoded& encoded);
  bool send_frames(const std::vector<engineio::Frame>& frames,
                   engineio::Delivery delivery = engineio::Delivery::Optional);
  void close();
  // A socket left its namespace without closing the connection.
  void forget(const std::string& nsp);
  engineio::Session& session() { return *session_; }
  // The socket of "/" if it has one, else of another namespace; null when none.
  std::shared_ptr<Socket> first_socket() const;

 private:
  void dispatch(Packet packet);
  void connect(Packet packet);

  Server& server_;
  std::shared_ptr<engineio::Session> session_;
  Decoder decoder_;
  std::unordered_map<std::string, std::shared_ptr<Socket>> sockets_;  // by namespace
  net::TimerId connect_timer_ = 0;
  bool closed_ = false;
};

}  // namespace cv::sio
