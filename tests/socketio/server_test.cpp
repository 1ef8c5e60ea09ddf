// The socket.io server driven in-process over long polling, with a fake
// clock: rooms and broadcasts, the bounded outbound buffer, connect
// middleware, acknowledgements, time-outs and disconnect reasons.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/json_reader.h"
#include "fake_transport.h"
#include "socketio/socketio/server.h"

namespace cv::sio {
namespace {

using testing::FakeTimers;
using Peer = testing::PollingPeer<Server>;

class ServerTest : public ::testing::Test {
 protected:
  ServerTest() : server_(config(), timers_) {
    server_.of("/").on_connect([this](const std::shared_ptr<Socket>& s) {
      std::string name = s->handshake().auth.value("name", "");
      sockets_[name] = s;
      s->on_disconnect([this, name](Socket&, std::string_view reason) { reasons_[name] = std::string(reason); });
    });
  }

  static ServerConfig config() {
    ServerConfig c;
    c.engine.ping_interval = std::chrono::milliseconds(1000);
    c.engine.ping_timeout = std::chrono::milliseconds(500);
    c.engine.max_buffer = 4;
    c.connect_timeout = std::chrono::milliseconds(2000);
    int n = 0;
    c.engine.make_id = [n]() mutable { return "id" + std::to_string(n++); };
    return c;
  }

  // A peer connected to "/" as `name`, with its buffer drained.
  std::unique_ptr<Peer> join(const std::string& name) {
    auto peer = std::make_unique<Peer>(server_);
    EXPECT_EQ(peer->post("40{\"name\":\"" + name + "\"}"), 200u);
    EXPECT_EQ(peer->poll_now().substr(0, 9), "40{\"sid\":");
    return peer;
  }

  Namespace& root() { return server_.of("/"); }

