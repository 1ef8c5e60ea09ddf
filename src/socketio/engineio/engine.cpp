/*
 * Checks each request's protocol version and transport, then opens a session for it or passes it
 * to the session its sid names. sessions_ keeps every session reachable from open_session until
 * the session calls forget, which may be some time after its close. Sessions call back into the
 * engine to answer polls, to report to the handler and to have others shed when the shared buffer
 * total runs high. Nothing here locks sessions_, so calls that touch it must not overlap.
 */
#include "socketio/engineio/engine.h"

#include <algorithm>
#include <random>
#include <utility>
#include <vector>

#include "common/json.h"
#include "common/json_writer.h"
#include "net/http_message.h"
#include "common/base64.h"
#include "socketio/engineio/websocket_transport.h"

namespace cv::engineio {
namespace {

std::string_view error_message(RequestError e) {
  switch (e) {
    case RequestError::UnknownTransport: return "Transport unknown";
    case RequestError::UnknownSid: return "Session ID unknown";
    case RequestError::BadHandshakeMethod: return "Bad handshake method";
    case RequestError::BadRequest: return "Bad request";
    case RequestError::Forbidden: return "Forbidden";
    case RequestError::UnsupportedProtocolVersion: return "Unsupported protocol version";
  }
  return "Bad request";
}

// Fifteen bytes are 120 bits, exactly 20 base64 characters of 6 bits, so there is no padding to
// strip. The two characters that mean something else in a URL are swapped, as the id comes back in
// the query string.
std::string random_id() {
  static thread_local std::random_device device;
  std::string bytes(15, '\0');
  for (auto& b : bytes) b = static_cast<char>(device() & 0xFF);
  std::string id = base64::encode(bytes);
  for (auto& c : id) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return id;
}

}  // namespace

Engine::Engine(EngineConfig config, net::TimerService& timers, EngineHandler& handler)
    : config_(std::move(config)), timers_(timers), handler_(handler), alive_(std::make_shared<int>(0)) {
  // Filled in once here, so open_session can call make_id without a check.
  if (!config_.make_id) config_.make_id = random_id;
}

// A polling session may stay in the map after close_all, waiting for its last poll, and others may
// hold references to any session. Clearing engine_ first makes those that live on skip their
// engine calls instead of using a dead pointer.
Engine::~Engine() {
  close_all();
  for (auto& [id, s] : sessions_) s->engine_ = nullptr;
  sessions_.clear();
}

void Engine::close_all() {
  // A copy, because a closing session calls forget, which would erase from the map while it is
  // being walked.
  auto sessions = sessions_;
  for (auto& [id, s] : sessions) s->close("server shutting down");
}

// Session::drop passes its own id_, so the caller must hold a reference to the session: this may
// release the map's, and with it the string.
void Engine::forget(const std::string& id) { sessions_.erase(id); }

std::string Engine::handshake_packet(const std::string& sid, bool upgrades) const {
  Json h = Json::object();
  h["sid"] = sid;
  h["upgrades"] = Json::array();
  // Only a session that starts on polling is offered the upgrade; one already on a WebSocket gets
  // an empty list.
  if (upgrades && config_.allow_websocket) h["upgrades"].push_back("websocket");
  h["pingInterval"] = config_.ping_interval.count();
  h["pingTimeout"] = config_.ping_timeout.count();
  h["maxPayload"] = config_.max_payload;
  return json::dump(h);
}

void Engine::answer(net::HttpExchange& exchange, net::HttpResponse response) const {
  if (config_.cors) {
    const std::string* origin = exchange.request().header("origin");
    // Browsers refuse a wildcard combined with credentials, so the request's own origin is echoed,
    // and credentials are allowed only when there was one.
    response.set_header("Access-Control-Allow-Origin", origin ? *origin : "*");
    if (origin) response.set_header("Access-Control-Allow-Credentials", "true");
  }
  exchange.respond(std::move(response));
}

void Engine::reject(net::HttpExchange& exchange, RequestError error) const {
  Json body = Json::object();
  // The enum's number goes out on the wire, so the values must not be renumbered: an unknown sid
  // gives code 1 with "Session ID unknown".
  body["code"] = static_cast<int>(error);
  body["message"] = error_message(error);
  answer(exchange, net::HttpResponse(400, "application/json", json::dump(body)));
}

std::shared_ptr<Session> Engine::open_session(net::HttpRequest request, std::shared_ptr<net::WebSocket> ws) {
  // Drawn again while the id is taken, so a custom make_id must sooner or later return an unused
  // one.
  std::string id = config_.make_id();
  while (sessions_.count(id)) id = config_.make_id();
  request.body.clear();
  // The session keeps this request for its whole life, and clear() alone may keep the body's
  // memory.
  request.body.shrink_to_fit();
  auto session =
      std::make_shared<Session>(*this, id, std::make_shared<const net::HttpRequest>(std::move(request)));
  // Entered before on_open runs: a handler that closes the session at once makes it call forget,
  // and an entry added after that would stay behind. start also comes before on_open, so the
  // handshake packet precedes anything the handler sends.
  sessions_.emplace(id, session);
  session->start(std::move(ws));
  handler_.on_open(session);
  return session;
}

namespace {

// A WebSocket that is accepted only to be closed.
class ClosingWebSocket final : public net::WebSocketHandler {
 public:
  void on_open(std::shared_ptr<net::WebSocket> socket) override { socket->close(); }
  void on_message(std::string&&, bool) override {}
  void on_close() override {}
};

}  // namespace

void Engine::handle(const std::shared_ptr<net::HttpExchange>& exchange) {
  const net::HttpRequest& req = exchange->request();
  if (config_.cors && req.method == "OPTIONS") {
    net::HttpResponse r(204, "", "");
    r.set_header("Access-Control-Allow-Methods", "GET, POST");
    if (auto* h = req.header("access-control-request-headers")) r.set_header("Access-Control-Allow-Headers", *h);
    answer(*exchange, std::move(r));
    return;
  }
  auto query = req.query();
  auto eio = net::query_param(query, "EIO");
  if (!eio || *eio != "4") return reject(*exchange, RequestError::UnsupportedProtocolVersion);
  auto transport = net::query_param(query, "transport");
  // A transport switched off in the config is answered like an unknown one. A missing parameter
  // equals neither name, so past the check below `transport` has a value.
  bool known = (transport == "polling" && config_.allow_polling) ||
               (transport == "websocket" && config_.allow_websocket);
  if (!known) return reject(*exchange, RequestError::UnknownTransport);
  auto sid = net::query_param(query, "sid");
  if (sid) {
    handle_existing(exchange, *transport, *sid);
  } else {
    handle_new(exchange, *transport);
  }
}

void Engine::handle_new(const std::shared_ptr<net::HttpExchange>& exchange, std::string_view transport) {
  const net::HttpRequest& req = exchange->request();
  if (transport == "websocket") {
    if (!req.websocket_upgrade) return reject(*exchange, RequestError::BadRequest);
    exchange->accept_websocket(std::make_shared<WebSocketTransport>(*this, alive_, req), ws_options());
    return;
  }
  if (req.websocket_upgrade) return reject(*exchange, RequestError::BadRequest);
  if (req.method != "GET") return reject(*exchange, RequestError::BadHandshakeMethod);
  // Without a socket, start leaves the handshake packet in the session's buffer, and on_poll then
  // answers this same GET with it, together with whatever on_open sent.
  auto session = open_session(req, nullptr);
  session->on_poll(exchange);
}

void Engine::handle_existing(const std::shared_ptr<net::HttpExchange>& exchange, std::string_view transport,
                             const std::string& sid) {
  auto it = sessions_.find(sid);
  if (it == sessions_.end()) return reject(*exchange, RequestError::UnknownSid);
  // Holds the session through the call, since on_poll and on_post can end in forget.
  auto session = it->second;
  const net::HttpRequest& req = exchange->request();
  if (transport == "websocket") {
    // A closed session may still be in the map for its last polls; it takes those but no upgrade.
    if (!req.websocket_upgrade || session->closed()) return reject(*exchange, RequestError::BadRequest);
    if (!session->can_upgrade()) {
      // The session is on a WebSocket already, or trying one: a second is
      // let in and closed at once, as clients expect, and the first goes on.
      exchange->accept_websocket(std::make_shared<ClosingWebSocket>(), ws_options());
      return;
    }
    exchange->accept_websocket(std::make_shared<WebSocketTransport>(*this, alive_, session), ws_options());
    return;
  }
  // ws_ is set only once an upgrade is finished, so polls and posts still get through while a
  // probe is under way.
  if (req.websocket_upgrade || session->ws_) return reject(*exchange, RequestError::BadRequest);
  if (req.method == "GET") {
    session->on_poll(exchange);
  } else if (req.method == "POST") {
    session->on_post(exchange);
  } else {
    reject(*exchange, RequestError::BadRequest);
  }
}

void Engine::shed_stalled(std::chrono::steady_clock::time_point now) {
  // has_room calls this for each send past the bound, so the walk over all sessions is limited:
  // with a stall time of 250 ms, a call within 62 ms of the last look returns at once.
  if (now - last_shed_ < config_.stall_time / 4) return;
  last_shed_ = now;
  for (const auto& [id, session] : sessions_) {
    if (!session->stalled(now, config_.stall_time)) continue;
    if (const std::size_t shed = session->shed()) handler_.on_shed(session, shed);
  }
}

// With a bound of 1 MB, has_room calls this when the total and the new weight pass 4 MB, with a
// target of 3 MB. A weight of 0.1 MB thus sheds until the total is at most 2.9 MB, and the gap up
// to 4 MB spares the next sends another sort.
void Engine::shed_largest(std::size_t weight, std::size_t target, std::chrono::steady_clock::time_point now) {
  if (now < next_largest_look_) return;
  std::vector<std::pair<std::size_t, std::shared_ptr<Session>>> holders;
  for (const auto& [id, session] : sessions_) {
    if (const std::size_t bytes = session->buffered_bytes()) holders.emplace_back(bytes, session);
  }
  std::sort(holders.begin(), holders.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::size_t shed_in_all = 0;
  for (const auto& [bytes, session] : holders) {
    // Read anew each round, as every shed lowers it and the socket writers may too.
    if (buffered_total_->load() + weight <= target) break;
    const std::size_t shed = session->shed();
    if (shed != 0) handler_.on_shed(session, shed);
    shed_in_all += shed;
  }
  // Only a fruitless look delays the next one; after one that dropped something, the next call may
  // look again at once.
  if (shed_in_all == 0) next_largest_look_ = now + config_.stall_time / 4;
}

net::WebSocketOptions Engine::ws_options() const {
  net::WebSocketOptions o;
  o.max_message = config_.max_payload;
  // Sockets count their queues into the same total as the polling buffers, so the bounds cover
  // both.
  o.queued_total = buffered_total_;
  return o;
}

}  // namespace cv::engineio
