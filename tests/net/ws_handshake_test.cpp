/*
 * Calls ws_handshake() on requests built in memory and checks which side of its result comes back:
 * a WsAccept with the full 101 response, or an HttpResponse that refuses the upgrade.
 */
#include <gtest/gtest.h>

#include "net/ws_handshake.h"

namespace cv::net {
namespace {

// No HTTP parser runs here, so websocket_upgrade is set by hand and the headers are the only part
// that varies.
HttpRequest upgrade(std::vector<HttpHeader> headers) {
  HttpRequest r;
  r.method = "GET";
  r.target = "/socket.io/?EIO=4&transport=websocket";
  r.headers = std::move(headers);
  r.websocket_upgrade = true;
  return r;
}

// Key and digest are the sample pair from RFC 6455, so the expected value does not depend on this
// code's own hashing.
TEST(WsHandshake, AcceptsWithTheKeyDigest) {
  auto result = ws_handshake(upgrade({{"Host", "127.0.0.1"},
                                      {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="},
                                      {"Sec-WebSocket-Version", "13"}}));
  ASSERT_TRUE(std::holds_alternative<WsAccept>(result));
  EXPECT_EQ(std::get<WsAccept>(result).response,
            "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: upgrade\r\n"
            "Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n");
}

TEST(WsHandshake, RefusesIncompleteRequests) {
  const HttpHeader host{"Host", "127.0.0.1"};
  const HttpHeader key{"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="};
  const HttpHeader version{"Sec-WebSocket-Version", "13"};
  struct Case {
    const char* name;
    std::vector<HttpHeader> headers;
    unsigned status;
  };
  // Each case drops or spoils one header. A valid key is 16 bytes in base64, which makes 24
  // characters, so 25 is one too many.
  const std::vector<Case> cases = {
      {"no host", {key, version}, 400},
      {"no key", {host, version}, 400},
      {"key too long", {host, {"Sec-WebSocket-Key", std::string(25, 'k')}, version}, 400},
      {"no version", {host, key}, 400},
      {"old version", {host, key, {"Sec-WebSocket-Version", "8"}}, 426},
  };
  for (const auto& c : cases) {
    auto result = ws_handshake(upgrade(c.headers));
    ASSERT_TRUE(std::holds_alternative<HttpResponse>(result)) << c.name;
    const auto& response = std::get<HttpResponse>(result);
    EXPECT_EQ(response.status, c.status) << c.name;
    // A 426 must also tell the client which version to use instead.
    if (c.status == 426) {
      EXPECT_EQ(*response.header("sec-websocket-version"), "13");
    }
  }
}

}  // namespace
}  // namespace cv::net
