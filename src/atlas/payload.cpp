/*
 * Pulls out of a live frame what a JSON copy of it does not carry: the raw payload bytes, the room
 * id and the type text. Each reader looks a member up, checks its shape and gives nothing on a
 * mismatch instead of repairing it. The bytes may come in three JSON shapes, which are brought to
 * one byte string, cut at kMaxPayloadBytes, tested for secrets and encoded as base64 again. No
 * state is kept between calls.
 */
#include "atlas/payload.h"

#include <algorithm>
#include <cstdint>
#include <vector>
#include <string_view>

#include "atlas/limits.h"
#include "atlas/redact.h"
#include "common/base64.h"
#include "common/lenient_json.h"

namespace cv::atlas {

namespace {

int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Standard base64; the padding may be left off. Nothing on any other text.
std::optional<std::string> decode_base64(std::string_view text) {
  std::size_t pad = 0;
  while (pad < 2 && !text.empty() && text.back() == '=') text.remove_suffix(1), ++pad;
  // One character left over holds 6 bits, less than a byte, so a length of 4n+1 is refused. Where
  // padding is given it must complete the group: "QQ" and "QQ==" pass, "QQ=" does not.
  if (text.size() % 4 == 1 || (pad > 0 && (text.size() + pad) % 4 != 0)) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3 + 2);
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    int v = base64_value(c);
    if (v < 0) return std::nullopt;
    // Bits already written out just run off the top of the unsigned accumulator. "QUI" is 16, 20,
    // 8, which yields "A" after the second character and "B" after the third.
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xFF));
    }
  }
  return out;
}

std::optional<std::uint8_t> byte_value(const Json& v) {
  if (v.is_number_unsigned()) {
    auto n = v.get<std::uint64_t>();
    return n <= 255 ? std::optional<std::uint8_t>(static_cast<std::uint8_t>(n)) : std::nullopt;
  }
  if (v.is_number_integer()) {
    auto n = v.get<std::int64_t>();
    return n >= 0 && n <= 255 ? std::optional<std::uint8_t>(static_cast<std::uint8_t>(n)) : std::nullopt;
  }
  if (v.is_number_float()) {
    double d = v.get<double>();
    // The range test comes first because casting a double outside int's range is undefined; NaN
    // fails it too. 65.0 is taken as 65, 1.5 is refused.
    if (d >= 0 && d <= 255 && d == static_cast<double>(static_cast<int>(d))) return static_cast<std::uint8_t>(d);
  }
  return std::nullopt;
}

// A decimal index without sign or leading zero, at most 9 digits.
std::optional<std::size_t> index_key(std::string_view key) {
  // Refusing "01" beside "1" means no two keys can name the same index.
  if (key.empty() || key.size() > 9 || (key.size() > 1 && key[0] == '0')) return std::nullopt;
  std::size_t n = 0;
  for (char c : key) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<std::size_t>(c - '0');
  }
  return n;
}

std::optional<std::string> bytes_of(const Json& v, bool& truncated) {
  if (v.is_string()) {
    auto decoded = decode_base64(v.get_ref<const std::string&>());
    if (!decoded) return std::nullopt;
    if (decoded->size() > kMaxPayloadBytes) {
      decoded->resize(kMaxPayloadBytes);
      truncated = true;
    }
    return decoded;
  }
  if (v.is_array()) {
    std::string out;
    for (const Json& e : v) {
      // Tested before the element is read, so an array of exactly kMaxPayloadBytes elements is not
      // marked truncated.
      if (out.size() == kMaxPayloadBytes) {
        truncated = true;
        break;
      }
      auto b = byte_value(e);
      if (!b) return std::nullopt;
      out.push_back(static_cast<char>(*b));
    }
    return out;
  }
  if (v.is_object()) {
    const std::size_t bound = std::min(v.size(), kMaxPayloadBytes);
    truncated = v.size() > kMaxPayloadBytes;
    std::string out(bound, '\0');
    std::vector<bool> seen(bound, false);
    for (auto it = v.begin(); it != v.end(); ++it) {
      auto index = index_key(it.key());
      // Bytes are placed by index, as key order need not be numeric: as text, "10" sorts before
      // "2".
      if (!index || *index >= bound) continue;
      auto b = byte_value(it.value());
      if (!b) return std::nullopt;
      out[*index] = static_cast<char>(*b);
      seen[*index] = true;
    }
    // Every index below the bound must have come up. {"0": 1, "x": 2} has bound 2 but no index 1,
    // so it is refused.
    for (bool s : seen) {
      if (!s) return std::nullopt;
    }
    return out;
  }
  return std::nullopt;
}

}  // namespace

std::optional<PayloadBytes> read_payload_bytes(const Json& frame) {
  const Json* source = lenient::member(lenient::member(frame, "payload"), "payloadAsU8");
  if (!source || source->is_null()) source = lenient::member(frame, "payloadAsU8");
  if (!source) return std::nullopt;
  bool truncated = false;
  auto bytes = bytes_of(*source, truncated);
  if (!bytes || bytes->empty()) return std::nullopt;
  // The secret test sees the bytes after the cut, the same ones that are encoded.
  return PayloadBytes{base64::encode(*bytes), truncated, bytes_look_secret(*bytes)};
}

std::optional<std::string> atlas_room_id(const Json& payload) {
  const Json* id = lenient::member(lenient::member(payload, "common"), "roomId");
  if (!id || !id->is_string()) return std::nullopt;
  const auto& s = id->get_ref<const std::string&>();
  if (s.empty() || s.size() > 40) return std::nullopt;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  return s;
}

std::optional<std::string> atlas_studio_type(const Json& frame) {
  const Json* type = lenient::member(frame, "type");
  if (!type || !type->is_string()) return std::nullopt;
  const auto& s = type->get_ref<const std::string&>();
  if (s.empty() || s.size() > 64) return std::nullopt;
  for (char c : s) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return std::nullopt;
  }
  return s;
}

}  // namespace cv::atlas
