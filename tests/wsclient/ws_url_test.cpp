/*
 * Runs a table of WebSocket addresses through parse_ws_url and checks either the parsed endpoint
 * or that a refusal comes with an error text.
 */
#include <gtest/gtest.h>

#include "wsclient/ws_url.h"

namespace cv {
namespace {

// A rejected row sets just url and ok; the remaining defaults are not read, because the loop moves
// on after checking the error.
struct UrlCase {
  const char* url;
  bool ok;
  const char* host = "";
  std::uint16_t port = 0;
  const char* target = "";
  bool tls = false;
  const char* host_header = "";
};

TEST(WsUrl, TakesAnAddressApart) {
  // Port 443 is left out of the expected host header under wss but kept under ws, where the
  // default is 80. An IPv6 host loses its brackets in host and keeps them in the header.
  const std::vector<UrlCase> cases = {
      {"wss://cloud.example/api/ws/?EIO=4&transport=websocket", true, "cloud.example", 443,
       "/api/ws/?EIO=4&transport=websocket", true, "cloud.example"},
      {"ws://127.0.0.1:9222/devtools/page/1", true, "127.0.0.1", 9222, "/devtools/page/1", false, "127.0.0.1:9222"},
      {"wss://localhost:8443/x", true, "localhost", 8443, "/x", true, "localhost:8443"},
      {"ws://host", true, "host", 80, "/", false, "host"},
      {"ws://host?q=1", true, "host", 80, "/?q=1", false, "host"},
      {"wss://host:443/", true, "host", 443, "/", true, "host"},
      {"ws://host:443/", true, "host", 443, "/", false, "host:443"},
      {"ws://[::1]:8080/p", true, "::1", 8080, "/p", false, "[::1]:8080"},
      {"wss://[::1]/p", true, "::1", 443, "/p", true, "[::1]"},
      {"http://host/", false},
      {"https://host/", false},
      {"WSS://host/", false},
      {"wss:///path", false},
      {"wss://:443/path", false},
      {"wss://host:/p", false},
      {"wss://host:0/p", false},
      {"wss://host:65536/p", false},
      {"wss://host:12ab/p", false},
      {"wss://user:pw@host/p", false},
      {"wss://host/p#frag", false},
      {"ws://[::1/p", false},
      {"ws://[::1]x/p", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    std::string error;
    auto ep = parse_ws_url(c.url, &error);
    // Must be an ASSERT: ep is dereferenced below, and a mismatch ends the whole test, so later
    // rows do not run.
    ASSERT_EQ(ep.has_value(), c.ok);
    if (!c.ok) {
      EXPECT_FALSE(error.empty());
      continue;
    }
    EXPECT_EQ(ep->host, c.host);
    EXPECT_EQ(ep->port, c.port);
    EXPECT_EQ(ep->target, c.target);
    EXPECT_EQ(ep->tls, c.tls);
    EXPECT_EQ(ep->host_header(), c.host_header);
  }
}

}  // namespace
}  // namespace cv
