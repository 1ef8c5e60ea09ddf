// Signing and the URLs of the cloud link. Plain functions, so the bytes the
// cloud checks can be tested without a connection.
#include "cloud/signed_event.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/params.h>

#include <array>

#include "common/hex.h"
#include "common/json_writer.h"

namespace cv::cloud {

namespace {

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// In this text, 4 marks an Engine.IO message and 2 a socket.io event. The array opened here is
// closed by append_signature_and_id.
constexpr std::string_view kFramePrefix = "42[\"desktop:event\",";

// The key order and the lack of spaces are part of what gets signed. signed_payload and
// EventSigner::frame both write through here, so the same event gives them the same bytes.
void append_payload(std::string& out, std::string_view server_id, std::string_view username, std::string_view type,
                    const Json& data) {
  out += "{\"serverId\":";
  json::write_string(server_id, out);
  out += ",\"username\":";
  json::write_string(username, out);
  out += ",\"type\":";
  json::write_string(type, out);
  out += ",\"data\":";
  json::write(data, out);
  out.push_back('}');
}

// The two keys after the signed object's own, closing the object and the emit.
void append_signature_and_id(std::string& out, std::string_view signature, std::string_view event_id) {
  // The signature goes in unescaped, so callers must pass plain text such as hexadecimal digits;
  // the id is escaped by the JSON writer.
  out += ",\"signature\":\"";
  out += signature;
  out += "\",\"eventId\":";
  json::write_string(event_id, out);
  out += "}]";
}

}  // namespace

// The scheme is matched by exact case, and an address with any other beginning, such as one
// already ws, keeps it. Slashes are trimmed on both sides of the join, so a path of "/api/ws" ends
// up as "/api/ws/?EIO=4&transport=websocket" after the base.
std::string endpoint_url(std::string_view cloud_url, std::string_view path) {
  std::string base;
  if (starts_with(cloud_url, "https://")) {
    base = "wss://" + std::string(cloud_url.substr(8));
  } else if (starts_with(cloud_url, "http://")) {
    base = "ws://" + std::string(cloud_url.substr(7));
  } else {
    base = std::string(cloud_url);
  }
  while (!base.empty() && base.back() == '/') base.pop_back();
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  return base + "/" + std::string(path) + "/?EIO=4&transport=websocket";
}

// An odd length is refused before any digit is read. Positions count from 0, so "0g" fails at
// position 1, and an empty text gives an empty key rather than an error. `error` may be null.
std::optional<std::string> decode_secret(std::string_view hex, std::string* error) {
  if (hex.size() % 2 != 0) {
    if (error) *error = "Odd number of digits";
    return std::nullopt;
  }
  std::string key;
  key.reserve(hex.size() / 2);
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int hi = hex::digit_value(hex[i]);
    const int lo = hex::digit_value(hex[i + 1]);
    if (hi < 0 || lo < 0) {
      if (error) *error = "Invalid character at position " + std::to_string(hi < 0 ? i : i + 1);
      return std::nullopt;
    }
    // The first digit is the high half of the byte: "a3" gives 10 * 16 + 3 = 163.
    key.push_back(static_cast<char>(hi * 16 + lo));
  }
  return key;
}

std::string signed_payload(std::string_view server_id, std::string_view username, std::string_view type,
                           const Json& data) {
  std::string out;
  append_payload(out, server_id, username, type, data);
  return out;
}

std::string hmac_sha256_hex(std::string_view key, std::string_view text) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> mac{};
  unsigned len = 0;
  // An empty key is a key too; OpenSSL wants a pointer all the same.
  static const unsigned char kNoKey = 0;
  const void* key_bytes = key.empty() ? &kNoKey : static_cast<const void*>(key.data());
  HMAC(EVP_sha256(), key_bytes, static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(text.data()),
       text.size(), mac.data(), &len);
  // The buffer has room for OpenSSL's largest digest, so only the `len` bytes written are turned
  // into digits: 32 bytes for SHA-256, hence 64 digits.
  return hex::lower(std::string_view(reinterpret_cast<const char*>(mac.data()), len));
}

// OpenSSL's HMAC with the key set once; each message starts again from the
// keyed state.
struct EventSigner::Mac {
  // Null means the setup failed; digest() then returns false and the signer falls back to
  // hmac_sha256_hex.
  EVP_MAC_CTX* ctx = nullptr;