  // Declared before the server: its destructor still reports disconnects.
  FakeTimers timers_;
  std::map<std::string, std::shared_ptr<Socket>> sockets_;
  std::map<std::string, std::string> reasons_;
  Server server_;
};

TEST_F(ServerTest, BroadcastsReachExactlyTheirTargets) {
  std::map<std::string, std::unique_ptr<Peer>> peers;
  for (const char* name : {"a", "b", "c", "d"}) peers[name] = join(name);
  sockets_["a"]->join("r1");
  sockets_["b"]->join("r1");
  sockets_["b"]->join("r2");
  sockets_["c"]->join("r2");
  EXPECT_EQ(root().room_size("r1"), 2u);
  EXPECT_EQ(sockets_["b"]->rooms(), (std::vector<std::string>{"r1", "r2"}));

  struct Case {
    const char* name;
    std::function<Broadcast()> target;
    std::string expected;  // the peers that get it
  };
  const std::vector<Case> cases = {
      {"one room", [&] { return root().to("r1"); }, "ab"},
      {"two rooms, each socket once", [&] { return root().to("r1").to("r2"); }, "abc"},
      {"a room except the sender", [&] { return root().to("r1").except_socket(sockets_["a"]->id()); }, "b"},
      {"everyone", [&] { return root().all(); }, "abcd"},
      {"everyone except a room", [&] { return root().except("r1"); }, "cd"},
      {"a room except another", [&] { return root().to("r2").except("r1"); }, "c"},
      {"an empty room", [&] { return root().to("nobody"); }, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.target().emit("news", Json::array({c.name})), c.expected.size()) << c.name;
    std::string got;
    for (auto& [name, peer] : peers) {
      std::string body = peer->poll_now();
      if (body == "42[\"news\",\"" + std::string(c.name) + "\"]") {
        got += name;
      } else {
        EXPECT_EQ(body, "<pending>") << c.name << " " << name;
      }
    }
    EXPECT_EQ(got, c.expected) << c.name;
  }
}

// Repeated broadcasts to one room reuse its resolved member list: every
// change of membership between them must still count.
TEST_F(ServerTest, RepeatedRoomBroadcastsFollowMembership) {
  std::map<std::string, std::unique_ptr<Peer>> peers;
  for (const char* name : {"a", "b", "c"}) peers[name] = join(name);
  auto receivers = [&](const std::string& text) {
    EXPECT_EQ(root().to("r").emit("news", Json::array({text})), root().room_size("r")) << text;
    std::string got;
    for (auto& [name, peer] : peers) {
      if (peer->poll_now() == "42[\"news\",\"" + text + "\"]") got += name;
    }
    return got;
  };
  sockets_["a"]->join("r");
  sockets_["b"]->join("r");
  EXPECT_EQ(receivers("1"), "ab");
  EXPECT_EQ(receivers("2"), "ab");
  sockets_["c"]->join("r");
  EXPECT_EQ(receivers("3"), "abc");
  sockets_["a"]->leave("r");
  EXPECT_EQ(receivers("4"), "bc");

  // A socket that leaves the namespace is neither sent to nor kept alive.
  std::weak_ptr<Socket> gone = sockets_["b"];
  peers["b"]->post("41");
  sockets_.erase("b");
  EXPECT_EQ(receivers("5"), "c");
  EXPECT_TRUE(gone.expired());

  peers["d"] = join("d");
  sockets_["d"]->join("r");
  EXPECT_EQ(receivers("6"), "cd");
}

// Broadcasts to everyone, and to everyone outside a room, reuse their
// resolved lists too: a socket that joins or leaves the room, connects or
// leaves the namespace must still count.
TEST_F(ServerTest, RepeatedBroadcastsOutsideARoomFollowMembership) {
  std::map<std::string, std::unique_ptr<Peer>> peers;
  for (const char* name : {"a", "b", "c"}) peers[name] = join(name);
  auto receivers = [&](Broadcast target, const std::string& text) {
    const std::size_t took = target.emit("news", Json::array({text}));
    std::string got;
    for (auto& [name, peer] : peers) {
      if (peer->poll_now() == "42[\"news\",\"" + text + "\"]") got += name;
    }
    EXPECT_EQ(took, got.size()) << text;
    return got;
  };
  auto outside = [&](const std::string& text) { return receivers(root().except("held"), text); };
  auto everyone = [&](const std::string& text) { return receivers(root().all(), text); };
  sockets_["a"]->join("held");
  EXPECT_EQ(outside("1"), "bc");
  EXPECT_EQ(everyone("2"), "abc");
  EXPECT_EQ(outside("3"), "bc");
  sockets_["b"]->join("held");
  EXPECT_EQ(outside("4"), "c");
  sockets_["a"]->leave("held");
  EXPECT_EQ(outside("5"), "ac");

  std::weak_ptr<Socket> gone = sockets_["c"];
  peers["c"]->post("41");
  sockets_.erase("c");
  EXPECT_EQ(outside("6"), "a");
  EXPECT_EQ(everyone("7"), "ab");
  EXPECT_TRUE(gone.expired());

  peers["d"] = join("d");
  EXPECT_EQ(outside("8"), "ad");
  EXPECT_EQ(everyone("9"), "abd");
}

// A payload written before goes to the same sockets, in the same bytes,
// as the value it was written from.
TEST_F(ServerTest, WrittenPayloadsGoOutAsTheirValues) {
  std::map<std::string, std::unique_ptr<Peer>> peers;
  for (const char* name : {"a", "b", "c"}) peers[name] = join(name);
  sockets_["a"]->join("r");
  sockets_["c"]->join("r");
  const std::string written = R"({"presetToken":"t","rows":{"1":{"coins":5,"name":"\u0001é"}},"ratio":0.5})";
  EXPECT_EQ(root().to("r").emit_written("overlay:state", written), 2u);
  std::map<std::string, std::string> got;
  for (auto& [name, peer] : peers) got[name] = peer->poll_now();
  EXPECT_EQ(root().to("r").emit("overlay:state", Json::array({*json::parse(written)})), 2u);
  for (auto& [name, peer] : peers) EXPECT_EQ(peer->poll_now(), got[name]) << name;
  EXPECT_EQ(got["a"], "42[\"overlay:state\"," + written + "]");
  EXPECT_EQ(got["b"], "<pending>");
}

TEST_F(ServerTest, RoomsJoinAndLeaveAsGroups) {
  auto a = join("a");
  auto b = join("b");
  auto c = join("c");
  sockets_["a"]->join("red");
  sockets_["b"]->join("red");
  root().to("red").join("blue");
  EXPECT_EQ(root().room_size("blue"), 2u);
  root().to("blue").leave("red");
  EXPECT_EQ(root().room_size("red"), 0u);
  EXPECT_EQ(root().room_size("blue"), 2u);
  sockets_["a"]->leave("blue");
  EXPECT_EQ(root().room_size("blue"), 1u);
  b->post("41");  // leaving the namespace leaves every room
  EXPECT_EQ(root().room_size("blue"), 0u);
  EXPECT_EQ(root().size(), 2u);
}

TEST_F(ServerTest, FullBufferDropsInsteadOfWaiting) {
  auto a = join("a");
  auto& s = *sockets_["a"];
  EXPECT_TRUE(s.emit("n", Json::array({1})));
  EXPECT_TRUE(s.emit("n", Json::array({2})));
  EXPECT_TRUE(s.emit("n", Json::array({3})));
  // One slot left: a binary event needs two (the packet and its attachment).
  EXPECT_FALSE(s.emit("n", Json::array({binary_value("x")})));
  EXPECT_TRUE(s.emit("n", Json::array({4})));
  EXPECT_FALSE(s.emit("n", Json::array({5})));
  EXPECT_EQ(root().emit("n", Json::array({6})), 0u);
  EXPECT_EQ(a->poll_now(), "42[\"n\",1]\x1e" "42[\"n\",2]\x1e" "42[\"n\",3]\x1e" "42[\"n\",4]");
  EXPECT_TRUE(s.emit("n", Json::array({7})));
}

// A message's place in a buffer weighs its payload and kQueuedFrameCost;
// `weight` bytes in all for a "42[\"n\",\"...\"]" packet.
std::string packet_weighing(std::size_t weight) {
  const std::size_t text = weight - net::kQueuedFrameCost - std::string("42[\"n\",\"\"]").size();
  return std::string(text, 'x');
}

// A server of its own with the given bounds, its peers over long polling
// by name, and what it reports of them.
struct BoundedServer {
  explicit BoundedServer(const ServerConfig& c) : server(c, timers) {
    server.of("/").on_connect([this](const std::shared_ptr<Socket>& s) {
      std::string name = s->handshake().auth.value("name", "");
      sockets[name] = s;
      s->on_disconnect([this, name](Socket&, std::string_view reason) { reasons[name] = std::string(reason); });
    });
    server.on_packets_shed([this](const Socket& s, std::size_t packets) { shed[s.handshake().auth.value("name", "")] += packets; });
  }
  ~BoundedServer() { sockets.clear(); }

