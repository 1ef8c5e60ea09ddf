/*
 * Turns a request path into a response in stages: names are screened first, then a path ending in
 * .js takes its own route, and the rest try an encrypted copy before the plain file. The stages
 * share no state and pass results as values, so the order of the checks in serve_overlay_asset is
 * what keeps refused names from reaching the disk. Non-script bodies end in serve_asset_range,
 * which picks between a 200, 206 or 416 answer; scripts are answered whole, whatever range was
 * asked for.
 */
#include "overlay/http/asset_route.h"

#include <sys/stat.h>

#include <array>
#include <cstdint>
#include <limits>
#include <utility>

#include "common/ascii_text.h"
#include "overlay/http/http_responses.h"
#include "overlay/http/overlay_files.h"

namespace cv::overlay::assets {

namespace {

using overlay::http::json_error;

// Names Windows maps to devices whatever the extension; refused everywhere
// so a folder copied to Windows behaves the same.
bool is_reserved_device_name(std::string_view stem_upper) {
  for (std::string_view name : {"CON", "PRN", "AUX", "NUL"}) {
    if (stem_upper == name) return true;
  }
  // Expects upper case already. COM1 to COM9 and LPT1 to LPT9 match; COM0 and COM10 do not.
  return stem_upper.size() == 4 && (stem_upper.substr(0, 3) == "COM" || stem_upper.substr(0, 3) == "LPT") &&
         stem_upper[3] >= '1' && stem_upper[3] <= '9';
}

// The piece must not be empty, since back() is read without a check; path_refused lets empty
// pieces through before calling this.
bool piece_refused(std::string_view piece) {
  if (piece.find(':') != std::string_view::npos) return true;
  // Windows drops trailing dots and spaces, so such a name would land on a different file there.
  if (piece.back() == '.' || piece.back() == ' ') return true;
  for (char c : piece) {
    // Where char is signed, bytes from 0x80 up would compare as negative and UTF-8 names would be
    // refused as control characters.
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) return true;
  }
  // The stem ends at the first dot, not the last, so "con.tar.png" is tested as "CON" and refused.
  return is_reserved_device_name(ascii::uppered(piece.substr(0, piece.find('.'))));
}

// The callback says whether a piece is acceptable, hence the negation. Empty, "." and ".." pieces
// are not judged here; the path still goes through safe_join before a file is opened.
bool path_refused(std::string_view path) {
  return !ascii::for_each_path_piece(path, [](std::string_view piece) {
    return piece.empty() || piece == "." || piece == ".." || !piece_refused(piece);
  });
}

// A digit string too large for a signed 64-bit number counts as the largest.
std::int64_t saturating_parse(std::string_view digits) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  std::int64_t n = 0;
  for (char c : digits) {
    int d = c - '0';
    // Tested before multiplying, because signed overflow is undefined. With n at
    // 922337203685477580, a next digit of 7 just fits, while 8 returns kMax.
    if (n > (kMax - d) / 10) return kMax;
    n = n * 10 + d;
  }
  return n;
}

// True for an empty string too, which lets "bytes=5-" and "bytes=-5" through; the caller rejects
// the case where both sides are empty.
bool all_digits(std::string_view s) {
  for (char c : s) {
    if (!ascii::is_digit(c)) return false;
  }
  return true;
}

net::HttpResponse serve_script(const OverlayConfig& assets, std::string_view path) {
  // Folders in the request are dropped: "a/b/app.js" looks up "app.js.enc" directly under
  // overlays_dir.
  std::size_t slash = path.find_last_of("/\\");
  std::string_view file = slash == std::string_view::npos ? path : path.substr(slash + 1);
  // The length test comes first so that file[0] is never read from an empty name. A bare ".js" is
  // long enough but fails on its first character.
  bool name_ok = file.size() >= 3 && file.size() <= 128 && ascii::lowered(file).ends_with(".js") &&
                 ascii::is_alnum(file[0]);
  for (char c : file) name_ok = name_ok && (ascii::is_alnum(c) || c == '-' || c == '.' || c == '_');
  if (!name_ok) return json_error(400, "invalid js filename");

  std::string rel = std::string(file) + ".enc";
  auto full = overlay::files::safe_join(assets.overlays_dir, rel);
  if (!full) return json_error(400, "invalid js path");
  // Looked up before reading, so a file the manifest does not list is never opened.
  auto expected = assets.manifest.find(rel);
  if (expected == assets.manifest.end()) return json_error(404, "js not bundled");
  auto read = overlay::files::read_whole_file(*full);
  if (read.status == overlay::files::ReadStatus::Missing) return json_error(404, "js not found");
  if (read.status != overlay::files::ReadStatus::Ok) return overlay::http::status_text_response(500);
  // The manifest digest covers the encrypted bytes, so it is compared before decryption.
  if (!overlay::files::digest_matches(read.bytes, expected->second)) {
    return json_error(409, "js integrity check failed");
  }
  auto plain = overlay::files::decrypt_overlay_blob(assets.key, read.bytes);
  auto* text = std::get_if<std::string>(&plain);
  if (!text) return json_error(500, "js decrypt failed");
  net::HttpResponse r(200, "application/javascript; charset=utf-8", std::move(*text));
  r.set_header("cache-control", "no-cache");
  return r;
}

}  // namespace

