/*
 * Pins down which overlay paths need a token, and in which query parameter, before covering the
 * control-character check, the fixed replies and the Host check. Everything is called as a plain
 * function on strings or hand-built requests, so no router runs and the tests share no state. The
 * tables list near misses beside the accepted forms, because the matching is exact in some places
 * and by prefix in others.
 */
#include "overlay/overlay_routes.h"

#include <gtest/gtest.h>

#include "overlay/http_responses.h"

namespace cv {
namespace {

TEST(OverlayTokenMiddleware, Decisions) {
  struct Case {
    const char* path;
    const char* query;
    bool admitted;
  };
  // Board paths take their token in k; /healthz, render paths and unlisted paths take it in t. A
  // repeated t is refused even when both values are right. /api/wsx is open, so /api/ws matches as
  // a prefix, while /api/avatar and /overlay/version match exactly and lose their exemption with a
  // trailing slash. Paths are compared undecoded, so %6Fverlays is not open, yet the token is
  // decoded: t%6Fk becomes tok.
  const Case cases[] = {
      {"/healthz", "", false},
      {"/healthz", "t=tok", true},
      {"/healthz", "t=tok&t=tok", false},
      {"/healthz", "t=TOK", false},
      {"/healthz", "t=to", false},
      {"/healthz", "t=", false},
      {"/healthz", "t", false},
      {"/healthz", "k=tok", false},
      {"/healthz", "x=1&t=t%6Fk", true},
      {"/overlay/render/wheel", "t=tok", true},
      {"/overlay/render/wheel", "", false},
      {"/overlay/board/spin", "t=tok", false},
      {"/overlay/board/spin", "k=tok", true},
      {"/overlays/a.js", "", true},
      {"/api/overlays/a.js", "", true},
      {"/api/ws", "", true},
      {"/api/ws/", "EIO=4", true},
      {"/api/wsx", "", true},
      {"/api/avatar", "", true},
      {"/favicon.ico", "", true},
      {"/overlay/version", "", true},
      {"/api/avatar/", "", false},
      {"/api/avatar/", "t=tok", true},
      {"/overlays", "", false},
      {"/overlay/version/", "", false},
      {"/%6Fverlays/a.js", "", false},
      {"/nothing", "t=tok", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(overlay_token_admits(c.path, c.query, "tok"), c.admitted) << c.path << '?' << c.query;
  }
  // Form decoding applies to the token: '+' is a space, escapes are bytes.
  EXPECT_TRUE(overlay_token_admits("/healthz", "t=a+b", "a b"));
  EXPECT_TRUE(overlay_token_admits("/healthz", "t=%41", "A"));
  // An empty configured token opens nothing that needs one.
  EXPECT_FALSE(overlay_token_admits("/healthz", "t=", ""));
  EXPECT_FALSE(overlay_token_admits("/overlay/board/x", "k", ""));
  // Open paths stay open even when no token is configured.
  EXPECT_TRUE(overlay_token_admits("/favicon.ico", "", ""));
}

// Escapes are decoded before the check: bytes below 0x20 and 0x7F count, whereas a space and the
// UTF-8 bytes C3 A9 do not. /healthz%00 reports false although it holds a NUL, so a true result
// speaks only for the overlay paths.
TEST(OverlayTokenMiddleware, ControlCharactersInCapturedPaths) {
  EXPECT_TRUE(capture_has_control_char("/overlays/a%00.js"));
  EXPECT_TRUE(capture_has_control_char("/api/overlays/a%0a.js"));
  EXPECT_TRUE(capture_has_control_char("/overlay/render/x%7F"));
  EXPECT_TRUE(capture_has_control_char("/overlay/board/x%1f"));
  EXPECT_FALSE(capture_has_control_char("/overlays/a%20b.js"));
  EXPECT_FALSE(capture_has_control_char("/overlays/%C3%A9.js"));
  EXPECT_FALSE(capture_has_control_char("/healthz%00"));
}

TEST(OverlayResponses, FixedTexts) {
  auto e = json_error(401, "unauthorized");
  EXPECT_EQ(e.status, 401u);
  EXPECT_EQ(e.body, R"({"error":"unauthorized"})");
  EXPECT_EQ(*e.header("content-type"), "application/json; charset=utf-8");

  EXPECT_EQ(status_text_response(500).body, "Internal Server Error");
  EXPECT_EQ(status_text_response(599).body, "Error");
  EXPECT_EQ(*status_text_response(502).header("content-type"), "text/plain; charset=utf-8");

  auto nf = not_found_response();
  EXPECT_EQ(nf.status, 404u);
  EXPECT_EQ(nf.body, "Not Found");

  auto refusal = overlay_refusal_page();
  EXPECT_EQ(refusal.status, 403u);
  // The length covers the final newline checked next, so editing the page text means updating this
  // number.
  EXPECT_EQ(refusal.body.size(), 137u);
  EXPECT_EQ(refusal.body.back(), '\n');
  EXPECT_EQ(*refusal.header("cache-control"), "no-store");
}

TEST(OverlayResponses, HostNamesServerPort) {
  struct Case {
    std::vector<net::HttpHeader> headers;
    bool ok;
  };
  // Spaces around the value are dropped, but the bytes C3 A9 after the port refuse it. The last
  // row has no Host header at all, which is refused too.
  const Case cases[] = {
      {{{"Host", "127.0.0.1:4137"}}, true},
      {{{"Host", " 127.0.0.1:4137 "}}, true},
      {{{"Host", "localhost:4137"}}, true},
      {{{"Host", "127.0.0.1"}}, false},
      {{{"Host", "127.0.0.1:4138"}}, false},
      {{{"Host", "127.0.0.1:4137\xC3\xA9"}}, false},
      {{}, false},
  };
  for (const auto& c : cases) {
    net::HttpRequest req;
    req.headers = c.headers;
    EXPECT_EQ(host_names_server_port(req, 4137), c.ok) << (c.headers.empty() ? "" : c.headers[0].value);
  }
}

}  // namespace
}  // namespace cv
