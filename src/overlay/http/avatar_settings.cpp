/*
 * Builds the avatar settings by laying two environment variables over the built-in values. The
 * host list is split at commas and each entry judged on its own, and it replaces the built-in list
 * only if at least one entry holds. The referer is taken whole or not at all.
 */
#include "overlay/http/avatar_settings.h"

#include <string_view>
#include <utility>

#include "common/ascii_text.h"

namespace cv::overlay::avatar {
namespace {

constexpr std::string_view kBadHostsWarning =
    "[overlay] CORVANTIS_AVATAR_HOSTS: entries that are not host names were ignored";
constexpr std::string_view kNoHostsWarning =
    "[overlay] CORVANTIS_AVATAR_HOSTS names no host; using the built-in avatar hosts";
constexpr std::string_view kBadRefererWarning =
    "[overlay] CORVANTIS_AVATAR_REFERER is not an https:// address; using the built-in referer";

// ".label.label": letters, digits, '-' and inner dots.
bool is_host_suffix(std::string_view s) {
  if (s.size() < 2 || s.front() != '.' || s[1] == '.' || s.back() == '.') return false;
  for (std::size_t i = 1; i < s.size(); ++i) {
    char c = s[i];
    // A dot passes only after a character that is not a dot, so ".a..b" is refused.
    if (!ascii::is_alnum(c) && c != '-' && !(c == '.' && s[i - 1] != '.')) return false;
  }
  return true;
}

// Visible ASCII only, "https://" and a non-empty host part.
bool is_https_address(std::string_view s) {
  for (char c : s) {
    if (c <= ' ' || c >= 0x7f) return false;
  }
  constexpr std::string_view kScheme = "https://";
  if (s.size() <= kScheme.size() || !ascii::iequals(s.substr(0, kScheme.size()), kScheme)) return false;
  std::string_view rest = s.substr(kScheme.size());
  return rest.find_first_of("/?#") != 0;
}

}  // namespace

AvatarSettingsReading read_avatar_settings(const EnvLookup& env) {
  AvatarSettingsReading out;

  if (auto hosts = env(kAvatarHostsVariable); hosts && !ascii::trim(*hosts).empty()) {
    std::vector<std::string> suffixes;
    bool skipped = false;
    std::string_view rest = *hosts;
    while (true) {
      std::size_t comma = rest.find(',');
      // Without a further comma, substr(0, npos) takes the whole rest. "a.com, ,.b.com" gives
      // ".a.com" and ".b.com"; the blank entry does not count as skipped.
      std::string entry = ascii::lowered(ascii::trim(rest.substr(0, comma)));
      if (!entry.empty()) {
        if (entry.front() != '.') entry.insert(entry.begin(), '.');
        if (is_host_suffix(entry)) {
          suffixes.push_back(std::move(entry));
        } else {
          skipped = true;
        }
      }
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
    // A value of commas alone gives no suffix and skips nothing, so the built-in list stays
    // without a warning.
    if (!suffixes.empty()) {
      out.settings.allowed_suffixes = std::move(suffixes);
      if (skipped) out.warnings.emplace_back(kBadHostsWarning);
    } else if (skipped) {
      out.warnings.emplace_back(kNoHostsWarning);
    }
  }

  if (auto referer = env(kAvatarRefererVariable); referer && !referer->empty()) {
    if (is_https_address(*referer)) {
      out.settings.referer = std::move(*referer);
    } else {
      out.warnings.emplace_back(kBadRefererWarning);
    }
  }
  return out;
}

}  // namespace cv::overlay::avatar