  Peer& join(const std::string& name) {
    auto& peer = peers[name] = std::make_unique<Peer>(server);
    EXPECT_EQ(peer->post("40{\"name\":\"" + name + "\"}"), 200u);
    EXPECT_EQ(peer->poll_now().substr(0, 9), "40{\"sid\":");
    return *peer;
  }
  // An event that weighs `weight` in a buffer.
  bool emit(const std::string& to, std::size_t weight, engineio::Delivery delivery = engineio::Delivery::Droppable) {
    return sockets[to]->emit("n", Json::array({packet_weighing(weight)}), delivery);
  }

  FakeTimers timers;
  std::map<std::string, std::shared_ptr<Socket>> sockets;
  std::map<std::string, std::string> reasons;
  std::map<std::string, std::size_t> shed;
  Server server;
  std::map<std::string, std::unique_ptr<Peer>> peers;
};

// Past its byte bound a buffer refuses what the page may miss and closes
// the page for what it must not, so that it comes back for the state as it
// stands; an empty buffer takes one message whatever it weighs.
TEST_F(ServerTest, ByteBoundRefusesWhatMayBeMissedAndClosesForWhatMayNot) {
  using engineio::Delivery;
  ServerConfig c = config();
  c.engine.max_buffer_bytes = 1000;
  BoundedServer s(c);

  Peer& a = s.join("a");
  EXPECT_TRUE(s.emit("a", 1500, Delivery::Must)) << "an empty buffer takes anything";
  EXPECT_FALSE(s.emit("a", 500, Delivery::Optional)) << "past the bound";
  EXPECT_TRUE(s.sockets["a"]->connected());
  EXPECT_EQ(a.poll_now().size(), 1500 - net::kQueuedFrameCost);

  EXPECT_TRUE(s.emit("a", 500, Delivery::Optional));
  EXPECT_TRUE(s.emit("a", 500, Delivery::Must)) << "1000 bytes fit";
  EXPECT_FALSE(s.sockets["a"]->emit("n", Json::array({1}), Delivery::Must));
  EXPECT_FALSE(s.sockets["a"]->connected());
  EXPECT_EQ(s.reasons["a"], "send buffer full");
  EXPECT_EQ(a.poll_now(), "<400>") << "what waited went with the session";

  // The count bound holds only for what may be missed.
  s.join("b");
  for (int i = 0; i < 6; ++i) EXPECT_TRUE(s.sockets["b"]->emit("n", Json::array({i}), Delivery::Must)) << i;
  EXPECT_FALSE(s.sockets["b"]->emit("n", Json::array({6})));
  EXPECT_TRUE(s.sockets["b"]->connected());
}

ServerConfig stall_config(ServerConfig c) {
  c.engine.max_buffer = 100;
  c.engine.max_buffer_bytes = 10'000;
  c.engine.max_buffered_total = 2000;  // readers up to 8000
  c.engine.stall_time = std::chrono::milliseconds(1000);
  return c;
}

// A session whose peer has read nothing for the stall time takes nothing
// more it may miss; past the bound of every buffer together, what waits for
// it that may go again goes (and is told). The others take on up to four
// times the bound, an empty buffer whatever the total.
TEST_F(ServerTest, StalledSessionsGiveWayFirst) {
  using engineio::Delivery;
  BoundedServer s(stall_config(config()));
  for (const char* name : {"stopped", "reader", "quiet"}) s.join(name);

  // The stopped peer reads nothing from now on.
  EXPECT_TRUE(s.emit("stopped", 1000));
  EXPECT_TRUE(s.emit("stopped", 500, Delivery::Optional));
  s.timers.advance(999);
  EXPECT_TRUE(s.emit("stopped", 100)) << "not stalled yet";
  s.timers.advance(1);
  EXPECT_FALSE(s.emit("stopped", 100)) << "stalled, though within the bound";
  // With the pings queued at 1000 ms, 1995 in all.
  EXPECT_TRUE(s.emit("reader", 100));
  EXPECT_TRUE(s.emit("reader", 100));
  EXPECT_TRUE(s.shed.empty()) << "within the bound, what waits stays";

  // Past the bound, what the stalled session may miss goes.
  EXPECT_TRUE(s.emit("reader", 300));
  EXPECT_EQ(s.shed, (std::map<std::string, std::size_t>{{"stopped", 2}}));
  EXPECT_TRUE(s.emit("stopped", 100, Delivery::Must));
  EXPECT_TRUE(s.emit("reader", 5000)) << "on up to four times the bound";
  for (auto& [name, socket] : s.sockets) EXPECT_TRUE(socket->connected()) << name;

  // The stopped peer reads again: what it was sent and kept, in order (the
  // ping aside).
  std::vector<std::size_t> sizes;
  std::stringstream got(s.peers["stopped"]->poll_now());
  for (std::string message; std::getline(got, message, '\x1e');) {
    if (message != "2") sizes.push_back(message.size());
  }
  EXPECT_EQ(sizes, (std::vector<std::size_t>{500 - net::kQueuedFrameCost, 100 - net::kQueuedFrameCost}));
}

// Past four times the bound, the sessions that hold the most give way: what
// waits in them and may go again goes, the largest first, until the total
// is back within three times the bound. What may not go holds, and then
// what may be missed is refused; what must not be missed still goes to a
// session that reads.
TEST_F(ServerTest, PastFourTimesTheBoundThoseHoldingTheMostGiveWay) {
  using engineio::Delivery;
  BoundedServer s(stall_config(config()));
  for (const char* name : {"big", "firm", "small"}) s.join(name);
  struct Step {
    const char* to;
    std::size_t weight;
    Delivery delivery;
    bool taken;
    std::map<std::string, std::size_t> shed;  // in all, so far
  };
  const Step steps[] = {
      {"big", 3000, Delivery::Droppable, true, {}},
      {"big", 3000, Delivery::Droppable, true, {}},
      {"firm", 1500, Delivery::Optional, true, {}},
      {"small", 100, Delivery::Droppable, true, {}},
      // 8200: big gives way, and 2200 is within three times the bound.
      {"small", 600, Delivery::Droppable, true, {{"big", 2}}},
      {"firm", 4000, Delivery::Optional, true, {{"big", 2}}},
      // 8200: firm holds the most, none of it may go; small gives way.
      {"firm", 2000, Delivery::Optional, true, {{"big", 2}, {"small", 2}}},
      // Empty buffers take what may not go, 9500 in all.
      {"small", 1000, Delivery::Optional, true, {{"big", 2}, {"small", 2}}},
      {"big", 1000, Delivery::Optional, true, {{"big", 2}, {"small", 2}}},
      {"firm", 1000, Delivery::Droppable, false, {{"big", 2}, {"small", 2}}},
      {"firm", 1000, Delivery::Must, true, {{"big", 2}, {"small", 2}}},
  };
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    const Step& step = steps[i];
    EXPECT_EQ(s.emit(step.to, step.weight, step.delivery), step.taken) << "step " << i;
    EXPECT_EQ(s.shed, step.shed) << "step " << i;
  }
  for (auto& [name, socket] : s.sockets) EXPECT_TRUE(socket->connected()) << name;
  EXPECT_EQ(s.peers["big"]->poll_now().size(), 1000 - net::kQueuedFrameCost) << "what it kept";
}

// Past what the readers may take together, with nothing there that may go,
// a session that reads nothing is closed rather than sent what it must not
// miss: its peer comes back for the state as it stands, and what waited for
// it goes.
TEST_F(ServerTest, PastWhatReadersMayTakeAStalledSessionIsClosedForWhatItMustGet) {
  using engineio::Delivery;
  BoundedServer s(stall_config(config()));
  for (const char* name : {"stopped", "reader"}) s.join(name);
  EXPECT_TRUE(s.emit("stopped", 1000, Delivery::Must));
  s.timers.advance(1000);
  EXPECT_TRUE(s.emit("reader", 6000, Delivery::Optional));
  EXPECT_TRUE(s.emit("stopped", 100, Delivery::Must)) << "within four times the bound";
  EXPECT_TRUE(s.emit("reader", 700, Delivery::Optional));
  EXPECT_TRUE(s.sockets["stopped"]->connected());
  EXPECT_FALSE(s.emit("stopped", 100, Delivery::Must));
  EXPECT_FALSE(s.sockets["stopped"]->connected());
  EXPECT_EQ(s.reasons["stopped"], "send buffer full");
  EXPECT_TRUE(s.emit("reader", 1000, Delivery::Optional)) << "the closed session's bytes are gone from the total";
}

// What must not be missed goes to a session that reads past what the
// readers may take together, but not without end: past eight times the
// bound, a session with something waiting is closed for it too, so many
// slow readers do not add up their own bounds.
TEST_F(ServerTest, PastEightTimesTheBoundEvenAReaderIsClosedForWhatItMustGet) {
  using engineio::Delivery;
  BoundedServer s(stall_config(config()));  // eight times the bound: 16000
  for (const char* name : {"first", "second", "third"}) s.join(name);
  EXPECT_TRUE(s.emit("first", 9000, Delivery::Must));
  EXPECT_TRUE(s.emit("second", 1000, Delivery::Must));
  EXPECT_TRUE(s.emit("second", 6000, Delivery::Must)) << "16000 in all";
  EXPECT_FALSE(s.emit("second", 100, Delivery::Must));
  EXPECT_FALSE(s.sockets["second"]->connected());
  EXPECT_EQ(s.reasons["second"], "send buffer full");
  EXPECT_TRUE(s.emit("third", 6000, Delivery::Must)) << "the closed session's bytes are gone: 15000 in all";
  EXPECT_TRUE(s.emit("first", 100, Delivery::Must));
  EXPECT_TRUE(s.sockets["first"]->connected());
}

// A broadcast that may be missed tells who missed it, among the sockets
// still connected.
TEST_F(ServerTest, ABroadcastTellsWhoMissedIt) {
  auto a = join("a");
  auto b = join("b");
  auto c = join("c");
  for (int i = 0; i < 4; ++i) sockets_["b"]->emit("n", Json::array({i}));
  std::vector<std::string> missed;
  const auto broadcast = [&] {
    return root().all().except_socket(sockets_["c"]->id()).on_missed([&](const Socket& s) { missed.push_back(s.id()); }).emit(
        "r", Json::array({1}));
  };
  EXPECT_EQ(broadcast(), 1u);
  EXPECT_EQ(missed, std::vector<std::string>{sockets_["b"]->id()});
  EXPECT_EQ(a->poll_now(), "42[\"r\",1]");
}

TEST_F(ServerTest, MiddlewareSeesHeadersAndAuthAndCanRefuse) {
  Json seen;
  root().use([&](const Handshake& h) -> std::optional<ConnectError> {
    const std::string* host = h.header("host");
    seen = Json::array({host ? *host : "", h.auth});
    if (h.auth.value("token", "") != "good") return ConnectError{"unauthorized", Json::object({{"why", "token"}})};
    return std::nullopt;
  });
  Peer refused(server_, {{"Host", "127.0.0.1:4137"}});
  refused.post("40{\"token\":\"bad\"}");
  EXPECT_EQ(refused.poll_now(), "44{\"message\":\"unauthorized\",\"data\":{\"why\":\"token\"}}");
  EXPECT_EQ(seen, Json::array({"127.0.0.1:4137", Json::object({{"token", "bad"}})}));
  EXPECT_TRUE(sockets_.empty());

  Peer admitted(server_, {{"host", "127.0.0.1:4137"}});
  admitted.post("40{\"token\":\"good\",\"name\":\"ok\"}");
  EXPECT_EQ(admitted.poll_now().substr(0, 9), "40{\"sid\":");
  EXPECT_EQ(sockets_.count("ok"), 1u);
}

TEST_F(ServerTest, AcknowledgementsFromTheClientArriveOrTimeOut) {
  auto a = join("a");
  auto& s = *sockets_["a"];
  std::vector<std::optional<Json>> answers;
  auto record = [&](std::optional<Json> args) { answers.push_back(std::move(args)); };
  ASSERT_TRUE(s.emit_with_ack("q", Json::array({1}), std::chrono::milliseconds(300), record));
  ASSERT_TRUE(s.emit_with_ack("q", Json::array({2}), std::chrono::milliseconds(300), record));
  EXPECT_EQ(a->poll_now(), "420[\"q\",1]\x1e" "421[\"q\",2]");
  a->post("430[\"yes\"]");
  a->post("430[\"again\"]");  // a second answer to the same request is ignored
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0], Json::array({"yes"}));
  timers_.advance(300);
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_FALSE(answers[1].has_value());

  ASSERT_TRUE(s.emit_with_ack("q", Json::array(), std::chrono::milliseconds(300), record));
  a->post("41");
  ASSERT_EQ(answers.size(), 3u);  // the socket left: nobody waits forever
  EXPECT_FALSE(answers[2].has_value());
}

