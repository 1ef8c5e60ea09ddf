/*
 * Checks how a decrypted overlay becomes the page that is sent. The first tests call the injecting
 * functions on short HTML strings. The others go through the router with a folder of encrypted
 * overlays, so the token, Host and name checks, the loading and the injections all take part. The
 * fixture's get() sends a request and params_of() cuts the injected parameters out of the page for
 * comparison.
 */
#include "overlay/http/render.h"

#include <gtest/gtest.h>

#include "overlay/http/content_routes.h"
#include "overlay_fixture.h"
#include "waiting_exchange.h"

namespace cv::overlay::render {
namespace {

using testing::header_or_empty;
using testing::run_request;

// Repeated here in full so that a change to the injected style, even of one space, fails the test.
constexpr std::string_view kStyle =
    "<style>html{color-scheme:dark}html,body{background:transparent !important;}</style>";

TEST(InjectStyle, PlacesTheStyle) {
  const std::string style(kStyle);
  // A plain head tag, in either case, gets the style right after it. A head tag with attributes
  // gets it before the closing tag instead, and a page without a head comes back unchanged.
  EXPECT_EQ(inject_transparent_style("<html><HEAD></head></html>"), "<html><HEAD>" + style + "</head></html>");
  EXPECT_EQ(inject_transparent_style("<head lang=x><title></title></head>"),
            "<head lang=x><title></title>" + style + "</head>");
  EXPECT_EQ(inject_transparent_style("<body>no head</body>"), "<body>no head</body>");
  EXPECT_EQ(kStyle.size(), 83u);
}

TEST(InjectScripts, BeforeTheFirstHeadEnd) {
  Json params = Json::object();
  // Each "</" in the value must come out as "<\/". Script code reads both as the same string, but
  // the HTML parser would end the script element at a literal "</script>".
  params["preset"] = "</script><script>alert(1)</script>";
  auto html = inject_overlay_params("<head></head><head></head>", params);
  ASSERT_TRUE(html);
  EXPECT_EQ(*html,
            "<head><script data-no-bundle>window.__OVERLAY_PARAMS__ = "
            "{\"preset\":\"<\\/script><script>alert(1)<\\/script>\"};window.__OVERLAY_TOKEN_VERIFIED__ = "
            "true;</script></head><head></head>");
  // Unlike the style, the scripts need a lowercase "</head>". Without one the function returns
  // nothing, so the caller can tell that the script was not placed.
  EXPECT_FALSE(inject_overlay_params("<HEAD></HEAD>", params));
  auto guarded = inject_proxy_guard("<head></head>", 4321);
  ASSERT_TRUE(guarded);
  EXPECT_NE(guarded->find("})('4321');</script></head>"), std::string::npos);
  // The port must have replaced the placeholder; a leftover would reach the browser as text.
  EXPECT_EQ(guarded->find("__PORT__"), std::string::npos);
  EXPECT_FALSE(inject_proxy_guard("<head>", 1));
}

class RenderRouteTest : public ::testing::Test {
 protected:
  // Nothing listens on this port. It is the number that the Host header must name and that the
  // page's apiUrl carries.
  static constexpr std::uint16_t kPort = 4321;
  RenderRouteTest() {
    folder_.add_encrypted("neon.html.enc", "<html><head><title>n</title></head><body></body></html>");
    folder_.add_encrypted("headless.html.enc", "<html><body>x</body></html>");
    folder_.add_encrypted("attrs.html.enc", "<html><head lang=\"en\"></head></html>");
    ContentRouteState state;
    // The configuration is copied here, so the overlays have to be added to the folder before this
    // line.
    state.assets = std::make_shared<const OverlayConfig>(folder_.config());
    state.port = kPort;
    state.board_links = std::make_shared<overlay::board::BoardLinks>();
    state.avatar = std::make_shared<const overlay::avatar::AvatarSettings>();
    add_content_routes(router_, std::move(state));
  }
  net::HttpResponse get(const std::string& target, std::string host = "127.0.0.1:4321") {
    std::vector<net::HttpHeader> headers;
    // An empty host stands for a request with no Host header at all.
    if (!host.empty()) headers.push_back({"host", host});
    return run_request(router_, target, std::move(headers));
  }
  static std::string params_of(const std::string& html) {
    auto start = html.find("__OVERLAY_PARAMS__ = ");
    auto end = html.find(";window.__OVERLAY_TOKEN_VERIFIED__");
    if (start == std::string::npos || end == std::string::npos) return {};
    // 21 is the length of "__OVERLAY_PARAMS__ = ", so the result starts at the opening brace. It
    // ends before the semicolon, which leaves just the JSON text. A page without the markers gives
    // an empty string.
    start += 21;
    return html.substr(start, end - start);
  }

