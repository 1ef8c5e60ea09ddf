// The content routes behind the real HTTP server on 127.0.0.1: answers that
// come back from the blocking pool reach the client, HEAD drops the body.
#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <future>
#include <thread>

#include "net/http_server.h"
#include "net/router.h"
#include "net/strand.h"
#include "overlay/http/content_routes.h"
#include "overlay_fixture.h"

namespace cv {
namespace {

namespace asio = boost::asio;

// The server runs on a background thread while the test body acts as a blocking client, so each
// answer crosses a real socket before it is checked. Member order matters: strand_ is built on io_
// and server_ on strand_, and destruction runs the other way round.
class ContentServerTest : public ::testing::Test {
 protected:
  // The handler reaches router_ through this when a request arrives, so the routes can still be
  // added after server_ is constructed.
  ContentServerTest() : strand_(io_), server_(strand_, [this](std::shared_ptr<net::HttpExchange> ex) {
                          router_.handle(ex);
                        }) {
    folder_.add_encrypted("neon.html.enc", "<html><head></head><body>neon</body></html>");
    folder_.write_raw("clip.mp4", std::string(1000, 'v'));
    // Port 0 lets the system pick a free port. The bind comes before state.port is filled because
    // server_.port() must already give the number that clients will send in their Host header.
    EXPECT_TRUE(server_.bind(0));
    ContentRouteState state;
    state.assets = std::make_shared<const OverlayConfig>(folder_.config());
    state.port = server_.port();
    state.board_links = std::make_shared<overlay::board::BoardLinks>();
    state.avatar = std::make_shared<const overlay::avatar::AvatarSettings>();
    add_content_routes(router_, std::move(state));
    server_.start();
    // The thread starts last, with the routes in place, so router_ is not changed while another
    // thread reads it.
    thread_ = std::thread([this] { io_.run(); });
  }
  ~ContentServerTest() override {
    std::promise<void> stopped;
    // The wait below keeps `stopped`, captured by reference, alive until the posted call has set
    // it. io_ has to keep running until then, or the wait would not end.
    strand_.post([&] {
      server_.stop();
      stopped.set_value();
    });
    stopped.get_future().wait();
    io_.stop();
    thread_.join();
  }

  // One request on its own connection; the whole raw answer.
  std::string exchange(const std::string& method, const std::string& target, const std::string& extra = "") {
    asio::io_context client;
    asio::ip::tcp::socket socket(client);
    socket.connect({asio::ip::make_address("127.0.0.1"), server_.port()});
    std::string request = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server_.port()) +
                          "\r\nConnection: close\r\n" + extra + "\r\n";
    asio::write(socket, asio::buffer(request));
    std::string answer;
    boost::system::error_code ec;
    // The request asks for "Connection: close", so the read ends when the server closes; ec takes
    // the end-of-file that would otherwise be thrown.
    asio::read(socket, asio::dynamic_buffer(answer), ec);
    return answer;
  }

  asio::io_context io_;
  net::Strand strand_;
  net::Router router_;
  net::HttpServer server_;
  testing::OverlayFolder folder_;
  std::thread thread_;
};

TEST_F(ContentServerTest, PagesAndRangesOverTheWire) {
  std::string page = exchange("GET", "/overlay/render/neon?t=secret-token");
  EXPECT_EQ(page.rfind("HTTP/1.1 200", 0), 0u) << page;
  EXPECT_NE(page.find("window.__OVERLAY_PARAMS__"), std::string::npos);
  EXPECT_NE(page.find("<body>neon</body>"), std::string::npos);

  std::string range = exchange("GET", "/api/overlays/clip.mp4", "Range: bytes=900-\r\n");
  EXPECT_EQ(range.rfind("HTTP/1.1 206", 0), 0u) << range;
  EXPECT_NE(range.find("content-range: bytes 900-999/1000"), std::string::npos) << range;
  // An open range from 900 in a 1000-byte file leaves 1000 - 900 = 100 bytes.
  EXPECT_NE(range.find("\r\n\r\n" + std::string(100, 'v')), std::string::npos);

  std::string head = exchange("HEAD", "/overlays/clip.mp4");
  EXPECT_EQ(head.rfind("HTTP/1.1 200", 0), 0u) << head;
  EXPECT_NE(head.find("Content-Length: 1000"), std::string::npos) << head;
  EXPECT_EQ(head.substr(head.find("\r\n\r\n") + 4), "");

  EXPECT_EQ(exchange("POST", "/overlays/clip.mp4").rfind("HTTP/1.1 405", 0), 0u);
  std::string refused = exchange("GET", "/api/avatar?src=http://p1.tiktokcdn.com/a.png");
  EXPECT_NE(refused.find("{\"error\":\"host not allowed\"}"), std::string::npos) << refused;
}

}  // namespace
}  // namespace cv
