// The avatar proxy fetching through libcurl from a local HTTPS stand-in.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <thread>

#include "net/http_message.h"
#include "overlay/http/avatar_proxy.h"
#include "tls_stand_in.h"

namespace cv::overlay::avatar {
namespace {

using testing::http_answer;

TEST(AvatarFetch, RealTransfers) {
  const std::string exact(kMaxBody, 'x');
  testing::TlsStandIn upstream({
      {"/img.png", http_answer("200 OK", "Content-Type: image/png\r\n", "PNGDATA")},
      {"/svg", http_answer("200 OK", "Content-Type: image/svg+xml\r\n", "<svg onload=alert(1)/>")},
      {"/html", http_answer("200 OK", "Content-Type: text/html\r\n", "<p>hi</p>")},
      {"/listed", http_answer("200 OK", "Content-Type: image/png,text/html\r\n", "<script>alert(1)</script>")},
      {"/redir", http_answer("302 Found", "Location: /img.png\r\n", "")},
      {"/exact", http_answer("200 OK", "Content-Type: image/webp\r\n", exact)},
      {"/over", http_answer("200 OK", "Content-Type: image/webp\r\n", exact + "y")},
      {"/gone", http_answer("404 Not Found", "Content-Type: image/png\r\n", "")},
  });
  AvatarSettings settings;
  settings.allowed_suffixes = {".0.0.1"};
  settings.ca_file = upstream.ca_file();
  Fetcher fetch = [&settings](const std::string& url, FetchWatch& watch) { return curl_fetch(settings, url, watch); };
  auto get = [&](const std::string& path) {
    net::HttpRequest request;
    request.method = "GET";
    request.target = "/api/avatar?src=" + upstream.url(path);
    return avatar_proxy(settings, request, fetch);
  };

  auto ok = get("/img.png");
  EXPECT_EQ(ok.status, 200u);
  EXPECT_EQ(ok.body, "PNGDATA");
  ASSERT_FALSE(upstream.heads().empty());
  const std::string head = upstream.heads().front();
  EXPECT_NE(head.find("Referer: https://www.tiktok.com/\r\n"), std::string::npos) << head;
  EXPECT_NE(head.find("Accept: image/avif,image/webp,image/*,*/*;q=0.8\r\n"), std::string::npos) << head;
  EXPECT_NE(head.find("User-Agent: Mozilla/5.0 (Windows NT 10.0; Win64; x64)"), std::string::npos) << head;

  EXPECT_EQ(get("/redir").body, "PNGDATA");
  auto big = get("/exact");
  EXPECT_EQ(big.status, 200u);
  EXPECT_EQ(big.body.size(), kMaxBody);
  for (const char* path : {"/svg", "/html", "/listed", "/over", "/gone"}) EXPECT_EQ(get(path).status, 502u) << path;

  // Plain http is never fetched, even when asked for directly.
  FetchWatch watch;
  auto plain = curl_fetch(settings, "http://127.0.0.1:1/a.png", watch);
  EXPECT_FALSE(plain.completed);
}

// A host on loopback whose connections the kernel accepts and nobody
// answers: the TLS handshake never gets a reply.
class SilentHost {
 public:
  SilentHost() : fd_(testing::loopback_listener(port_)) {}
  ~SilentHost() { ::close(fd_); }
  std::string url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/a.png"; }

 private:
  std::uint16_t port_ = 0;
  int fd_ = -1;
};

TEST(AvatarFetch, AnUpstreamThatSendsNothingIsGivenUp) {
  SilentHost silent;
  AvatarSettings settings;
  settings.allowed_suffixes = {".0.0.1"};
  // Only the first-byte limit or a stop can end these fetches (the test's
  // own timeout guards a hang).
  settings.timeout_ms = 3'600'000;
  {
    settings.first_byte_ms = 50;
    FetchWatch watch;
    EXPECT_FALSE(curl_fetch(settings, silent.url(), watch).completed);
  }
  settings.first_byte_ms = 3'600'000;
  {
    FetchWatch watch;
    std::thread stopper([&watch] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      watch.stop();
    });
    EXPECT_FALSE(curl_fetch(settings, silent.url(), watch).completed);
    stopper.join();
  }
  {
    // Stopped before it starts: nothing is asked.
    FetchWatch watch;
    watch.stop();
    EXPECT_FALSE(curl_fetch(settings, silent.url(), watch).completed);
  }
}

}  // namespace
}  // namespace cv::overlay::avatar
