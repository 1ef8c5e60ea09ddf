// The forwarder's pure pieces: where the cloud's socket lives, the text each
// forwarded live event is signed over, its signature, and the frame that
// carries both. The cloud checks the signature against the bytes it
// receives, so the signed text is written once and sent as it was signed.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"

namespace cv::cloud {

// The WebSocket URL of the cloud's socket.io endpoint: an http(s) address
// becomes ws(s), trailing slashes go, then the path and the Engine.IO query.
std::string endpoint_url(std::string_view cloud_url, std::string_view path);

// The session secret's key bytes from hexadecimal (either letter case), or
// nothing with `error` set. The error names a position, never the
// character, since the secret is not to be logged.
std::optional<std::string> decode_secret(std::string_view hex, std::string* error);

// {"serverId","username","type","data"} as compact JSON: the signed text.
std::string signed_payload(std::string_view server_id, std::string_view username, std::string_view type,
                           const Json& data);

// HMAC-SHA256 as 64 lower-case hexadecimal digits.
std::string hmac_sha256_hex(std::string_view key, std::string_view text);

// The "desktop:event" emit whose data is `payload` followed by "signature"
// and "eventId", with the payload's bytes unchanged.
std::string signed_event_frame(std::string_view payload, std::string_view signature, std::string_view event_id);

// Signs a connection's events under its session secret. The key schedule is
// made once, so each event costs its own bytes' hashing and one string.
class EventSigner {
 public:
  EventSigner(std::string_view key, std::string server_id, std::string username);
  ~EventSigner();
  EventSigner(EventSigner&&) noexcept;
  EventSigner& operator=(EventSigner&&) noexcept;

  // The frame signed_event_frame gives for this event, written in one go:
  // the signed text is written inside it and hashed where it lies.
  std::string frame(std::string_view type, const Json& data, std::string_view event_id);
  // Like hmac_sha256_hex with this key.
  std::string hmac_hex(std::string_view text);

 private:
  struct Mac;
  std::unique_ptr<Mac> mac_;
  std::string key_;
  std::string server_id_;
  std::string username_;
};

// The text of a URL that is safe to log: no user-info, query or fragment.
std::string url_for_log(std::string_view url);

}  // namespace cv::cloud
