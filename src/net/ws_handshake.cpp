/*
 * Checks an upgrade request and builds the reply to it. Host, key and version are tested in that
 * order and the first problem decides the refusal, so accept_key() runs only for a request that
 * passed them all.
 */
#include "net/ws_handshake.h"

#include <array>

#include <openssl/sha.h>

#include "common/base64.h"

namespace cv::net {
namespace {

// Fixed by the WebSocket standard; with another value clients would reject the answer.
constexpr std::string_view kAcceptGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

// Hashes the key as the text received, not base64-decoded. The 20-byte digest encodes to 28
// characters.
std::string accept_key(std::string_view key) {
  std::string input(key);
  input.append(kAcceptGuid);
  std::array<unsigned char, SHA_DIGEST_LENGTH> digest{};
  SHA1(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest.data());
  return base64::encode(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

HttpResponse refuse(std::string reason) { return HttpResponse(400, "text/plain; charset=utf-8", std::move(reason)); }

}  // namespace

std::variant<WsAccept, HttpResponse> ws_handshake(const HttpRequest& request) {
  if (!request.header("host")) return refuse("Missing Host");
  const std::string* key = request.header("sec-websocket-key");
  // A key is 16 random bytes in base64: 24 characters.
  if (!key || key->empty() || key->size() > 24) return refuse("Missing or bad Sec-WebSocket-Key");
  const std::string* version = request.header("sec-websocket-version");
  if (!version) return refuse("Missing Sec-WebSocket-Version");
  if (*version != "13") {
    // Names the supported version, so the client can retry with it.
    HttpResponse r(426, "", "");
    r.set_header("Sec-WebSocket-Version", "13");
    return r;
  }
  WsAccept accept;
  accept.response =
      "HTTP/1.1 101 Switching Protocols\r\n"
      "Upgrade: websocket\r\n"
      "Connection: upgrade\r\n"
      "Sec-WebSocket-Accept: " +
      accept_key(*key) + "\r\n\r\n";
  return accept;
}

}  // namespace cv::net
