#include "overlay/http/avatar_image_type.h"

#include <array>
#include <utility>

#include "common/ascii_text.h"

namespace cv::overlay::avatar {

namespace {

// RFC 9110 tchar.
bool is_token_char(char c) {
  return ascii::is_alnum(c) || std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Takes a token off the front of `s`; empty when there is none.
std::string_view take_token(std::string_view& s) {
  std::size_t n = 0;
  while (n < s.size() && is_token_char(s[n])) ++n;
  std::string_view token = s.substr(0, n);
  s.remove_prefix(n);
  return token;
}

void skip_ows(std::string_view& s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
}

// Takes a quoted string off the front of `s`; false when it is not one.
bool take_quoted(std::string_view& s) {
  if (s.empty() || s.front() != '"') return false;
  for (std::size_t i = 1; i < s.size(); ++i) {
    auto c = static_cast<unsigned char>(s[i]);
    if (c == '"') {
      s.remove_prefix(i + 1);
      return true;
    }
    if (c == '\\') {
      if (++i == s.size()) return false;
      c = static_cast<unsigned char>(s[i]);
      if (c != '\t' && (c < 0x20 || c == 0x7f)) return false;
    } else if (c != '\t' && (c < 0x20 || c == 0x7f)) {
      return false;
    }
  }
  return false;
}

// `s` is a well-formed parameter list: *( OWS ";" OWS [ token "=" ( token / quoted-string ) ] ).
bool parameters_ok(std::string_view s) {
  for (;;) {
    skip_ows(s);
    if (s.empty()) return true;
    if (s.front() != ';') return false;
    s.remove_prefix(1);
    skip_ows(s);
    if (s.empty() || s.front() == ';') continue;
    if (take_token(s).empty() || s.empty() || s.front() != '=') return false;
    s.remove_prefix(1);
    if (take_token(s).empty() && !take_quoted(s)) return false;
  }
}

// Subtype as written (lower-cased) -> the type answered.
constexpr std::array<std::pair<std::string_view, std::string_view>, 9> kRasterTypes = {{
    {"png", "image/png"},
    {"jpeg", "image/jpeg"},
    {"jpg", "image/jpeg"},
    {"gif", "image/gif"},
    {"webp", "image/webp"},
    {"avif", "image/avif"},
    {"bmp", "image/bmp"},
    {"x-icon", "image/x-icon"},
    {"vnd.microsoft.icon", "image/x-icon"},
}};

}  // namespace

std::optional<std::string_view> servable_image_type(std::string_view content_type) {
  std::string_view s = ascii::trim(content_type);
  if (take_token(s) != "image" || s.empty() || s.front() != '/') return std::nullopt;
  s.remove_prefix(1);
  std::string subtype = ascii::lowered(take_token(s));
  if (!parameters_ok(s)) return std::nullopt;
  for (const auto& [name, answered] : kRasterTypes) {
    if (subtype == name) return answered;
  }
  return std::nullopt;
}

}  // namespace cv::overlay::avatar
