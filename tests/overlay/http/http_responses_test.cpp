/*
 * Checks the small helpers that the overlay HTTP answers are built from: matching a Host header
 * against the server port, comparing tokens, and producing fixed error bodies. Each helper is
 * called directly on a hand-made request or status, with no server or router involved. The
 * expected texts are compared byte for byte, so a change of wording or header shows up here.
 */
#include "overlay/http/http_responses.h"

#include <gtest/gtest.h>

#include "overlay/http/token_compare.h"
#include "overlay/http/url_port.h"

namespace cv::overlay::http {
namespace {

TEST(HttpResponses, HostHeaderMustNameTheServerPort) {
  struct Case {
    std::optional<std::string> host;
    bool passes;
  };
  const std::vector<Case> cases = {
      {"127.0.0.1:4137", true},   {" 127.0.0.1:4137\t", true}, {" 127.0.0.1:4137 ", true},
      {"localhost:4137", true},   {"[::1]:4137", true},        {"http://x:4137", true},
      {"127.0.0.1", false},       {"127.0.0.1:80", false},     {"127.0.0.1:4138", false},
      {"127.0.0.1:99999", false}, {"", false},                 {std::nullopt, false},
      {"127.0.0.1:4137\x7f", false},
      {"127.0.0.1:41\x01" "37", false},
      {"127.0.0.1:4137\xC3\xA9", false},  // not ASCII
  };
  for (const auto& c : cases) {
    net::HttpRequest request;
    // With nullopt no header is added at all, which is a different case from a Host header that is
    // present but empty.
    if (c.host) request.headers.push_back({"Host", *c.host});
    EXPECT_EQ(host_names_server_port(request, 4137), c.passes) << c.host.value_or("(none)");
  }
  // Without an explicit port the scheme decides: https gives 443, no scheme gives 80, and an
  // unknown scheme gives nothing.
  EXPECT_EQ(url_port("https://example.test"), 443);
  EXPECT_EQ(url_port("example.test"), 80);
  EXPECT_EQ(url_port("app://corvantis"), std::nullopt);
}

TEST(HttpResponses, Tokens) {
  EXPECT_TRUE(overlay_token_matches("abc", "abc"));
  EXPECT_FALSE(overlay_token_matches("abc", "abd"));
  EXPECT_FALSE(overlay_token_matches("ab", "abc"));
  net::HttpRequest request;
  // The query is form-decoded before the comparison: "a+b" becomes "a b" and "%41" becomes "A".
  request.target = "/x?t=a+b&k=%41";
  EXPECT_TRUE(query_token_ok(request, "t", "a b"));
  EXPECT_TRUE(query_token_ok(request, "k", "A"));
  EXPECT_FALSE(query_token_ok(request, "k", "a"));
  request.target = "/x?t=";
  EXPECT_FALSE(query_token_ok(request, "t", ""));  // an empty configured token admits nothing
}

TEST(HttpResponses, FixedTexts) {
  struct ErrorCase {
    unsigned status;
    const char* text;
    const char* body;
  };
  const ErrorCase errors[] = {
      {401, "unauthorized", R"({"error":"unauthorized"})"},
      {409, "overlay integrity check failed", R"({"error":"overlay integrity check failed"})"},
  };
  for (const auto& c : errors) {
    auto error = json_error(c.status, c.text);
    EXPECT_EQ(error.status, c.status);
    EXPECT_EQ(error.body, c.body);
    EXPECT_EQ(*error.header("content-type"), "application/json; charset=utf-8");
  }

  EXPECT_EQ(status_text_response(500).body, "Internal Server Error");
  // A status without a known reason phrase falls back to "Error".
  EXPECT_EQ(status_text_response(599).body, "Error");
  EXPECT_EQ(*status_text_response(502).header("content-type"), "text/plain; charset=utf-8");

  auto nf = not_found_response();
  EXPECT_EQ(nf.status, 404u);
  EXPECT_EQ(nf.body, "Not Found");

  auto refusal = overlay_refusal_page();
  EXPECT_EQ(refusal.status, 403u);
  EXPECT_EQ(refusal.body.size(), 137u);
  EXPECT_EQ(refusal.body.back(), '\n');
  EXPECT_EQ(*refusal.header("cache-control"), "no-store");
}

}  // namespace
}  // namespace cv::overlay::http