TEST_F(ServerTest, ConnectTimeOutClosesOnlyConnectionsWithoutANamespace) {
  auto joined = join("a");
  Peer idle(server_);
  EXPECT_EQ(server_.connection_count(), 2u);
  timers_.advance(1000);  // both answer their ping, so only the connect time-out is left
  for (auto* peer : {joined.get(), &idle}) {
    EXPECT_EQ(peer->poll_now(), "2");
    peer->post("3");
  }
  timers_.advance(1000);
  EXPECT_EQ(server_.connection_count(), 1u);
  EXPECT_EQ(idle.poll_now(), "1");
  EXPECT_EQ(idle.poll_now(), "<400>");
}

TEST_F(ServerTest, DisconnectReasonsFollowWhoEndedIt) {
  auto a = join("a");
  auto b = join("b");
  auto c = join("c");
  auto d = join("d");
  a->post("41");
  sockets_["b"]->disconnect();
  EXPECT_EQ(b->poll_now(), "41");
  c->post("1");
  // d never answers the ping
  timers_.advance(1000);
  EXPECT_EQ(d->poll_now(), "2");
  timers_.advance(500);
  EXPECT_EQ(reasons_["a"], "client namespace disconnect");
  EXPECT_EQ(reasons_["b"], "server namespace disconnect");
  EXPECT_EQ(reasons_["c"], "transport close");
  EXPECT_EQ(reasons_["d"], "ping timeout");
  EXPECT_EQ(root().size(), 0u);
}