std::string_view mime_for_extension(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 16> kTypes = {{
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".webp", "image/webp"},
      {".gif", "image/gif"},
      {".svg", "image/svg+xml"},
      {".mp4", "video/mp4"},
      {".webm", "video/webm"},
      {".css", "text/css"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".json", "application/json"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".ttf", "font/ttf"},
      {".otf", "font/otf"},
  }};
  // Matching ignores case, and no ending in the table is a suffix of another, so the order of
  // entries does not matter.
  std::string lower = ascii::lowered(path);
  for (const auto& [ending, type] : kTypes) {
    if (lower.ends_with(ending)) return type;
  }
  return "application/octet-stream";
}

net::HttpResponse serve_asset_range(std::string body, std::string_view media_type,
                                    std::optional<std::string_view> range, std::optional<std::string> etag,
                                    std::string_view cache_policy) {
  auto finish = [&](net::HttpResponse r) {
    r.set_header("content-type", std::string(media_type));
    r.set_header("cache-control", std::string(cache_policy));
    r.set_header("accept-ranges", "bytes");
    if (etag) r.set_header("etag", *etag);
    return r;
  };
  // Moves body out, so it may run once and nothing may use body afterwards.
  auto whole = [&] { return finish(net::HttpResponse(200, "", std::move(body))); };
  if (!range) return whole();

  std::string_view spec = ascii::trim(*range);
  if (spec.substr(0, 6) != "bytes=") return whole();
  spec.remove_prefix(6);
  std::size_t dash = spec.find('-');
  if (dash == std::string_view::npos) return whole();
  std::string_view first = spec.substr(0, dash);
  std::string_view last = spec.substr(dash + 1);
  // A malformed range is ignored and the full body sent. So is a list such as "0-1,5-6", whose
  // part after the first dash holds more than digits.
  if (!all_digits(first) || !all_digits(last) || (first.empty() && last.empty())) return whole();

  const auto len = static_cast<std::int64_t>(body.size());
  std::int64_t start;
  std::int64_t end;
  if (!first.empty()) {
    start = saturating_parse(first);
    end = last.empty() ? len - 1 : saturating_parse(last);
  } else {
    std::int64_t suffix = saturating_parse(last);
    // "bytes=-200" of 1000 bytes gives 800 to 999; a suffix of 5000 starts at 0 instead of going
    // negative.
    start = suffix >= len ? 0 : len - suffix;
    end = len - 1;
  }
  // An empty body has end at -1 for "bytes=0-", and "bytes=-0" of 1000 bytes gives start 1000
  // after end 999; both are answered 416.
  if (start < 0 || end < 0 || end >= len || end < start) {
    net::HttpResponse r(416, "", "");
    r.set_header("content-range", "bytes */" + std::to_string(len));
    return finish(std::move(r));
  }
  // Both ends are inclusive, hence the + 1: "bytes=0-99" copies 100 bytes.
  net::HttpResponse r(206, "", body.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start + 1)));
  r.set_header("content-range",
               "bytes " + std::to_string(start) + "-" + std::to_string(end) + "/" + std::to_string(len));
  r.set_header("content-length", std::to_string(end - start + 1));
  return finish(std::move(r));
}

net::HttpResponse serve_overlay_asset(const OverlayConfig& assets, std::string_view path,
                                      std::optional<std::string_view> range) {
  if (path_refused(path)) return json_error(404, "not found");
  std::string lower = ascii::lowered(path);
  // Encrypted files are not handed out under their own names, and pages are not served by this
  // route; the lowered copy catches "X.HTML" as well.
  if (lower.ends_with(".html") || lower.ends_with(".html.enc") || lower.ends_with(".enc")) {
    return json_error(404, "not found");
  }
  if (lower.ends_with(".js")) return serve_script(assets, path);

  if (auto enc = overlay::files::safe_join(assets.overlays_dir, std::string(path) + ".enc")) {
    auto read = overlay::files::read_whole_file(*enc);
    // A read that does not succeed falls through to the plain file, but a copy that was read and
    // fails to decrypt ends in a 500 with no fallback.
    if (read.status == overlay::files::ReadStatus::Ok) {
      auto plain = overlay::files::decrypt_overlay_blob(assets.key, read.bytes);
      auto* text = std::get_if<std::string>(&plain);
      if (!text) return json_error(500, "asset decrypt failed");
      return serve_asset_range(std::move(*text), mime_for_extension(path), range, std::nullopt, "no-cache");
    }
  }

  auto plain_path = overlay::files::safe_join(assets.overlays_dir, path);
  if (!plain_path) return overlay::http::not_found_response();
  struct stat st {};
  // Directories and other non-regular files are answered as not found; the same stat supplies the
  // size and time for the etag.
  if (::stat(plain_path->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return overlay::http::not_found_response();
  auto read = overlay::files::read_whole_file(*plain_path);
  if (read.status != overlay::files::ReadStatus::Ok) return overlay::http::not_found_response();

  std::int64_t mtime_ms = 0;
  // Times before 1970 count as 0. Otherwise 5 s and 250,000,000 ns give 5250, and a 1234-byte file
  // gets the tag W/"1234-5250".
  if (st.st_mtim.tv_sec >= 0) {
    mtime_ms = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
  }
  std::string etag = "W/\"" + std::to_string(st.st_size) + "-" + std::to_string(mtime_ms) + "\"";
  return serve_asset_range(std::move(read.bytes), mime_for_extension(path), range, std::move(etag),
                           "public, max-age=0");
}

}  // namespace cv::overlay::assets
