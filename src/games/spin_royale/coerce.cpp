/*
 * Looks up nested members of page documents, turns doubles into JSON numbers and checks or filters
 * text. The readings return truth values or pointers into the document, so nothing is copied and a
 * returned pointer lives no longer than that document.
 */
#include "games/spin_royale/coerce.h"

#include <cmath>
#include <cstdint>

#include "common/lenient_json.h"
#include "common/utf8.h"

namespace cv {

bool sr_json_truthy_field(const Json* object, std::string_view key) {
  return lenient::truthy(lenient::member(object, key), lenient::Truth::Script);
}

bool sr_game_state_flag(const Json* doc, std::string_view name) {
  return lenient::truthy(lenient::member(lenient::member(doc, "gameState"), name), lenient::Truth::Script);
}

const Json* sr_user_field(const Json* doc, std::string_view key) {
  return lenient::member(lenient::member(doc, "user"), key);
}

Json json_number_from_f64(double x) {
  if (!std::isfinite(x)) return Json(nullptr);
  // Below 2^53 a whole double converts to an integer exactly: 3.0 becomes 3, while 2.5 stays a
  // float. 2^53 itself stays a float, because 2^53 + 1 already rounds to it.
  constexpr double kExactLimit = 9007199254740992.0;  // 2^53
  if (std::fabs(x) < kExactLimit && x == std::trunc(x)) return Json(static_cast<std::int64_t>(x));
  return Json(x);
}

bool is_short_slug(std::string_view text) {
  if (text.size() < 2 || text.size() > 24) return false;
  for (char c : text) {
    // Bytes are compared, so an upper-case letter or any byte of a multi-byte character refuses
    // the whole text.
    bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '.' || c == '_';
    if (!ok) return false;
  }
  return true;
}

namespace {

bool invisible(char32_t cp) {
  switch (cp) {
    case 0x0085: case 0x00AD: case 0x061C: case 0x115F: case 0x1160: case 0x180E:
    case 0x3164: case 0xFEFF: case 0xFFA0:
      return true;
    default:
      break;
  }
  return (cp >= 0x200B && cp <= 0x200F) || (cp >= 0x202A && cp <= 0x202E) ||
         (cp >= 0x2060 && cp <= 0x2064) || (cp >= 0x2066 && cp <= 0x206F);
}

}  // namespace

std::string strip_invisible_chars(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    char32_t cp;
    std::size_t len = utf8::decode(text, pos, cp);
    if (len == 0) {  // not UTF-8 here: keep the byte as it is
      out.push_back(text[pos++]);
      continue;
    }
    if (!invisible(cp)) out.append(text.substr(pos, len));
    // Moves past the whole code point even when it was dropped, so the next decode starts on a
    // boundary.
    pos += len;
  }
  return out;
}

}  // namespace cv