// What was queued before the goodbye goes out first, and the close of the
// connection on a poll of its own after it: a socket.io client that reads the
// close in the same payload acts on it first, reporting a lost transport and
// dropping what came with it.
TEST_F(ServerTest, CloseDeliversWhatWasQueuedBeforeTheGoodbyeThenTheCloseAlone) {
  const std::string bye = "42[\"server:bye\",{\"reason\":\"stop\"}]";
  auto idle = join("idle");
  auto waiting = join("waiting");
  EXPECT_EQ(waiting->poll_now(), "<pending>");
  root().emit("server:bye", Json::array({Json::object({{"reason", "stop"}})}));
  server_.close();

  struct Case {
    const char* name;
    Peer& peer;
    std::vector<std::string> polls;  // what each poll from now on gets
  };
  const std::vector<Case> cases = {
      {"idle", *idle, {bye + "\x1e" "41", "1", "<400>"}},
      {"waiting", *waiting, {bye, "41", "1", "<400>"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> got;
    for (std::size_t i = 0; i < c.polls.size(); ++i) got.push_back(c.peer.poll_now());
    EXPECT_EQ(got, c.polls) << c.name;
    EXPECT_EQ(reasons_[c.name], "server namespace disconnect") << c.name;
  }
}

// A page whose reads are held may have its pong among what is left unread,
// so the wait for it counts only the time the page's reads were let go; a
// page that is never held is closed at its time-out as ever. The ping goes
// 1000 ms after the connect and its time-out is 500 ms; a hold is looked at
// every 100 ms, so it ends at the first look after it is lifted.
TEST_F(ServerTest, APongsTimeOutCountsOnlyTheTimeThePagesReadsWereLetGo) {
  struct Hold {
    long from;     // ms after the connect
    long lifted;   // the look at which it ends
  };
  struct Case {
    const char* name;
    std::vector<Hold> holds;
    long closed_at;  // ms after the connect
  };
  const Case cases[] = {
      {"never held", {}, 1500},
      {"held from before the ping until long after its time-out", {{900, 3000}}, 3500},
      {"held within the time-out: 200 ms ran before", {{1200, 2200}}, 2500},
      {"held twice: 100 and 200 ms ran before", {{1100, 1300}, {1500, 1800}}, 2000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeTimers timers;
    bool timed_out = false;
    std::shared_ptr<Socket> socket;
    Server server(config(), timers);
    server.of("/").on_connect([&](const std::shared_ptr<Socket>& s) {
      socket = s;
      s->on_disconnect([&](Socket&, std::string_view reason) { timed_out = reason == "ping timeout"; });
    });
    auto page = std::make_shared<testing::WebSocketExchange>("/socket.io/?EIO=4&transport=websocket");
    server.handle(page);
    page->handler->on_message("40{}", false);
    ASSERT_TRUE(socket);
    long now = 0;
    const auto until = [&](long at) {
      timers.advance(at - now);
      now = at;
    };
    for (const Hold& hold : c.holds) {
      until(hold.from);
      auto held = std::make_shared<bool>(true);
      socket->hold_reads_while([held] { return *held; }, std::chrono::milliseconds(100));
      EXPECT_TRUE(page->socket->held);
      until(hold.lifted - 50);
      *held = false;
      until(hold.lifted);
      EXPECT_FALSE(page->socket->held);
    }
    until(c.closed_at - 1);
    EXPECT_FALSE(timed_out) << "closed before " << c.closed_at;
    until(c.closed_at);
    EXPECT_TRUE(timed_out) << "still open at " << c.closed_at;
    socket.reset();
  }
}

// The pong that comes while the page's reads are let go ends the wait as
// ever, however long they were held before it.
TEST_F(ServerTest, APongAfterAHoldKeepsThePage) {
  FakeTimers timers;
  std::string reason;
  std::shared_ptr<Socket> socket;
  Server server(config(), timers);
  server.of("/").on_connect([&](const std::shared_ptr<Socket>& s) {
    socket = s;
    s->on_disconnect([&](Socket&, std::string_view why) { reason = why; });
  });
  auto page = std::make_shared<testing::WebSocketExchange>("/socket.io/?EIO=4&transport=websocket");
  server.handle(page);
  page->handler->on_message("40{}", false);
  ASSERT_TRUE(socket);
  bool held = true;
  timers.advance(1000);  // the ping
  socket->hold_reads_while([&] { return held; }, std::chrono::milliseconds(100));
  timers.advance(5000);
  held = false;
  timers.advance(100);
  page->handler->on_message("3", false);
  timers.advance(1400);  // the next ping, and most of its time-out
  EXPECT_EQ(reason, "");
  page->handler->on_message("3", false);
  timers.advance(5000);
  EXPECT_EQ(reason, "ping timeout");  // the ping after that got no answer
  socket.reset();
}

}  // namespace
}  // namespace cv::sio