  explicit Mac(std::string_view key) {
    // Fetched once per process and shared by every Mac, since looking an algorithm up is costly;
    // each context is separate.
    static EVP_MAC* const hmac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    if (!hmac) return;
    ctx = EVP_MAC_CTX_new(hmac);
    if (!ctx) return;
    // A writable array, because OSSL_PARAM takes a non-const pointer. The length 0 below tells
    // OpenSSL to measure the string itself.
    char digest[] = "SHA256";
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                           OSSL_PARAM_construct_end()};
    // An empty key is a key too; OpenSSL wants a pointer all the same.
    static const unsigned char kNoKey = 0;
    const auto* bytes = key.empty() ? &kNoKey : reinterpret_cast<const unsigned char*>(key.data());
    if (EVP_MAC_init(ctx, bytes, key.size(), params) != 1) {
      EVP_MAC_CTX_free(ctx);
      ctx = nullptr;
    }
  }
  ~Mac() { EVP_MAC_CTX_free(ctx); }
  // The context has one owner; a copied pointer would be freed twice.
  Mac(const Mac&) = delete;
  Mac& operator=(const Mac&) = delete;

  // The 32 bytes of the text's HMAC; false when OpenSSL refused.
  bool digest(std::string_view text, std::array<unsigned char, EVP_MAX_MD_SIZE>& mac, std::size_t& len) {
    if (!ctx) return false;
    // Initialising with a null key keeps the key already set and drops the previous message's
    // state, so calls don't run into each other.
    return EVP_MAC_init(ctx, nullptr, 0, nullptr) == 1 &&
           EVP_MAC_update(ctx, reinterpret_cast<const unsigned char*>(text.data()), text.size()) == 1 &&
           EVP_MAC_final(ctx, mac.data(), &len, mac.size()) == 1;
  }
};

// The key is kept beside the keyed context because the one-shot fallback needs the raw bytes.
EventSigner::EventSigner(std::string_view key, std::string server_id, std::string username)
    : mac_(std::make_unique<Mac>(key)), key_(key), server_id_(std::move(server_id)), username_(std::move(username)) {}
// The destructor and the moves are defined here because unique_ptr can delete a Mac only where the
// type is complete. A moved-from signer has no Mac and must not sign until it is assigned again.
EventSigner::~EventSigner() = default;
EventSigner::EventSigner(EventSigner&&) noexcept = default;
EventSigner& EventSigner::operator=(EventSigner&&) noexcept = default;

std::string EventSigner::hmac_hex(std::string_view text) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> mac{};
  std::size_t len = 0;
  // Should OpenSSL refuse the kept context, the one-shot path still signs.
  if (!mac_->digest(text, mac, len)) return hmac_sha256_hex(key_, text);
  return hex::lower(std::string_view(reinterpret_cast<const char*>(mac.data()), len));
}

// Writes prefix and payload into one string, hashes the payload in place, then reopens the object
// to add the signature and id. The signature covers the closing brace, so hashing has to come
// before that brace is removed.
std::string EventSigner::frame(std::string_view type, const Json& data, std::string_view event_id) {
  std::string out;
  out.reserve(256);
  out += kFramePrefix;
  append_payload(out, server_id_, username_, type, data);
  // This view points into `out`, so nothing may be appended or removed until the signature is
  // made: growth could move the buffer.
  const std::string_view payload = std::string_view(out).substr(kFramePrefix.size());
  std::array<unsigned char, EVP_MAX_MD_SIZE> mac{};
  std::size_t len = 0;
  std::array<char, 2 * EVP_MAX_MD_SIZE> hex_digits{};
  std::string_view signature;
  // Declared outside the branch because `signature` may view it until the frame is finished.
  std::string fallback;
  if (mac_->digest(payload, mac, len)) {
    for (std::size_t i = 0; i < len; ++i) {
      // High half first: the byte 0xA3 becomes "a3".
      hex_digits[2 * i] = hex::kLowerDigits[mac[i] >> 4];
      hex_digits[2 * i + 1] = hex::kLowerDigits[mac[i] & 0x0F];
    }
    signature = std::string_view(hex_digits.data(), 2 * len);
  } else {
    fallback = hmac_sha256_hex(key_, payload);
    signature = fallback;
  }
  out.pop_back();  // the object stays open for two more keys
  append_signature_and_id(out, signature, event_id);
  return out;
}

std::string signed_event_frame(std::string_view payload, std::string_view signature, std::string_view event_id) {
  std::string out;
  // The fixed text around the three parts takes 48 bytes, so 64 spares a reallocation unless the
  // id needs much escaping.
  out.reserve(payload.size() + signature.size() + event_id.size() + 64);
  out += kFramePrefix;
  // The payload must end in its object's closing brace, as signed_payload leaves it; that last
  // byte is cut without a check.
  out += payload.substr(0, payload.size() - 1);  // the object stays open for two more keys
  append_signature_and_id(out, signature, event_id);
  return out;
}

// Cuts the URL into scheme, authority and path and rejoins them without the private parts:
// "u:p@h/a?k=1" gives "h/a". A URL without a scheme is read as starting at its authority.
std::string url_for_log(std::string_view url) {
  std::size_t authority = 0;
  if (auto scheme = url.find("://"); scheme != std::string_view::npos) authority = scheme + 3;
  std::string_view rest = url.substr(authority);
  // With no delimiter the search returns npos, which min turns into the whole length.
  const std::size_t authority_end = std::min(rest.find_first_of("/?#"), rest.size());
  std::string_view host = rest.substr(0, authority_end);
  // The last "@" counts, so a password holding an unescaped "@" is removed whole.
  if (auto at = host.rfind('@'); at != std::string_view::npos) host.remove_prefix(at + 1);
  std::string_view path = rest.substr(authority_end);
  path = path.substr(0, std::min(path.find_first_of("?#"), path.size()));
  return std::string(url.substr(0, authority)) + std::string(host) + std::string(path);
}

}  // namespace cv::cloud
