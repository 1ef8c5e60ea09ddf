/*
 * Works out which port an address text names without parsing the whole URL. url_port trims the
 * text, splits off the scheme, cuts out the authority, drops any user info and separates host from
 * port; decimal_port then reads an explicit port, and default_port supplies a missing one. Text
 * that fails a check gives nothing, which compares unequal to every real port. header_text stands
 * apart and only fetches and vets a header.
 */
#include "overlay/http/url_port.h"

#include <cctype>

namespace cv {
namespace {

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_ascii_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_ascii_space(s.back())) s.remove_suffix(1);
  return s;
}

bool valid_scheme(std::string_view scheme) {
  if (scheme.empty() || !std::isalpha(static_cast<unsigned char>(scheme.front()))) return false;
  for (char c : scheme) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

// Special schemes must name a host and treat a backslash like a slash. "file" is listed by itself
// because it has no default port.
bool special(std::string_view scheme) { return default_port(scheme) || scheme == "file"; }

// Code points a URL host may not hold.
bool forbidden_host_char(char c) {
  auto u = static_cast<unsigned char>(c);
  if (u < 0x20 || u == 0x7f) return true;
  switch (c) {
    case ' ': case '#': case '/': case ':': case '<': case '>': case '?': case '@':
    case '[': case '\\': case ']': case '^': case '|': case '%':
      return true;
    default:
      return false;
  }
}

}  // namespace

std::optional<std::uint16_t> decimal_port(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // Checking after each digit keeps the value at 655359 or less, so it cannot overflow however
    // long the text is. "65536" fails on its last digit, while leading zeros pass: "0080" gives
    // 80.
    if (value > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

std::optional<std::uint16_t> url_port(std::string_view text) {
  text = trim(text);
  if (text.empty()) return std::nullopt;
  std::string lowered_scheme = "http";
  std::string_view rest = text;
  if (auto sep = text.find("://"); sep != std::string_view::npos) {
    std::string_view scheme = text.substr(0, sep);
    if (!valid_scheme(scheme)) return std::nullopt;
    lowered_scheme.clear();
    for (char c : scheme) lowered_scheme.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    rest = text.substr(sep + 3);
  }
  // Tabs and line breaks inside a URL are dropped by URL parsing; a text
  // that holds them is no address a page would send, so refuse it.
  for (char c : rest) {
    if (c == '\t' || c == '\n' || c == '\r') return std::nullopt;
  }
  bool is_special = special(lowered_scheme);
  // Without a delimiter `end` is npos, and substr takes the whole rest as the authority.
  auto end = rest.find_first_of(is_special ? "/?#\\" : "/?#");
  std::string_view authority = rest.substr(0, end);
  // The last "@" ends the user info, so "a@b@host:81" leaves "host:81".
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);

  std::string_view host;
  std::string_view port;
  bool has_port = false;
  // A bracketed IPv6 host has colons of its own, so the port is looked for only behind the
  // bracket: "[::1]:8080" gives host "[::1]" and port "8080".
  if (!authority.empty() && authority.front() == '[') {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    host = authority.substr(0, close + 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      has_port = true;
      port = after.substr(1);
    }
  } else {
    auto colon = authority.rfind(':');
    if (colon != std::string_view::npos) {
      has_port = true;
      port = authority.substr(colon + 1);
    }
    // Without a colon this takes the whole authority. With several, as in "a:b:80", the host keeps
    // one and the loop below refuses it.
    host = authority.substr(0, colon);
    for (char c : host) {
      if (forbidden_host_char(c)) return std::nullopt;
    }
  }
  if (is_special && host.empty()) return std::nullopt;
  // A colon with nothing after it counts as no port, so "localhost:" falls through to the http
  // default, 80.
  if (has_port && !port.empty()) return decimal_port(port);
  return default_port(lowered_scheme);
}

std::optional<std::string> header_text(const net::HttpRequest& request, std::string_view name) {
  const std::string* value = request.header(name);
  if (!value) return std::nullopt;
  for (char c : *value) {
    auto u = static_cast<unsigned char>(c);
    // Returning empty text instead of nothing lets a caller tell an unusable header from a missing
    // one.
    if (c != '\t' && (u < 0x20 || u >= 0x7f)) return std::string();
  }
  return *value;
}

}  // namespace cv
