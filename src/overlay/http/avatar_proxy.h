// The avatar proxy: fetches a viewer's profile picture from the streaming
// service's image hosts (https only, a few redirects, images up to 8 MiB)
// so browser sources can show it whatever the hosts' referrer rules.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "net/http_message.h"
#include "overlay/http/avatar_fetch_watch.h"

namespace cv::overlay::avatar {

inline constexpr std::size_t kMaxBody = 8 * 1024 * 1024;
inline constexpr int kMaxRedirects = 4;

// The built-in values; read_avatar_settings (avatar_settings.h) puts the
// environment's hosts and referer in their place.
struct AvatarSettings {
  // A host must end with one of these (each starts with a dot, so the bare
  // domain itself is refused).
  std::vector<std::string> allowed_suffixes = {".tiktokcdn.com",  ".tiktokcdn-us.com", ".tiktokcdn-eu.com",
                                               ".ibytedtos.com",  ".byteoversea.com",  ".muscdn.com",
                                               ".tiktokv.com"};
  std::string referer = "https://www.tiktok.com/";
  long timeout_ms = 8000;
  // Nothing from the upstream this long after a request goes out (name
  // look-up, connection and handshake included) and the request fails: an
  // image host that answers at all answers well within it.
  long first_byte_ms = 4000;
  // Certificate authorities to trust instead of the system store (empty:
  // the system store).
  std::string ca_file;
};

struct SourceRefusal {
  std::string_view text;
};
// The accepted address in its normalised form, or why it is refused (400).
std::variant<std::string, SourceRefusal> avatar_source_check(const AvatarSettings& settings,
                                                             std::optional<std::string_view> src);

// `location` resolved against `current`; nothing when it does not parse.
std::optional<std::string> resolve_location(const std::string& current, std::string_view location);

// Adds `piece` unless the body would pass `limit`.
bool append_within_limit(std::string& body, std::string_view piece, std::size_t limit);

struct FetchResult {
  bool completed = false;  // false: connection error, time-out, read error
  long status = 0;
  std::string content_type;
  std::optional<std::string> location;
  std::string body;
  bool refused_body = false;  // not an image, or over the size limit
};
// Reports what the upstream sends to `watch` and gives up (not completed)
// once it is stopped.
using Fetcher = std::function<FetchResult(const std::string& url, FetchWatch& watch)>;

// One GET with the proxy's headers and limits, through libcurl; follows no
// redirect itself. Blocking; returns at once when `watch` is stopped.
FetchResult curl_fetch(const AvatarSettings& settings, const std::string& url, FetchWatch& watch);

// The address a request asks for, accepted, with its host (lower case); or
// the refusal to answer with. Loads the HTTP library the first time.
struct AcceptedSource {
  std::string url;
  std::string host;
};
std::variant<AcceptedSource, net::HttpResponse> avatar_request_source(const AvatarSettings& settings,
                                                                     const net::HttpRequest& request);
// True once the HTTP library has been looked for (found or not): from then
// on avatar_request_source never blocks.
bool avatar_source_check_ready();

// The answer for an accepted address: the fetch chain with its redirects,
// each fetch under `watch`. Blocking.
net::HttpResponse avatar_fetch_answer(const AvatarSettings& settings, const std::string& url, const Fetcher& fetch,
                                      FetchWatch& watch);

// The whole proxy answer for one request (both of the above). Blocking.
net::HttpResponse avatar_proxy(const AvatarSettings& settings, const net::HttpRequest& request,
                               const Fetcher& fetch);

}  // namespace cv::overlay::avatar
