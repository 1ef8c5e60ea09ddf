/*
 * Checks how a port is read from a host or URL text, how a request header is read, and how both
 * serve to admit or refuse an overlay socket. The decision takes the request, the client's auth
 * payload and a config with the expected token and own port. A bad token is refused as
 * unauthorized before any port counts; after that a Host, Origin or auth.origin that does not fit
 * the own port is refused as proxied, with a reason. The last test covers the authorizing call,
 * which also reports proxied refusals on the host channel.
 */
#include "overlay/game_host/connect/socket_admission.h"

#include <gtest/gtest.h>

#include "overlay/http/url_port.h"

namespace cv {
namespace {

// Text without "://" is read as a host with an optional port, so "localhost:4140" gives 4140 and
// is not taken for a scheme. A missing port falls back to the scheme's default, 80 when there is
// no scheme, and to nothing for a scheme without one, such as app. Colons in user info or inside
// IPv6 brackets do not start a port, and 70000 is refused because it does not fit 16 bits.
TEST(UrlPort, ReadsExplicitAndDefaultPorts) {
  struct Case {
    const char* text;
    std::optional<std::uint16_t> port;
  };
  const Case cases[] = {
      {"127.0.0.1:4137", 4137},
      {"  127.0.0.1:4137\t", 4137},
      {"127.0.0.1", 80},
      {"localhost:4140", 4140},
      {"http://127.0.0.1:4138", 4138},
      {"http://127.0.0.1", 80},
      {"HTTP://127.0.0.1", 80},
      {"https://127.0.0.1", 443},
      {"wss://x", 443},
      {"ws://x", 80},
      {"ftp://x", 21},
      {"https://127.0.0.1:443", 443},
      {"http://user:pw@127.0.0.1:4139/path?q#f", 4139},
      {"[::1]:4137", 4137},
      {"http://[::1]", 80},
      {"app://corvantis", std::nullopt},
      {"app://corvantis:4137", 4137},
      {"file:///x", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"127.0.0.1:70000", std::nullopt},
      {"127.0.0.1:41a7", std::nullopt},
      {"127.0.0.1:", 80},
      {"http://:4137", std::nullopt},
      {"bad host:4137", std::nullopt},
      {"1bad://x:4137", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(url_port(c.text), c.port) << '"' << c.text << '"';
}

// Names match whatever their case. A header that is present but holds other bytes gives an empty
// text, while an absent one gives nullopt; callers need the difference, as the admission reasons
// tell "no Host header" from "Host unparseable". A tab inside the value is kept.
TEST(HeaderText, NonVisibleBytesReadAsEmpty) {
  net::HttpRequest req;
  req.headers = {{"Host", "127.0.0.1:4137"}, {"Origin", "http://h\xC3\xA9:1"}, {"X-Tab", "a\tb"}};
  EXPECT_EQ(header_text(req, "host"), "127.0.0.1:4137");
  EXPECT_EQ(header_text(req, "origin"), "");
  EXPECT_EQ(header_text(req, "x-tab"), "a\tb");
  EXPECT_EQ(header_text(req, "referer"), std::nullopt);
}

struct AdmissionCase {
  const char* name;
  std::vector<net::HttpHeader> headers;
  Json auth;
  const char* refusal;      // nullptr: admitted
  const char* reason = "";  // the proxied reason
};

// A null argument leaves its key out, while an empty string still sets it, so a missing token and
// an empty token are separate inputs.
Json auth_with(const char* token, const char* origin = nullptr) {
  Json a = Json::object();
  if (token) a["desktopToken"] = token;
  if (origin) a["origin"] = origin;
  return a;
}

// With token and host both wrong the answer is "unauthorized", so a client without the token
// learns nothing about ports. The Origin "null" has no scheme and reads as a host name on port 80.
// The app's own origin has no port and is accepted in the Origin header but not in auth.origin,
// and an auth.origin that is not a string counts as absent.
TEST(SocketAdmission, Decisions) {
  const AdmissionCase cases[] = {
      {"no auth payload", {{"Host", "127.0.0.1:4137"}}, Json::object(), "unauthorized"},
      {"auth not an object", {{"Host", "127.0.0.1:4137"}}, Json("secret"), "unauthorized"},
      {"token a number", {{"Host", "127.0.0.1:4137"}}, Json{{"desktopToken", 5}}, "unauthorized"},
      {"token empty", {{"Host", "127.0.0.1:4137"}}, auth_with(""), "unauthorized"},
      {"token wrong", {{"Host", "127.0.0.1:4137"}}, auth_with("secreT"), "unauthorized"},
      {"token prefix", {{"Host", "127.0.0.1:4137"}}, auth_with("secre"), "unauthorized"},
      {"token and host wrong", {{"Host", "127.0.0.1"}}, auth_with("nope"), "unauthorized"},
      {"admitted", {{"Host", "127.0.0.1:4137"}}, auth_with("secret"), nullptr},
      {"host with white space", {{"Host", " 127.0.0.1:4137 "}}, auth_with("secret"), nullptr},
      {"no host", {}, auth_with("secret"), "proxied", "no Host header"},
      {"host without port", {{"Host", "127.0.0.1"}}, auth_with("secret"), "proxied", "Host names port 80"},
      {"host other port", {{"Host", "127.0.0.1:8080"}}, auth_with("secret"), "proxied", "Host names port 8080"},
      {"host not ascii", {{"Host", "127.0.0.1:4137\x80"}}, auth_with("secret"), "proxied", "Host unparseable: "},
      {"host with scheme", {{"Host", "https://127.0.0.1"}}, auth_with("secret"), "proxied", "Host names port 443"},
      {"host with scheme and port", {{"Host", "ws://127.0.0.1:4137"}}, auth_with("secret"), nullptr},
      {"origin other port",
       {{"Host", "127.0.0.1:4137"}, {"Origin", "http://127.0.0.1:3000"}},
       auth_with("secret"), "proxied", "Origin names port 3000"},
      {"origin own port", {{"Host", "127.0.0.1:4137"}, {"Origin", "http://127.0.0.1:4137"}}, auth_with("secret"),
       nullptr},
      {"origin unparseable", {{"Host", "127.0.0.1:4137"}, {"Origin", "null"}}, auth_with("secret"), "proxied",
       "Origin names port 80"},
      {"origin of the app", {{"Host", "127.0.0.1:4137"}, {"Origin", "app://corvantis"}}, auth_with("secret"),
       nullptr},
      {"origin of the app, auth origin too",
       {{"Host", "127.0.0.1:4137"}, {"Origin", "app://corvantis"}},
       auth_with("secret", "app://corvantis"), "proxied", "auth.origin unparseable: app://corvantis"},
      {"auth origin other port", {{"Host", "127.0.0.1:4137"}}, auth_with("secret", "http://127.0.0.1:4138"),
       "proxied", "auth.origin names port 4138"},
      {"auth origin own port", {{"Host", "127.0.0.1:4137"}}, auth_with("secret", "http://127.0.0.1:4137"), nullptr},
      {"auth origin not a string", {{"Host", "127.0.0.1:4137"}}, Json{{"desktopToken", "secret"}, {"origin", 1}},
       nullptr},
  };
  auto channel = rt::make_channel<SidecarMessage>(8);
  SocketAuthConfig config{"secret", channel.tx, 4137};
  for (const auto& c : cases) {
    net::HttpRequest req;
    req.headers = c.headers;
    auto rejection = check_overlay_socket(req, c.auth, config);
    if (!c.refusal) {
      EXPECT_FALSE(rejection) << c.name;
      continue;
    }
    // Stops the test here if nothing was refused, since the lines below dereference the optional.
    ASSERT_TRUE(rejection) << c.name;
    EXPECT_EQ(rejection_text(*rejection), c.refusal) << c.name;
    if (auto* p = std::get_if<socket_refusal::Proxied>(&*rejection)) {
      EXPECT_EQ(p->reason, c.reason) << c.name;
    }
  }
}

// The token sent equals the configured one, both empty, so a bare comparison would let it in. An
// unset token has to refuse everyone.
TEST(SocketAdmission, EmptyConfiguredTokenAdmitsNobody) {
  SocketAuthConfig config{"", {}, 4137};
  net::HttpRequest req;
  req.headers = {{"Host", "127.0.0.1:4137"}};
  auto rejection = check_overlay_socket(req, auth_with(""), config);
  ASSERT_TRUE(rejection);
  EXPECT_EQ(rejection_text(*rejection), "unauthorized");
}

TEST(SocketAdmission, OnlyProxiedRefusalsReachTheHost) {
  // Room for a single message, so that one unread line is enough to fill the channel at the end of
  // the test.
  auto channel = rt::make_channel<SidecarMessage>(1);
  SocketAuthConfig config{"secret", channel.tx, 4141};
  net::HttpRequest req;
  req.headers = {{"Host", "127.0.0.1:4141"}};
  bool closed = false;

  authorize_overlay_socket(req, auth_with("wrong"), config);
  EXPECT_FALSE(channel.rx.try_recv(closed));

  req.headers = {{"Host", "127.0.0.1"}};
  authorize_overlay_socket(req, auth_with("secret"), config);
  // Taking the line out also frees the slot for the calls that follow.
  auto line = channel.rx.try_recv(closed);
  ASSERT_TRUE(line);
  auto* log = std::get_if<report::Log>(&*line);
  ASSERT_TRUE(log);
  EXPECT_EQ(log->level, "warn");
  EXPECT_EQ(log->message, proxied_log_line("Host names port 80", 4141));
  EXPECT_TRUE(log->message.ends_with(" Host names port 80 (127.0.0.1:4141)"));

  // A full host channel loses the line, not the refusal.
  authorize_overlay_socket(req, auth_with("secret"), config);
  // The call before this one filled the only slot and nobody read it, so this refusal is decided
  // with no room for its line.
  auto again = authorize_overlay_socket(req, auth_with("secret"), config);
  ASSERT_TRUE(again);
  EXPECT_EQ(rejection_text(*again), "proxied");
}

}  // namespace
}  // namespace cv
