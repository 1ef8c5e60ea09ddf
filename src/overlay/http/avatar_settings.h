// Where the avatar proxy may fetch from and the Referer it sends, as the
// environment sets them. The image hosts and their referrer rules change
// without notice; an installation can follow them without a new build.
#pragma once

#include <string>
#include <vector>

#include "overlay/http/avatar_proxy.h"
#include "overlay/http/env_lookup.h"

namespace cv::overlay::avatar {

// Comma-separated host suffixes that replace the built-in list.
inline constexpr const char* kAvatarHostsVariable = "CORVANTIS_AVATAR_HOSTS";
// An https:// address sent as the Referer instead of the built-in one.
inline constexpr const char* kAvatarRefererVariable = "CORVANTIS_AVATAR_REFERER";

struct AvatarSettingsReading {
  AvatarSettings settings;
  // One line per variable whose value was (partly) ignored; never the value.
  std::vector<std::string> warnings;
};

// The built-in settings with what the environment sets in their place. An
// unset or empty variable keeps the built-in value. Host entries are trimmed
// and lower-cased, empty ones skipped; an entry without the leading dot gets
// one, so that it never matches the tail of another domain ("evilhost.com"
// for "host.com"); entries that are not host names are skipped with a
// warning, and a list left empty keeps the built-in one. A referer that is
// not a plain https:// address (control characters, spaces, no host) could
// break the request's header: it is ignored with a warning.
AvatarSettingsReading read_avatar_settings(const EnvLookup& env = process_env);

}  // namespace cv::overlay::avatar
