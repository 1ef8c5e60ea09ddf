/*
 * Checks the decision taken before an overlay request is routed: whether its path and query admit
 * it with the configured token, and whether a captured part of its path hides a control character.
 * Both functions work on the raw path text, so the tables need no server and spell their escapes
 * out.
 */
#include "overlay/http/overlay_routes.h"

#include <gtest/gtest.h>

namespace cv {
namespace {

TEST(OverlayTokenMiddleware, Decisions) {
  struct Case {
    const char* path;
    const char* query;
    bool admitted;
  };
  // Board paths take the token from "k", the others from "t", and a token given twice is refused
  // even if both match. Open paths are matched as written: "/api/wsx" is open through its prefix,
  // while "/overlays" lacks the slash and "/%6Fverlays/a.js" is not decoded first. "/nothing" is
  // admitted because the token alone is judged here, not whether a route exists.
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
  // A bare "k" has an empty value, which must not match the empty configured token.
  EXPECT_FALSE(overlay_token_admits("/overlay/board/x", "k", ""));
  EXPECT_TRUE(overlay_token_admits("/favicon.ico", "", ""));
}

TEST(OverlayTokenMiddleware, ControlCharactersInCapturedPaths) {
  // Escapes are decoded for this check: %00, %0a, %1f and %7F are control characters, while a
  // space (%20) and the UTF-8 bytes C3 A9 are not. "/healthz%00" gives false because that path has
  // no captured part.
  EXPECT_TRUE(capture_has_control_char("/overlays/a%00.js"));
  EXPECT_TRUE(capture_has_control_char("/api/overlays/a%0a.js"));
  EXPECT_TRUE(capture_has_control_char("/overlay/render/x%7F"));
  EXPECT_TRUE(capture_has_control_char("/overlay/board/x%1f"));
  EXPECT_FALSE(capture_has_control_char("/overlays/a%20b.js"));
  EXPECT_FALSE(capture_has_control_char("/overlays/%C3%A9.js"));
  EXPECT_FALSE(capture_has_control_char("/healthz%00"));
}

}  // namespace
}  // namespace cv
