// The HMAC key that signs and checks the store files. An installation can set
// its own key in the environment; the key itself is never logged.
#pragma once

#include <array>
#include <cstddef>

namespace cv {

inline constexpr std::size_t kSnapshotKeySize = 33;
// 66 hexadecimal digits (33 bytes) that replace the built-in key.
inline constexpr const char* kSnapshotKeyVariable = "CORVANTIS_SNAPSHOT_KEY";

using SnapshotKey = std::array<unsigned char, kSnapshotKeySize>;

// The configured key, or the built-in one when the variable is unset, empty
// or not 66 hex digits (a wrong value is reported once, without its content).
SnapshotKey snapshot_signing_key();

}  // namespace cv