  testing::OverlayFolder folder_;
  net::Router router_;
};

TEST_F(RenderRouteTest, StatusesAndTexts) {
  const std::string json = "application/json; charset=utf-8";
  struct Case {
    std::string target;
    std::string host;
    unsigned status;
    std::string body;  // empty: not compared
  };
  const std::string refusal =
      "This Corvantis overlay must be opened directly from the Corvantis app. Copy the overlay URL from the app into "
      "your browser source again.\n";
  // A wrong or missing token gives 401, while a good token with a Host that doesn't name port 4321
  // gives 403. Name errors appear once both are right. The headless overlay decrypts well but has
  // no "</head>" to put the scripts before, which ends in 500.
  const std::vector<Case> cases = {
      {"/overlay/render/neon?t=secret-token", "127.0.0.1:4321", 200, ""},
      {"/overlay/render/neon.HTML?t=secret-token", " 127.0.0.1:4321 ", 200, ""},
      {"/overlay/render/neon?t=secret-token", "localhost:4321", 200, ""},
      {"/overlay/render/neon", "127.0.0.1:4321", 401, "{\"error\":\"unauthorized\"}"},
      {"/overlay/render/neon?t=SECRET-TOKEN", "127.0.0.1:4321", 401, "{\"error\":\"unauthorized\"}"},
      {"/overlay/render/neon?t=secret-token&t=secret-token", "127.0.0.1:4321", 401, "{\"error\":\"unauthorized\"}"},
      {"/overlay/render/neon?t=secret-token", "127.0.0.1", 403, refusal},
      {"/overlay/render/neon?t=secret-token", "127.0.0.1:4322", 403, refusal},
      {"/overlay/render/neon?t=secret-token", "", 403, refusal},
      {"/overlay/render/neon?t=secret-token", "127.0.0.1:4321\x01", 403, refusal},
      {"/overlay/render/ne%20on?t=secret-token", "127.0.0.1:4321", 400, "{\"error\":\"invalid overlay name\"}"},
      {"/overlay/render/ne%00on?t=secret-token", "127.0.0.1:4321", 400, "{\"error\":\"invalid overlay name\"}"},
      {"/overlay/render/other?t=secret-token", "127.0.0.1:4321", 404, "{\"error\":\"overlay not bundled\"}"},
      {"/overlay/render/headless?t=secret-token", "127.0.0.1:4321", 500, "Internal Server Error"},
  };
  for (const auto& c : cases) {
    auto r = get(c.target, c.host);
    EXPECT_EQ(r.status, c.status) << c.target << " host " << c.host;
    // An empty body marks the rows where only the status is compared, since the whole page would
    // be too long for the table.
    if (!c.body.empty()) {
      EXPECT_EQ(r.body, c.body) << c.target;
    }
  }
  auto refused = get("/overlay/render/neon?t=secret-token", "127.0.0.1");
  EXPECT_EQ(header_or_empty(refused, "cache-control"), "no-store");
  EXPECT_EQ(refused.body.size(), 137u);
}

TEST_F(RenderRouteTest, PageLayoutAndParameters) {
  auto r = get("/overlay/render/neon?t=secret-token&preset=abc&dashboardPreview=true");
  ASSERT_EQ(r.status, 200u);
  EXPECT_EQ(header_or_empty(r, "content-type"), "text/html; charset=utf-8");
  EXPECT_EQ(header_or_empty(r, "cache-control"), "no-cache");
  // The style must come first in the head, before the overlay's own title.
  EXPECT_EQ(r.body.find("<html><head><style>html{color-scheme:dark}"), 0u);
  // The preset also fills "token", while the access token from the query goes into "dt". The
  // comparison covers the order of the keys, and dashboardPreview is a string where desktopPreview
  // is a boolean.
  EXPECT_EQ(params_of(r.body),
            "{\"token\":\"abc\",\"apiUrl\":\"http://127.0.0.1:4321\",\"preset\":\"abc\",\"dt\":\"secret-token\","
            "\"webVerified\":true,\"hasDesktopAccess\":true,\"hasVouchAccess\":true,\"desktopPreview\":false,"
            "\"dashboardPreview\":\"true\"}");
  auto params_at = r.body.find("<script data-no-bundle>window.__OVERLAY_PARAMS__");
  auto guard_at = r.body.find("<script data-no-bundle>(function(port)");
  auto head_end = r.body.find("</head>");
  // Both scripts go directly before the first "</head>", so the one injected later ends up nearer
  // to it: parameters first, then the guard.
  EXPECT_LT(params_at, guard_at);
  EXPECT_LT(guard_at, head_end);
  EXPECT_NE(r.body.find("})('4321');</script></head><body>"), std::string::npos);

  // A missing and an empty preset both give the token "local-preview". Only the exact text "true"
  // turns dashboardPreview on, so "TRUE" and "1" count as false.
  for (const char* target : {"/overlay/render/neon?t=secret-token", "/overlay/render/neon?t=secret-token&preset=",
                             "/overlay/render/neon?t=secret-token&dashboardPreview=TRUE",
                             "/overlay/render/neon?t=secret-token&dashboardPreview=1"}) {
    auto p = params_of(get(target).body);
    EXPECT_NE(p.find("\"token\":\"local-preview\""), std::string::npos) << target;
    EXPECT_NE(p.find("\"dashboardPreview\":\"false\""), std::string::npos) << target;
  }
  // The preset is decoded to "</script>" first and escaped afterwards, so the escaped form must
  // show up in the parameters.
  auto hostile = params_of(get("/overlay/render/neon?t=secret-token&preset=%3C%2Fscript%3E").body);
  EXPECT_NE(hostile.find("\"preset\":\"<\\/script>\""), std::string::npos);

  auto attrs = get("/overlay/render/attrs?t=secret-token").body;
  EXPECT_NE(attrs.find("<head lang=\"en\"><style>"), std::string::npos);
  EXPECT_NE(attrs.find("</style><script data-no-bundle>window.__OVERLAY_PARAMS__"), std::string::npos);
}

TEST_F(RenderRouteTest, EmptyConfiguredTokenAdmitsNothing) {
  auto& config = folder_.config();
  config.overlay_token.clear();
  // A second router is needed because the fixture's router already holds a copy of the
  // configuration with its token still set.
  net::Router router;
  ContentRouteState state;
  state.assets = std::make_shared<const OverlayConfig>(config);
  state.port = kPort;
  state.board_links = std::make_shared<overlay::board::BoardLinks>();
  state.avatar = std::make_shared<const overlay::avatar::AvatarSettings>();
  add_content_routes(router, std::move(state));
  // An empty value and a bare key would both equal the empty token in a plain comparison, so both
  // must be refused, as must an empty "k" on a board path.
  for (const char* target : {"/overlay/render/neon?t=", "/overlay/render/neon?t", "/overlay/board/coin-match?k="}) {
    EXPECT_EQ(run_request(router, target, {{"host", "127.0.0.1:4321"}}).status, 401u) << target;
  }
}

}  // namespace
}  // namespace cv::overlay::render
