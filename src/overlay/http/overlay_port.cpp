/*
 * Remembers the overlay server's port in a small file and works out which ports to try next. The
 * file's path comes from the overlay token and the first base folder the environment names, so
 * reading and writing must use the same token and lookup to meet at one file. A port read back is
 * only a preference: the candidate list still covers the full range when it is absent or unusable.
 */
#include "overlay/http/overlay_port.h"


#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

#include <openssl/sha.h>

#include "common/hex.h"
#include "overlay/http/url_port.h"

namespace cv {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Names the file by the first six bytes of the token's SHA-256, so different tokens get separate
// files and the token itself does not appear in the folder.
std::string port_file_name(std::string_view overlay_token) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(overlay_token.data()), overlay_token.size(), digest);
  std::string name = "local-overlay-port-";
  for (int i = 0; i < 6; ++i) hex::append_byte(digest[i], name);
  return name;
}

std::optional<std::string> read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return buffer.str();
}

}  // namespace

std::optional<std::filesystem::path> local_overlay_port_path(std::string_view overlay_token, const EnvLookup& env) {
  // The first variable that is set wins, even if its value is empty; later ones are not tried when
  // that folder proves unusable.
  for (const char* name : {"LOCALAPPDATA", "APPDATA", "HOME"}) {
    if (auto base = env(name)) {
      return std::filesystem::path(*base) / "Corvantis" / port_file_name(overlay_token);
    }
  }
  return std::nullopt;
}

std::optional<std::uint16_t> parse_remembered_port(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  // White space is gone by now, so " +4137\n" reaches the parser as "4137".
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  return decimal_port(text);
}

std::optional<std::uint16_t> read_local_overlay_port(std::string_view overlay_token, const EnvLookup& env) {
  auto path = local_overlay_port_path(overlay_token, env);
  if (!path) return std::nullopt;
  auto text = read_text(*path);
  if (!text) return std::nullopt;
  return parse_remembered_port(*text);
}

void remember_overlay_port(std::string_view overlay_token, std::uint16_t port, const EnvLookup& env) {
  auto path = local_overlay_port_path(overlay_token, env);
  if (!path) return;
  // A missing or unreadable file yields nullopt, which never equals a port, so the write goes
  // ahead.
  if (read_local_overlay_port(overlay_token, env) == port) return;
  std::error_code ec;
  std::filesystem::create_directories(path->parent_path(), ec);
  if (ec) return;
  std::ofstream out(*path, std::ios::binary | std::ios::trunc);
  out << port;
}

std::optional<std::uint16_t> preferred_overlay_port(std::optional<std::uint16_t> configured,
                                                    std::string_view overlay_token, const EnvLookup& env) {
  // A configured 0 counts as not configured and falls through to the remembered port.
  if (configured && *configured != 0) return configured;
  return read_local_overlay_port(overlay_token, env);
}

// A preferred 4140 gives 4140, 4137, 4138, 4139, 4141 and so on to 4150: fourteen ports, none
// twice. A preferred 5000 lies outside the range and is left out, giving plain ascending order.
std::vector<std::uint16_t> overlay_port_candidates(std::optional<std::uint16_t> preferred) {
  std::vector<std::uint16_t> ports;
  bool in_range = preferred && *preferred >= kOverlayPortFirst && *preferred <= kOverlayPortLast;
  if (in_range) ports.push_back(*preferred);
  for (std::uint16_t p = kOverlayPortFirst; p <= kOverlayPortLast; ++p) {
    if (!in_range || p != *preferred) ports.push_back(p);
  }
  return ports;
}

}  // namespace cv
