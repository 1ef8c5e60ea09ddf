#include "overlay/http_replies.h"

#include <curl/curl.h>
#include <openssl/crypto.h>

#include <boost/asio/post.hpp>
#include <cstdlib>
#include <exception>
#include <utility>

#include "core/blocking.h"
#include "net/http_message.h"
#include "overlay/ascii_text.h"

namespace cv::overlay_http {

bool is_visible_ascii(std::string_view text) {
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (c != '\t' && (c < 0x20 || c > 0x7e)) return false;
  }
  return true;
}

std::optional<std::uint16_t> url_port(std::string_view text) {
  std::string url = text.find("://") == std::string_view::npos ? "http://" + std::string(text) : std::string(text);
  CURLU* handle = curl_url();
  if (!handle) return std::nullopt;
  std::optional<std::uint16_t> port;
  if (curl_url_set(handle, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
    char* value = nullptr;
    if (curl_url_get(handle, CURLUPART_PORT, &value, CURLU_DEFAULT_PORT) == CURLUE_OK && value) {
      char* end = nullptr;
      unsigned long n = std::strtoul(value, &end, 10);
      if (end && *end == '\0' && n <= 65535) port = static_cast<std::uint16_t>(n);
    }
    curl_free(value);
  }
  curl_url_cleanup(handle);
  return port;
}

bool host_names_server_port(const net::HttpRequest& request, std::uint16_t port) {
  const std::string* host = request.header("host");
  if (!host || !is_visible_ascii(*host)) return false;
  std::string_view trimmed = ascii::trim(*host);
  if (trimmed.empty()) return false;
  return url_port(trimmed) == port;
}

bool token_equals(std::string_view given, std::string_view expected) {
  if (given.size() != expected.size()) return false;
  return CRYPTO_memcmp(given.data(), expected.data(), given.size()) == 0;
}

bool query_token_ok(const net::HttpRequest& request, std::string_view name, std::string_view token) {
  if (token.empty()) return false;
  auto given = net::query_param(request.query(), name);
  return given && token_equals(*given, token);
}

void respond_from_blocking_pool(std::shared_ptr<net::HttpExchange> exchange,
                                std::function<net::HttpResponse()> work) {
  boost::asio::post(rt::blocking_pool(), [exchange = std::move(exchange), work = std::move(work)]() {
    net::HttpResponse response;
    try {
      response = work();
    } catch (const std::exception&) {
      response = status_text_response(500);
    }
    exchange->respond(std::move(response));
  });
}

}  // namespace cv::overlay_http
