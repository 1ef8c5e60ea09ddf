/*
 * Exercises the request checks and ready-made replies of the overlay's HTTP layer by calling the
 * functions directly, with no server running. Requests are built by hand with just the header or
 * target a check reads. The replies are compared by status, exact body and headers, so a change of
 * wording shows up here.
 */
#include "overlay/http_replies.h"

#include "overlay/token_compare.h"
#include "overlay/url_port.h"

#include <gtest/gtest.h>

namespace cv::overlay_http {
namespace {

TEST(HttpReplies, HostHeaderMustNameTheServerPort) {
  struct Case {
    std::optional<std::string> host;
    bool passes;
  };
  // The port decides, not the host name: x:4137 passes even behind a scheme. Blanks around the
  // value are tolerated, control bytes are not, and 99999 lies beyond the 16-bit port range. The
  // split literal ends the \x01 escape, which would otherwise swallow the digits 37.
  const std::vector<Case> cases = {
      {"127.0.0.1:4137", true},   {" 127.0.0.1:4137\t", true}, {"localhost:4137", true},
      {"[::1]:4137", true},       {"http://x:4137", true},     {"127.0.0.1", false},
      {"127.0.0.1:80", false},    {"127.0.0.1:4138", false},   {"127.0.0.1:99999", false},
      {"", false},                {std::nullopt, false},       {"127.0.0.1:4137\x7f", false},
      {"127.0.0.1:41\x01" "37", false},
  };
  for (const auto& c : cases) {
    net::HttpRequest request;
    if (c.host) request.headers.push_back({"Host", *c.host});
    EXPECT_EQ(host_names_server_port(request, 4137), c.passes) << c.host.value_or("(none)");
  }
  // Without a written port the scheme supplies it: 443 for https, 80 when there is no scheme, and
  // no value for app.
  EXPECT_EQ(url_port("https://example.test"), 443);
  EXPECT_EQ(url_port("example.test"), 80);
  EXPECT_EQ(url_port("app://corvantis"), std::nullopt);
}

TEST(HttpReplies, TokensAndBuilders) {
  EXPECT_TRUE(overlay_token_matches("abc", "abc"));
  EXPECT_FALSE(overlay_token_matches("abc", "abd"));
  EXPECT_FALSE(overlay_token_matches("ab", "abc"));
  net::HttpRequest request;
  request.target = "/x?t=a+b&k=%41";
  EXPECT_TRUE(query_token_ok(request, "t", "a b"));
  EXPECT_TRUE(query_token_ok(request, "k", "A"));
  // %41 decodes to a capital A, and the comparison respects case.
  EXPECT_FALSE(query_token_ok(request, "k", "a"));
  request.target = "/x?t=";
  EXPECT_FALSE(query_token_ok(request, "t", ""));  // an empty configured token admits nothing

  auto error = json_error(409, "overlay integrity check failed");
  EXPECT_EQ(error.status, 409u);
  EXPECT_EQ(error.body, "{\"error\":\"overlay integrity check failed\"}");
  EXPECT_EQ(*error.header("content-type"), "application/json; charset=utf-8");
  EXPECT_EQ(status_text_response(500).body, "Internal Server Error");
  // 599 has no standard reason phrase, so the general word stands in.
  EXPECT_EQ(status_text_response(599).body, "Error");
  EXPECT_EQ(not_found_response().body, "Not Found");
  auto refusal = overlay_refusal_page();
  EXPECT_EQ(refusal.status, 403u);
  EXPECT_EQ(refusal.body.size(), 137u);
  EXPECT_EQ(*refusal.header("cache-control"), "no-store");
}

}  // namespace
}  // namespace cv::overlay_http
