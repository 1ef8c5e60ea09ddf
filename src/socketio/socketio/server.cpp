/*
 * Connects engine sessions to socket.io clients and owns the namespaces. The engine calls back
 * into on_open, on_message, on_shed and on_close, which look the session up in clients_ by its
 * address; a session not found there is ignored.
 */
#include "socketio/socketio/server.h"

namespace cv::sio {

Server::Server(ServerConfig config, net::TimerService& timers)
    : config_(std::move(config)), timers_(timers), engine_(config_.engine, timers, *this) {
  of("/");
}

Server::~Server() {
  close();
}

Namespace& Server::of(const std::string& name) {
  auto& slot = namespaces_[name];
  if (!slot) slot = std::make_unique<Namespace>(name);
  return *slot;
}

Namespace* Server::find(const std::string& name) {
  auto it = namespaces_.find(name);
  return it == namespaces_.end() ? nullptr : it->second.get();
}

void Server::close() {
  // Sockets leave their namespaces first, while their connections are still open.
  for (auto& [name, nsp] : namespaces_) nsp->all().disconnect(false);
  engine_.close_all();
}

void Server::on_open(const std::shared_ptr<engineio::Session>& session) {
  auto client = std::make_shared<Client>(*this, session);
  // Registered before start(), so a callback during it finds the client.
  clients_[session.get()] = client;
  client->start();
}

void Server::on_message(const std::shared_ptr<engineio::Session>& session, std::string&& data, bool binary) {
  auto it = clients_.find(session.get());
  if (it == clients_.end()) return;
  // This copy keeps the client alive if handling the message closes the session and erases the
  // entry.
  auto client = it->second;
  client->on_message(std::move(data), binary);
}

void Server::on_shed(const std::shared_ptr<engineio::Session>& session, std::size_t messages) {
  auto it = clients_.find(session.get());
  if (it == clients_.end() || !shed_listener_) return;
  // The connection's first socket stands for it: a page has one.
  if (auto socket = it->second->first_socket()) shed_listener_(*socket, messages);
}

void Server::on_close(const std::shared_ptr<engineio::Session>& session, std::string_view reason) {
  auto it = clients_.find(session.get());
  if (it == clients_.end()) return;
  // Taken out of the map before on_close(), so code run by it no longer counts or finds this
  // connection.
  auto client = std::move(it->second);
  clients_.erase(it);
  client->on_close(reason);
}

}  // namespace cv::sio
