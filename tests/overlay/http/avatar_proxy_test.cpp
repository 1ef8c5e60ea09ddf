/*
 * Checks the avatar proxy from the src parameter to the finished response, with canned answers in
 * place of the network. The first tests take the parts alone: the check of src, the resolving of a
 * redirect's location and the capped appending of body bytes. The later ones send a GET request
 * through avatar_proxy, which asks FakeUpstream for a URL at each hop, and look at status, body
 * and headers. The settings are default-built, so the accepted hosts are the built-in ones.
 */
#include "overlay/http/avatar_proxy.h"

#include <gtest/gtest.h>

#include <map>

#include "net/http_message.h"
#include "waiting_exchange.h"

namespace cv::overlay::avatar {
namespace {

using testing::header_or_empty;

// Folds both outcomes of avatar_source_check into one string, so that one comparison covers
// either: a refusal becomes its text behind "refused: ", an accepted source is the URL itself.
std::string check(std::optional<std::string_view> src) {
  auto r = avatar_source_check(AvatarSettings{}, src);
  if (auto* refusal = std::get_if<SourceRefusal>(&r)) return std::string("refused: ") + std::string(refusal->text);
  return std::get<std::string>(r);
}

// Text that is no absolute URL is an invalid src; a well-formed one with another scheme or host is
// refused as host not allowed. A listed suffix needs a dot and something in front of it, so
// tiktokcdn.com and eviltiktokcdn.com both fail where p16.tiktokcdn.com passes.
TEST(AvatarSource, SchemeHostAndShape) {
  EXPECT_EQ(check(std::nullopt), "refused: missing src");
  EXPECT_EQ(check("not a url"), "refused: invalid src");
  EXPECT_EQ(check("/relative/path.png"), "refused: invalid src");
  EXPECT_EQ(check("http://p16.tiktokcdn.com/a.png"), "refused: host not allowed");
  EXPECT_EQ(check("https://tiktokcdn.com/a.png"), "refused: host not allowed");
  EXPECT_EQ(check("https://evil.com/p16.tiktokcdn.com/a.png"), "refused: host not allowed");
  EXPECT_EQ(check("https://p16.tiktokcdn.com.evil.com/a.png"), "refused: host not allowed");
  EXPECT_EQ(check("https://eviltiktokcdn.com/a.png"), "refused: host not allowed");
  EXPECT_EQ(check("file:///etc/passwd"), "refused: host not allowed");
  // Absolute URLs without a host are well formed: refused for their host.
  EXPECT_EQ(check("data:image/png;base64,iVBORw0KGgo="), "refused: host not allowed");
  EXPECT_EQ(check("mailto:someone@p16.tiktokcdn.com"), "refused: host not allowed");
  EXPECT_EQ(check("javascript:alert(1)"), "refused: host not allowed");
  // Not a scheme: no letter first, or a character a scheme can't have.
  EXPECT_EQ(check("1https://p16.tiktokcdn.com/a.png"), "refused: invalid src");
  EXPECT_EQ(check("ht_tps://p16.tiktokcdn.com/a.png"), "refused: invalid src");
  EXPECT_EQ(check("https://"), "refused: invalid src");
  EXPECT_EQ(check("https://p16.tiktokcdn.com/a.png"), "https://p16.tiktokcdn.com/a.png");
  // Case is ignored when the host is matched, but the accepted URL keeps the spelling and query it
  // came with.
  EXPECT_EQ(check("https://P16-Sign.TIKTOKCDN-US.com/a.png?x=1"), "https://P16-Sign.TIKTOKCDN-US.com/a.png?x=1");
  // What stands before the @ is user info, so the host is p16.tiktokcdn.com. Comparing only the
  // start tells acceptance from refusal and leaves open how the user info is returned.
  EXPECT_EQ(check("https://evil.com@p16.tiktokcdn.com/a.png").rfind("https://", 0), 0u);
}

TEST(AvatarSource, Locations) {
  // The base path is /x/y.png, so ../ climbs out of /x/ and z.png ends up at the root.
  EXPECT_EQ(resolve_location("https://a.tiktokcdn.com/x/y.png", "../z.png"), "https://a.tiktokcdn.com/z.png");
  EXPECT_EQ(resolve_location("https://a.tiktokcdn.com/x/y.png", "https://b.muscdn.com/q"), "https://b.muscdn.com/q");
}

// The body starts ten bytes short of the cap: ten more fit exactly, then a single byte is turned
// down. A piece that does not fit is left out whole, not cut, so the body keeps the size it had.
TEST(AvatarSource, BodyLimit) {
  std::string body(kMaxBody - 10, 'x');
  EXPECT_TRUE(append_within_limit(body, std::string(10, 'y'), kMaxBody));
  EXPECT_EQ(body.size(), kMaxBody);
  EXPECT_FALSE(append_within_limit(body, "z", kMaxBody));
  EXPECT_EQ(body.size(), kMaxBody);
  std::string small;
  EXPECT_FALSE(append_within_limit(small, std::string(kMaxBody + 1, 'x'), kMaxBody));
  EXPECT_TRUE(small.empty());
}

// Upstream stand-in: url -> what that fetch yields.
struct FakeUpstream {
  std::map<std::string, FetchResult> answers;
  std::vector<std::string> asked;
  FetchResult operator()(const std::string& url, FetchWatch&) {
    asked.push_back(url);
    auto it = answers.find(url);
    // A URL without an entry yields a default-built result, which the proxy must answer like a
    // failed fetch; the "connection failed" case relies on this by listing no answers.
    return it == answers.end() ? FetchResult{} : it->second;
  }
};

// The fields go by position: after the leading bool come status, content type, optional location,
// body, and a flag set when the body went over the limit.
FetchResult redirect(std::string location) { return {true, 302, "", std::move(location), "", false}; }
FetchResult image(std::string type = "image/png", std::string body = "PNG") {
  return {true, 200, std::move(type), std::nullopt, std::move(body), false};
}

net::HttpResponse proxy(FakeUpstream& upstream, const std::string& src_query) {
  net::HttpRequest request;
  request.method = "GET";
  request.target = "/api/avatar" + src_query;
  // std::ref makes the proxy call the test's own FakeUpstream; with a copy, the URLs recorded in
  // asked would not reach the caller.
  return avatar_proxy(AvatarSettings{}, request, std::ref(upstream));
}

const std::string kStart = "https://p1.tiktokcdn.com/a.png";

TEST(AvatarProxy, AnswersAndHeaders) {
  FakeUpstream up;
  up.answers[kStart] = image(" image/webp ", "WEBP");
  auto ok = proxy(up, "?src=" + kStart);
  EXPECT_EQ(ok.status, 200u);
  EXPECT_EQ(ok.body, "WEBP");
  EXPECT_EQ(header_or_empty(ok, "content-type"), "image/webp");
  EXPECT_EQ(header_or_empty(ok, "cache-control"), "public, max-age=21600, immutable");
  EXPECT_EQ(header_or_empty(ok, "cross-origin-resource-policy"), "cross-origin");
  EXPECT_EQ(header_or_empty(ok, "x-content-type-options"), "nosniff");
  EXPECT_EQ(header_or_empty(ok, "content-security-policy"), "default-src 'none'; sandbox");
  // The header carries the fixed spelling, not the upstream's: image/JPG with a parameter goes out
  // as image/jpeg.
  up.answers[kStart] = image("image/JPG; q=1", "JPEG");
  EXPECT_EQ(header_or_empty(proxy(up, "?src=" + kStart), "content-type"), "image/jpeg");

  auto missing = proxy(up, "");
  EXPECT_EQ(missing.status, 400u);
  EXPECT_EQ(missing.body, "{\"error\":\"missing src\"}");
  // A src given twice counts as missing; neither of the two is picked.
  EXPECT_EQ(proxy(up, "?src=" + kStart + "&src=" + kStart).body, "{\"error\":\"missing src\"}");
  EXPECT_EQ(proxy(up, "?src=nope").body, "{\"error\":\"invalid src\"}");
  // The query value is percent-decoded before the check: decoded, it is a well-formed URL with
  // plain http, hence this refusal and not invalid src.
  EXPECT_EQ(proxy(up, "?src=http%3A%2F%2Fp1.tiktokcdn.com%2Fa.png").body, "{\"error\":\"host not allowed\"}");
}

TEST(AvatarProxy, UpstreamOutcomes) {
  struct Case {
    const char* name;
    std::map<std::string, FetchResult> answers;
    unsigned status;
  };
  auto hop = [](int i) { return "https://p" + std::to_string(i) + ".tiktokcdn.com/a.png"; };
  // hop(1) equals kStart, so both chains begin at the requested source. In four, hops 1 to 4
  // redirect and hop 5 holds the image; in five, the image sits at hop 6, one redirect further
  // than the proxy follows.
  std::map<std::string, FetchResult> four, five;
  for (int i = 1; i <= 4; ++i) four[hop(i)] = redirect(hop(i + 1));
  four[hop(5)] = image();
  for (int i = 1; i <= 5; ++i) five[hop(i)] = redirect(hop(i + 1));
  five[hop(6)] = image();
  // Once src itself is accepted, a failure further on ends in 502, even where the upstream said
  // 404. Redirect targets are held to https and the listed hosts too, so a good start does not
  // open the way to another host.
  const std::vector<Case> cases = {
      {"four redirects then an image", four, 200},
      {"five redirects", five, 502},
      {"relative redirect", {{kStart, redirect("/b.png")}, {"https://p1.tiktokcdn.com/b.png", image()}}, 200},
      {"redirect off the list", {{kStart, redirect("https://evil.example/x.png")}}, 502},
      {"redirect to http", {{kStart, redirect("http://p1.tiktokcdn.com/b.png")}}, 502},
      {"redirect without location", {{kStart, {true, 301, "", std::nullopt, "", false}}}, 502},
      {"blank location", {{kStart, redirect("   ")}}, 502},
      {"location not visible ascii", {{kStart, redirect("/b\x7f.png")}}, 502},
      {"html page", {{kStart, image("text/html")}}, 502},
      {"svg", {{kStart, image("image/svg+xml", "<svg onload=alert(1)>")}}, 502},
      {"html behind an image type", {{kStart, image("image/png,text/html", "<script>alert(1)</script>")}}, 502},
      {"no content type", {{kStart, image("")}}, 502},
      {"not found upstream", {{kStart, {true, 404, "image/png", std::nullopt, "", false}}}, 502},
      {"connection failed", {}, 502},
      {"body over the limit", {{kStart, {true, 200, "image/png", std::nullopt, "", true}}}, 502},
      {"exactly the limit", {{kStart, image("image/png", std::string(kMaxBody, 'x'))}}, 200},
  };
  for (const auto& c : cases) {
    FakeUpstream up;
    up.answers = c.answers;
    auto r = proxy(up, "?src=" + kStart);
    EXPECT_EQ(r.status, c.status) << c.name;
    // Unlike a 400, which explains itself in JSON, a 502 must carry neither body nor headers.
    if (r.status == 502) {
      EXPECT_TRUE(r.body.empty()) << c.name;
      EXPECT_TRUE(r.headers.empty()) << c.name;
    }
  }
}

}  // namespace
}  // namespace cv::overlay::avatar
