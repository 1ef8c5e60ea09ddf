/*
 * Answers an avatar request by checking the asked address against the allowed host suffixes,
 * fetching it through libcurl and passing the image on. avatar_request_source turns the query into
 * an accepted address or a 400; avatar_fetch_answer then loops over the fetcher and puts each
 * redirect target through the same check as the first address. curl_fetch makes one request: its
 * callbacks gather the result in a shared Transfer and report to the caller's FetchWatch, which
 * can stop it. The URL helpers use the curl library without testing for it, so new_url must run
 * first and give a handle.
 */
#include "overlay/http/avatar_proxy.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <utility>

#include "common/ascii_text.h"
#include "common/curl_easy.h"
#include "common/curl_library.h"
#include "overlay/http/avatar_image_type.h"
#include "overlay/http/http_responses.h"

namespace cv::overlay::avatar {

namespace {

constexpr const char* kUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/126.0.0.0 "
    "Safari/537.36";
// Image types carry the full weight and anything else 0.8. What comes back is still judged by
// servable_image_type, so another type is refused even though this header admits it.
constexpr const char* kAccept = "image/avif,image/webp,image/*,*/*;q=0.8";

// unique_ptr skips its deleter for a null handle, so this runs only when the library was there to
// make one.
struct UrlFree {
  void operator()(CURLU* u) const { curl::library()->url_cleanup(u); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlFree>;

std::atomic<bool> g_library_looked_up{false};

// A URL handle, or none without an HTTP library.
UrlHandle new_url() {
  const curl::Library* lib = curl::library();
  // Stored after the look-up has returned, so a thread that reads true with acquire order also
  // sees what the look-up did.
  g_library_looked_up.store(true, std::memory_order_release);
  return UrlHandle(lib ? lib->url() : nullptr);
}

// Copies the part, because libcurl allocates the string and it has to go back through the
// library's own free. Needs a non-null `url`; a part that is absent gives nothing.
std::optional<std::string> url_part(CURLU* url, CURLUPart part) {
  const curl::Library& lib = *curl::library();
  char* value = nullptr;
  if (lib.url_get(url, part, &value, 0) != CURLUE_OK || !value) return std::nullopt;
  std::string out(value);
  lib.free(value);
  return out;
}

// On a handle that already holds a URL, libcurl resolves a relative `text` against it;
// resolve_location relies on that. The flag lets unknown schemes parse, so refusing them is left
// to avatar_source_check.
bool set_url(CURLU* url, const std::string& text) {
  return curl::library()->url_set(url, CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK;
}

// State of one request, shared by the header, body and progress callbacks. libcurl holds its
// address during perform, so it must stay in place until that returns.
struct Transfer {
  explicit Transfer(FetchWatch& w) : watch(w) {}
  curl::Easy easy;
  FetchWatch& watch;
  FetchResult result;
  bool checked_type = false;
  bool heard = false;  // the upstream sent a first byte
  FetchWatch::Clock::time_point first_byte_by;
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  t->heard = true;
  t->watch.heard();
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    t->result.location.reset();  // a new response (after an interim 1xx)
  } else if (auto colon = line.find(':'); colon != std::string_view::npos &&
                                          ascii::lowered(ascii::trim(line.substr(0, colon))) == "location") {
    // The line ending and the optional white space around the value belong
    // to the framing, not to the value.
    t->result.location = std::string(ascii::trim(line.substr(colon + 1)));
  }
  return size * count;
}

// Returning less than the size handed in makes libcurl end the transfer with CURLE_WRITE_ERROR.
// curl_fetch tells that deliberate stop from a real failure by refused_body and the status, so a
// refusal within a 2xx answer must set refused_body.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  t->watch.heard();
  long status = 0;
  t->easy.info(CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || status > 299) return 0;  // not served anyway: stop reading
  if (!t->checked_type) {
    const char* type = nullptr;
    t->easy.info(CURLINFO_CONTENT_TYPE, &type);
    t->checked_type = true;
    if (!servable_image_type(type ? type : "")) {
      t->result.refused_body = true;
      return 0;
    }
  }
  if (!append_within_limit(t->result.body, std::string_view(data, size * count), kMaxBody)) {
    t->result.refused_body = true;
    return 0;
  }
  return size * count;
}

// Called by libcurl about once a second while nothing moves, and more often
// while something does: a non-zero answer ends the transfer.
int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  // The first-byte deadline counts only until on_header has run once; after that the transfer is
  // bound by CURLOPT_TIMEOUT_MS and the watch.
  return t->watch.stopped() || (!t->heard && FetchWatch::Clock::now() >= t->first_byte_by) ? 1 : 0;
}

// `user` is the FetchWatch here, not the Transfer. CURL_SOCKET_BAD makes libcurl give up on this
// connection attempt.
curl_socket_t on_open_socket(void* user, curlsocktype, curl_sockaddr* address) {
  int fd = static_cast<FetchWatch*>(user)->open_socket(address->family, address->socktype, address->protocol);
  return fd < 0 ? CURL_SOCKET_BAD : fd;
}

int on_close_socket(void* user, curl_socket_t fd) { return static_cast<FetchWatch*>(user)->close_socket(fd); }

// The scheme of an absolute URL as a browser reads one (leading spaces and
// control characters skipped, then a letter, letters, digits, "+", "-" or "."
// up to ":"), lower-cased; nothing when the text has none.
std::optional<std::string> absolute_url_scheme(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && static_cast<unsigned char>(text[i]) <= 0x20) ++i;
  const std::size_t start = i;
  if (i == text.size() || !(ascii::is_lower(text[i]) || ascii::is_upper(text[i]))) return std::nullopt;
  while (i < text.size() && (ascii::is_alnum(text[i]) || text[i] == '+' ||
                             text[i] == '-' || text[i] == '.')) {
    ++i;
  }
  if (i == text.size() || text[i] != ':') return std::nullopt;
  return ascii::lowered(text.substr(start, i - start));
}

// Schemes whose URLs have a host; any other scheme ("data:", "mailto:") makes
// a URL with an opaque path and no host.
bool has_host_syntax(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

}  // namespace

// The scheme is read twice: from the raw text, to tell a malformed address from one without a
// host, and from libcurl's parse, which decides. The address returned is the one libcurl rebuilt
// from that parse, so the host checked is also the host fetched.
std::variant<std::string, SourceRefusal> avatar_source_check(const AvatarSettings& settings,
                                                             std::optional<std::string_view> src) {
  if (!src) return SourceRefusal{"missing src"};
  auto written_scheme = absolute_url_scheme(*src);
  if (!written_scheme) return SourceRefusal{"invalid src"};
  // Well formed, but with no host it can name no allowed one.
  if (!has_host_syntax(*written_scheme)) return SourceRefusal{"host not allowed"};
  UrlHandle url = new_url();
  std::string text(*src);
  // c_str() would end at an embedded NUL and libcurl would then parse a shorter address than the
  // one given, so such text is refused first.
  if (!url || text.find('\0') != std::string::npos || !set_url(url.get(), text)) {
    return SourceRefusal{"invalid src"};
  }
  std::string scheme = ascii::lowered(url_part(url.get(), CURLUPART_SCHEME).value_or(""));
  std::string host = ascii::lowered(url_part(url.get(), CURLUPART_HOST).value_or(""));
  bool allowed = false;
  // Both sides are lower-cased. "p16.tiktokcdn.com" ends with ".tiktokcdn.com" and passes, while
  // "xtiktokcdn.com" lacks the dot and does not. An empty list allows no host.
  for (const auto& suffix : settings.allowed_suffixes) allowed = allowed || host.ends_with(ascii::lowered(suffix));
  if (!allowed || scheme != "https") return SourceRefusal{"host not allowed"};
  auto normalised = url_part(url.get(), CURLUPART_URL);
  if (!normalised) return SourceRefusal{"invalid src"};
  return *normalised;
}

std::optional<std::string> resolve_location(const std::string& current, std::string_view location) {
  UrlHandle url = new_url();
  std::string text(location);
  if (!url || !set_url(url.get(), current) || !set_url(url.get(), text)) {
    return std::nullopt;
  }
  return url_part(url.get(), CURLUPART_URL);
}

bool append_within_limit(std::string& body, std::string_view piece, std::size_t limit) {
  // The min keeps the unsigned subtraction from wrapping when the body is already over the limit.
  // With a limit of 8 and 5 bytes held, a piece of 3 fits and one of 4 is refused whole.
  if (piece.size() > limit - std::min(body.size(), limit) || body.size() > limit) return false;
  body.append(piece);
  return true;
}

FetchResult curl_fetch(const AvatarSettings& settings, const std::string& url, FetchWatch& watch) {
  Transfer t(watch);
  curl::Easy& easy = t.easy;
  // A request without its headers would not be the one the image hosts
  // answer: none is made then.
  if (!easy || !easy.add_header(("User-Agent: " + std::string(kUserAgent)).c_str()) ||
      !easy.add_header(("Referer: " + settings.referer).c_str()) ||
      !easy.add_header(("Accept: " + std::string(kAccept)).c_str())) {
    return std::move(t.result);
  }
  if (watch.stopped()) return std::move(t.result);
  watch.request_sent();
  t.first_byte_by = FetchWatch::Clock::now() + std::chrono::milliseconds(settings.first_byte_ms);
  easy.set(CURLOPT_URL, url.c_str());
  easy.set(CURLOPT_PROTOCOLS_STR, "https");
  // A redirect must come back as a 3xx, so that avatar_fetch_answer can check its target; libcurl
  // would follow it to a host nobody checked.
  easy.set(CURLOPT_FOLLOWLOCATION, 0L);
  easy.set(CURLOPT_TIMEOUT_MS, settings.timeout_ms);
  // Covers only the connection phase; a host that connects and then stays silent is caught by
  // on_progress with the same span.
  easy.set(CURLOPT_CONNECTTIMEOUT_MS, settings.first_byte_ms);
  easy.set(CURLOPT_NOSIGNAL, 1L);
  easy.use_headers();
  if (!settings.ca_file.empty()) easy.set(CURLOPT_CAINFO, settings.ca_file.c_str());
  easy.set(CURLOPT_HEADERFUNCTION, on_header);
  easy.set(CURLOPT_HEADERDATA, &t);
  easy.set(CURLOPT_WRITEFUNCTION, on_body);
  easy.set(CURLOPT_WRITEDATA, &t);
  // libcurl calls the progress function only when this is 0; without it neither a stop nor the
  // first-byte deadline would be noticed there.
  easy.set(CURLOPT_NOPROGRESS, 0L);
  easy.set(CURLOPT_XFERINFOFUNCTION, on_progress);
  easy.set(CURLOPT_XFERINFODATA, &t);
  easy.set(CURLOPT_OPENSOCKETFUNCTION, on_open_socket);
  easy.set(CURLOPT_OPENSOCKETDATA, &watch);
  easy.set(CURLOPT_CLOSESOCKETFUNCTION, on_close_socket);
  // libcurl may keep the connection open until the handle is cleaned up, so the data is the
  // caller's watch, which outlives the Transfer.
  easy.set(CURLOPT_CLOSESOCKETDATA, &watch);
  CURLcode rc = easy.perform();
  easy.info(CURLINFO_RESPONSE_CODE, &t.result.status);
  const char* type = nullptr;
  easy.info(CURLINFO_CONTENT_TYPE, &type);
  if (type) t.result.content_type = type;
  long status = t.result.status;
  // A 302 with a body is cut short by on_body, yet counts as completed with its location, which
  // the headers already gave.
  bool stopped_on_purpose = rc == CURLE_WRITE_ERROR && (t.result.refused_body || status < 200 || status > 299);
  t.result.completed = (rc == CURLE_OK || stopped_on_purpose) && !watch.stopped();
  // A member is not moved by a plain return; std::move avoids copying a body of up to 8 MiB.
  return std::move(t.result);
}

std::variant<AcceptedSource, net::HttpResponse> avatar_request_source(const AvatarSettings& settings,
                                                                     const net::HttpRequest& request) {
  auto src = net::query_param(request.query(), "src");
  auto checked = avatar_source_check(settings, src ? std::optional<std::string_view>(*src) : std::nullopt);
  if (auto* refusal = std::get_if<SourceRefusal>(&checked)) return overlay::http::json_error(400, refusal->text);
  AcceptedSource accepted;
  accepted.url = std::move(std::get<std::string>(checked));
  // The check hands back only the address, so it is parsed once more for the host, which stays
  // empty if that fails.
  UrlHandle url = new_url();
  if (url && set_url(url.get(), accepted.url)) {
    accepted.host = ascii::lowered(url_part(url.get(), CURLUPART_HOST).value_or(""));
  }
  return accepted;
}

// Stays false while requests are refused before new_url runs, for example for a missing src.
bool avatar_source_check_ready() { return g_library_looked_up.load(std::memory_order_acquire); }

net::HttpResponse avatar_fetch_answer(const AvatarSettings& settings, const std::string& url, const Fetcher& fetch,
                                      FetchWatch& watch) {
  const net::HttpResponse bad_gateway(502, "", "");
  std::string current = url;
  for (int redirects = 0;;) {
    FetchResult got = fetch(current, watch);
    if (!got.completed) return bad_gateway;
    if (got.status >= 300 && got.status <= 399) {
      ++redirects;
      // With a limit of 4, four redirects are followed, so there are at most five fetches; a
      // redirect from the fifth answers 502.
      if (redirects > kMaxRedirects || !got.location || !overlay::http::is_visible_ascii(*got.location)) {
        return bad_gateway;
      }
      std::string_view location = ascii::trim(*got.location);
      if (location.empty()) return bad_gateway;
      auto next = resolve_location(current, location);
      if (!next) return bad_gateway;
      auto next_checked = avatar_source_check(settings, *next);
      if (!std::holds_alternative<std::string>(next_checked)) return bad_gateway;
      current = std::get<std::string>(next_checked);
      continue;
    }
    if (got.status < 200 || got.status > 299) return bad_gateway;
    auto type = servable_image_type(got.content_type);
    // Repeats the limits of on_body because `fetch` can be any function, not just curl_fetch.
    if (got.refused_body || !type || got.body.size() > kMaxBody) return bad_gateway;
    net::HttpResponse r(200, std::string(*type), std::move(got.body));
    r.set_header("cache-control", "public, max-age=21600, immutable");
    r.set_header("Cross-Origin-Resource-Policy", "cross-origin");
    // Should a browser open the answer as a document anyway, it must neither
    // guess another type nor run or load anything.
    r.set_header("X-Content-Type-Options", "nosniff");
    r.set_header("Content-Security-Policy", "default-src 'none'; sandbox");
    return r;
  }
}

// The watch is local, so only the fetcher can reach it. A caller that wants to stop a fetch runs
// the two steps itself with its own watch.
net::HttpResponse avatar_proxy(const AvatarSettings& settings, const net::HttpRequest& request,
                               const Fetcher& fetch) {
  auto source = avatar_request_source(settings, request);
  if (auto* refusal = std::get_if<net::HttpResponse>(&source)) return std::move(*refusal);
  FetchWatch watch;
  return avatar_fetch_answer(settings, std::get<AcceptedSource>(source).url, fetch, watch);
}

}  // namespace cv::overlay::avatar
