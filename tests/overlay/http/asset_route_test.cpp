/*
 * Checks how overlay assets are served, from the range arithmetic on a bare string up to whole
 * requests through a router. The first two tests call the range and media type functions directly.
 * The fixture then fills a temporary overlay folder with plain, encrypted and deliberately damaged
 * files, registers the content routes on it, and sends requests by path. Each damaged file is
 * built to fail at one particular stage, so the status and error text show which stage answered.
 */
#include "overlay/http/asset_route.h"

#include <gtest/gtest.h>

#include <thread>

#include "overlay/http/overlay_routes.h"
#include "overlay_fixture.h"
#include "waiting_exchange.h"

namespace cv::overlay::assets {
namespace {

using testing::header_or_empty;
using testing::run_request;

// Byte i is 'a' + i % 26, so a slice taken at a slightly wrong offset reads differently: in a
// 1000-byte body, offset 800 holds 'u' (800 % 26 = 20) and 801 holds 'v'.
std::string body_of(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + i % 26);
  return s;
}

TEST(AssetRange, HeaderForms) {
  const std::string video = body_of(1000);
  // from and length give the slice of the video expected as the body. A 416 row uses length 0, so
  // its body must be empty, and an empty content_range means the header must not carry a value.
  struct Case {
    std::optional<std::string> range;
    unsigned status;
    std::string content_range;
    std::size_t from;
    std::size_t length;
  };
  // Three outcomes are told apart. A well-formed range inside the body gives 206, and a suffix
  // longer than the body is cut to all of it, still as 206. A well-formed range that cannot be met
  // gives 416: an end of 1000 is one past the last index 999 and is not clamped, and a start too
  // large for an integer lands here too. Anything malformed, in another unit, with a capital in
  // "Bytes" or listing several ranges is ignored and gives the whole body with 200.
  const std::vector<Case> cases = {
      {std::nullopt, 200, "", 0, 1000},
      {"bytes=0-499", 206, "bytes 0-499/1000", 0, 500},
      {"bytes=-200", 206, "bytes 800-999/1000", 800, 200},
      {"bytes=900-", 206, "bytes 900-999/1000", 900, 100},
      {"  bytes=999-999 ", 206, "bytes 999-999/1000", 999, 1},
      {"bytes=-5000", 206, "bytes 0-999/1000", 0, 1000},
      {"bytes=0-1000", 416, "bytes */1000", 0, 0},
      {"bytes=500-100", 416, "bytes */1000", 0, 0},
      {"bytes=99999999999999999999999-", 416, "bytes */1000", 0, 0},
      {"bytes=abc", 200, "", 0, 1000},
      {"items=0-1", 200, "", 0, 1000},
      {"bytes=-", 200, "", 0, 1000},
      {"Bytes=0-1", 200, "", 0, 1000},
      {"bytes=0-1,5-6", 200, "", 0, 1000},
      {"bytes=+1-2", 200, "", 0, 1000},
  };
  for (const auto& c : cases) {
    auto r = serve_asset_range(video, "video/mp4", c.range, std::string("W/\"1-2\""), "public, max-age=0");
    const char* label = c.range ? c.range->c_str() : "(none)";
    EXPECT_EQ(r.status, c.status) << label;
    EXPECT_EQ(header_or_empty(r, "content-range"), c.content_range) << label;
    EXPECT_EQ(r.body, video.substr(c.from, c.length)) << label;
    EXPECT_EQ(header_or_empty(r, "content-type"), "video/mp4") << label;
    EXPECT_EQ(header_or_empty(r, "accept-ranges"), "bytes") << label;
    EXPECT_EQ(header_or_empty(r, "etag"), "W/\"1-2\"") << label;
    EXPECT_EQ(header_or_empty(r, "cache-control"), "public, max-age=0") << label;
  }
  // Both ends are inclusive, so 0-499 is 500 bytes. With no etag passed in, the header must be
  // absent rather than empty.
  auto partial = serve_asset_range(video, "video/mp4", "bytes=0-499", std::nullopt, "no-cache");
  EXPECT_EQ(header_or_empty(partial, "content-length"), "500");
  EXPECT_EQ(partial.header("etag"), nullptr);
  // An empty body has no byte to serve, so even a suffix range, which is otherwise cut to fit,
  // ends in 416.
  auto empty = serve_asset_range("", "video/mp4", "bytes=0-", std::nullopt, "no-cache");
  EXPECT_EQ(empty.status, 416u);
  EXPECT_EQ(header_or_empty(empty, "content-range"), "bytes */0");
  auto empty_suffix = serve_asset_range("", "video/mp4", "bytes=-1", std::nullopt, "no-cache");
  EXPECT_EQ(empty_suffix.status, 416u);
}

// The extension is matched without regard to case, and a name with no dot, such as "png", has no
// extension and falls back to the generic type.
TEST(AssetRoute, MediaTypes) {
  const std::vector<std::pair<const char*, const char*>> cases = {
      {"a.PNG", "image/png"},       {"a.jpg", "image/jpeg"},     {"a.jpeg", "image/jpeg"},
      {"a.webp", "image/webp"},     {"a.gif", "image/gif"},      {"a.svg", "image/svg+xml"},
      {"a.mp4", "video/mp4"},       {"a.webm", "video/webm"},    {"a.css", "text/css"},
      {"a.mjs", "text/javascript"}, {"a.json", "application/json"}, {"a.woff2", "font/woff2"},
      {"a.woff", "font/woff"},      {"a.ttf", "font/ttf"},       {"a.otf", "font/otf"},
      {"a.txt", "application/octet-stream"}, {"png", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(mime_for_extension(path), type) << path;
}

class AssetRouteTest : public ::testing::Test {
 protected:
  AssetRouteTest() {
    folder_.write_raw("logo.png", "plain-logo");
    folder_.write_raw("img/com0.png", "com0");
    folder_.write_raw("clip.mp4", body_of(1000));
    folder_.write_raw("empty.bin", "");
    // An encrypted file and a plain one share this name; the decrypted content must win. It is
    // left out of the manifest because only scripts need an entry there.
    folder_.add_encrypted("secret.png.enc", "decrypted-png", /*in_manifest=*/false);
    folder_.write_raw("secret.png", "plain-should-not-win");
    folder_.write_raw("broken.css.enc", std::string(40, 'x'));
    folder_.add_encrypted("app.js.enc", "console.log('app')");
    folder_.add_encrypted("unlisted.js.enc", "x", /*in_manifest=*/false);
    // Listed in the manifest with no file behind it, which separates "js not found" from "js not
    // bundled".
    folder_.config().manifest["gone.js.enc"] = std::string(64, 'a');
    // The manifest keeps the digest of the intact bytes while the file on disk gets one flipped
    // bit, so the integrity check has to catch it.
    std::string tampered = folder_.add_encrypted("tampered.js.enc", "x");
    tampered.back() ^= 1;
    folder_.write_raw("tampered.js.enc", tampered);
    // The digest here matches the garbage, so the file passes the integrity check and fails only
    // at decryption.
    std::string garbage(40, 'g');
    folder_.write_raw("garbage.js.enc", garbage);
    folder_.config().manifest["garbage.js.enc"] = overlay::files::sha256_hex(garbage);
    // A directory where the encrypted script should be: the name exists but cannot be read as a
    // file, which gives the plain 500.
    std::filesystem::create_directories(folder_.dir() / "dir.js.enc");
    folder_.config().manifest["dir.js.enc"] = std::string(64, 'a');
    std::filesystem::create_directories(folder_.dir() / "sub");
    // The manifest is complete before the config is handed over, so no test relies on later
    // changes to it being noticed.
    add_content_routes(router_, folder_.config(), std::make_shared<overlay::board::BoardLinks>());
  }
  net::HttpResponse get(const std::string& target, std::vector<net::HttpHeader> headers = {}) {
    return run_request(router_, target, std::move(headers));
  }

  // Declared before router_, so it is built first and destroyed last, and the folder outlives the
  // routes that serve from it.
  testing::OverlayFolder folder_;
  net::Router router_;
};

TEST_F(AssetRouteTest, AnswersEveryPathRule) {
  struct Case {
    std::string path;
    unsigned status;
    std::string body;
    std::string content_type;
  };
  const std::string json = "application/json; charset=utf-8";
  const std::string text = "text/plain; charset=utf-8";
  const std::string not_found = "{\"error\":\"not found\"}";
  // Paths are judged after percent-decoding, with a backslash counting as a separator. Climbing
  // out of the folder gives the plain text 404, while "x/../logo.png" stays inside and is served.
  // Device names are refused in any case and with any extension, but com0 is not one of them.
  // Scripts are looked up by their last path part alone, so "a/b/app.js" finds app.js; they then
  // pass the name, manifest, file, digest and decryption checks, each with its own error.
  const std::vector<Case> cases = {
      {"logo.png", 200, "plain-logo", "image/png"},
      {"x/../logo.png", 200, "plain-logo", "image/png"},
      {"./logo.png", 200, "plain-logo", "image/png"},
      {"..\\logo.png", 404, "Not Found", text},
      {"../logo.png", 404, "Not Found", text},
      {"%2e%2e/logo.png", 404, "Not Found", text},
      {"%2e%2e%2flogo.png", 404, "Not Found", text},
      {"%2E%2E%5Clogo.png", 404, "Not Found", text},
      {"img/com0.png", 200, "com0", "image/png"},
      {"img/con.png", 404, not_found, json},
      {"img/Com3.gif", 404, not_found, json},
      {"LPT9", 404, not_found, json},
      {"aux.tar.gz", 404, not_found, json},
      {"nul", 404, not_found, json},
      {"C:/windows/win.ini", 404, not_found, json},
      {"c%3a%5cboot.ini", 404, not_found, json},
      {"logo.png.", 404, not_found, json},
      {"logo.png%20", 404, not_found, json},
      {"logo.png%00.jpg", 404, not_found, json},
      {"logo%0a.png", 404, not_found, json},
      {"spin-royale-neon.html", 404, not_found, json},
      {"spin-royale-neon.HTML", 404, not_found, json},
      {"neon.html.enc", 404, not_found, json},
      {"secret.png.enc", 404, not_found, json},
      {"secret.png.ENC", 404, not_found, json},
      {"secret.png", 200, "decrypted-png", "image/png"},
      {"broken.css", 500, "{\"error\":\"asset decrypt failed\"}", json},
      {"missing.png", 404, "Not Found", text},
      {"sub", 404, "Not Found", text},
      {"", 404, "", ""},  // "{*path}" needs a byte: the router's own 404
      {"app.js", 200, "console.log('app')", "application/javascript; charset=utf-8"},
      {"a/b/app.js", 200, "console.log('app')", "application/javascript; charset=utf-8"},
      {"a\\b\\APP.JS", 404, "{\"error\":\"js not bundled\"}", json},
      {"-app.js", 400, "{\"error\":\"invalid js filename\"}", json},
      {".js", 400, "{\"error\":\"invalid js filename\"}", json},
      {"ap%20p.js", 400, "{\"error\":\"invalid js filename\"}", json},
      {"unlisted.js", 404, "{\"error\":\"js not bundled\"}", json},
      {"gone.js", 404, "{\"error\":\"js not found\"}", json},
      {"tampered.js", 409, "{\"error\":\"js integrity check failed\"}", json},
      {"garbage.js", 500, "{\"error\":\"js decrypt failed\"}", json},
      {"dir.js", 500, "Internal Server Error", text},
  };
  // Both prefixes must give the same answer for every path.
  for (const char* prefix : {"/overlays/", "/api/overlays/"}) {
    for (const auto& c : cases) {
      auto r = get(prefix + c.path);
      EXPECT_EQ(r.status, c.status) << prefix << c.path;
      EXPECT_EQ(r.body, c.body) << prefix << c.path;
      EXPECT_EQ(header_or_empty(r, "content-type"), c.content_type) << prefix << c.path;
    }
  }
}

TEST_F(AssetRouteTest, CachingHeadersAndRanges) {
  auto script = get("/overlays/app.js", {{"range", "bytes=0-1"}});
  EXPECT_EQ(script.status, 200u);  // scripts ignore ranges
  EXPECT_EQ(header_or_empty(script, "cache-control"), "no-cache");

  // The range counts decrypted bytes, so 0-2 of "decrypted-png" is "dec". Decrypted content
  // carries no etag and must be revalidated.
  auto decrypted = get("/overlays/secret.png", {{"range", "bytes=0-2"}});
  EXPECT_EQ(decrypted.status, 206u);
  EXPECT_EQ(decrypted.body, "dec");
  EXPECT_EQ(header_or_empty(decrypted, "cache-control"), "no-cache");
  EXPECT_EQ(decrypted.header("etag"), nullptr);

  auto first = get("/overlays/clip.mp4", {{"range", "bytes=-200"}});
  EXPECT_EQ(first.status, 206u);
  EXPECT_EQ(header_or_empty(first, "content-range"), "bytes 800-999/1000");
  EXPECT_EQ(header_or_empty(first, "cache-control"), "public, max-age=0");
  // The tag is weak and starts with the file size, here 1000. The part after the dash is not fixed
  // by the test, only that a second request for the unchanged file repeats it.
  const std::string etag = header_or_empty(first, "etag");
  EXPECT_EQ(etag.substr(0, 8), "W/\"1000-");
  EXPECT_EQ(get("/overlays/clip.mp4").header("etag") ? *get("/overlays/clip.mp4").header("etag") : "", etag);
  // No conditional requests: the body always comes.
  auto conditional = get("/overlays/clip.mp4", {{"if-none-match", etag}});
  EXPECT_EQ(conditional.status, 200u);
  EXPECT_EQ(conditional.body.size(), 1000u);
  // A range header that is not visible ASCII counts as absent.
  EXPECT_EQ(get("/overlays/clip.mp4", {{"range", "bytes=0-1\x01"}}).status, 200u);

  auto empty = get("/overlays/empty.bin", {{"range", "bytes=0-0"}});
  EXPECT_EQ(empty.status, 416u);
  EXPECT_EQ(header_or_empty(empty, "content-range"), "bytes */0");
}

// The second request must read the new bytes, so a cache that kept serving the earlier content
// would fail here.
TEST_F(AssetRouteTest, ReplacedFileTakesEffectAtOnce) {
  EXPECT_EQ(get("/overlays/logo.png").body, "plain-logo");
  folder_.write_raw("logo.png", "new-logo");
  EXPECT_EQ(get("/overlays/logo.png").body, "new-logo");
}

}  // namespace
}  // namespace cv::overlay::assets
