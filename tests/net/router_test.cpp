/*
 * Tests query parameter lookup and request routing without a server. The router tests share a
 * fixture whose handlers write their name into one string, and a helper sends a fake exchange
 * through the router and reports either that name or the status of the answer. One table can
 * therefore cover both matched routes and refusals.
 */
#include <gtest/gtest.h>

#include "fake_exchange.h"
#include "net/http_message.h"
#include "net/router.h"

namespace cv::net {
namespace {

using testing::make_exchange;

TEST(QueryParam, ReadsFormEncodingAndRefusesRepeats) {
  struct Case {
    const char* query;
    const char* name;
    std::optional<std::string> expected;
  };
  // Splitting comes before decoding, and a plus turns into a space while %2b yields a literal
  // plus. A bare "t" counts as present with an empty value, unlike a missing name, which gives
  // nullopt. A repeated name gives nullopt even when both values agree.
  const std::vector<Case> cases = {
      {"t=abc", "t", "abc"},
      {"x=1&t=a+b", "t", "a b"},
      {"t=%41%2b", "t", "A+"},
      {"t=%zz%4", "t", "%zz%4"},  // malformed escapes stay as they are
      {"t", "t", ""},
      {"t=", "t", ""},
      {"t=1&t=1", "t", std::nullopt},
      {"tt=1", "t", std::nullopt},
      {"%74=encoded-name", "t", "encoded-name"},
      {"", "t", std::nullopt},
      {"&&t=x&&", "t", "x"},
  };
  for (const auto& c : cases) EXPECT_EQ(query_param(c.query, c.name), c.expected) << c.query;
}

class RouterTest : public ::testing::Test {
 protected:
  RouterTest() {
    router_.get("/healthz", record("healthz"));
    router_.get("/overlay/render/{name}", record("render"));
    router_.get("/overlays/{*path}", record("asset"));
    router_.add({"POST"}, "/submit", record("submit"));
    router_.mount("/api/ws", [this](std::shared_ptr<HttpExchange> ex) {
      hit_ = "ws";
      ex->respond(HttpResponse(200, "", ""));
    });
  }
  RouteHandler record(std::string name) {
    // name is captured by value because the handler runs long after record has returned.
    return [this, name](std::shared_ptr<HttpExchange> ex, const RouteParams& params) {
      hit_ = name;
      // get returns null for a capture the pattern lacks, so /healthz leaves just "healthz" and
      // /overlay/render/wheel leaves "render name=wheel".
      for (const char* key : {"name", "path"}) {
        if (const std::string* v = params.get(key)) hit_ += std::string(" ") + key + "=" + *v;
      }
      ex->respond(HttpResponse(200, "", ""));
    };
  }
  // The route that answered and its captures, or the status of the answer.
  std::string run(const char* method, const char* target) {
    // One router serves many runs in a test; a name left from the previous run would hide a 404.
    hit_.clear();
    auto ex = make_exchange(method, target);
    router_.handle(ex);
    // The name wins over the status, so a fallback that answers 404 is reported as "fallback".
    if (!hit_.empty()) return hit_;
    return ex->response() ? std::to_string(ex->response()->status) : "no answer";
  }

  Router router_;
  std::string hit_;
};

TEST_F(RouterTest, MatchesPatternsMethodsAndMounts) {
  // {name} takes exactly one non-empty segment, while {*path} may span several but not none. A
  // trailing slash makes /healthz/ a different path, yet the mount accepts /api/ws/ and still
  // refuses /api/wsx.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"/healthz", "healthz"},
      {"/healthz?t=1", "healthz"},
      {"/healthz/", "404"},
      {"/overlay/render/wheel", "render name=wheel"},
      {"/overlay/render/a%20b", "render name=a b"},
      {"/overlay/render/", "404"},
      {"/overlay/render/a/b", "404"},
      {"/overlays/img/a%2Fb.png", "asset path=img/a/b.png"},
      {"/overlays/", "404"},
      {"/overlays", "404"},
      {"/api/ws", "ws"},
      {"/api/ws/?EIO=4", "ws"},
      {"/api/wsx", "404"},
      {"/nothing", "404"},
  };
  for (const auto& [target, expected] : cases) EXPECT_EQ(run("GET", target), expected) << target;
  // A GET route also serves HEAD. A known path with the wrong method gives 405, not 404, and a
  // mount takes DELETE too.
  EXPECT_EQ(run("HEAD", "/healthz"), "healthz");
  EXPECT_EQ(run("POST", "/healthz"), "405");
  EXPECT_EQ(run("GET", "/submit"), "405");
  EXPECT_EQ(run("POST", "/submit"), "submit");
  EXPECT_EQ(run("DELETE", "/api/ws"), "ws");
}

TEST_F(RouterTest, MiddlewareRunsFirstAndMayAnswer) {
  std::vector<std::string> seen;
  router_.use([&](HttpExchange& ex) {
    seen.push_back(std::string(ex.request().path()));
    if (ex.request().query().find("deny") != std::string_view::npos) {
      ex.respond(HttpResponse(401, "application/json", "{}"));
      // Returning false stops the routing, so hit_ stays empty and run reports the 401.
      return false;
    }
    return true;
  });
  router_.fallback([this](std::shared_ptr<HttpExchange> ex, const RouteParams&) {
    hit_ = "fallback";
    ex->respond(HttpResponse(404, "", ""));
  });
  EXPECT_EQ(run("GET", "/healthz?deny"), "401");
  EXPECT_EQ(run("GET", "/api/ws?deny"), "401");
  EXPECT_EQ(run("GET", "/missing"), "fallback");
  EXPECT_EQ(run("GET", "/healthz"), "healthz");
  // Middleware saw all four requests, including those to the mount and the fallback, and path()
  // carries no query.
  EXPECT_EQ(seen, (std::vector<std::string>{"/healthz", "/api/ws", "/missing", "/healthz"}));
}

}  // namespace
}  // namespace cv::net
