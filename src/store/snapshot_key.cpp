// The built-in key is assembled at run time from two masks, so the binary
// carries no copy of it in one piece.
#include "store/snapshot_key.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/hex.h"

namespace cv {
namespace {

const SnapshotKey kKeyA = {0xe7, 0xe9, 0x36, 0xa9, 0x40, 0xfd, 0xf0, 0xcd, 0xca, 0x8d, 0x87,
                               0x1d, 0x98, 0xdc, 0xb0, 0x49, 0xf3, 0x89, 0xc0, 0xac, 0xbe, 0x3f,
                               0xae, 0x04, 0x21, 0xa7, 0xb9, 0x25, 0xd8, 0x3d, 0x59, 0x48, 0x7b};
const SnapshotKey kKeyB = {0x9a, 0x2f, 0x01, 0x40, 0x7d, 0x6a, 0xa2, 0x7d, 0x3e, 0xad, 0xf4,
                               0xe8, 0x08, 0xb8, 0xbf, 0xbc, 0x69, 0xa1, 0xa1, 0x0e, 0x68, 0x71,
                               0x41, 0x3e, 0x95, 0x4b, 0xd6, 0x18, 0xe7, 0xe5, 0x65, 0xae, 0x8c};

bool key_from_hex(const char* text, SnapshotKey& out) {
  if (std::strlen(text) != 2 * kSnapshotKeySize) return false;
  for (std::size_t i = 0; i < kSnapshotKeySize; ++i) {
    int hi = hex::digit_value(text[2 * i]);
    int lo = hex::digit_value(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    out[i] = static_cast<unsigned char>(hi * 16 + lo);
  }
  return true;
}

std::atomic<bool> g_reported_bad_setting{false};

}  // namespace

SnapshotKey snapshot_signing_key() {
  SnapshotKey key{};
  const char* configured = std::getenv(kSnapshotKeyVariable);
  if (configured && *configured) {
    if (key_from_hex(configured, key)) return key;
    if (!g_reported_bad_setting.exchange(true)) {
      std::fprintf(stderr, "[store] %s is not %zu hex digits; using the built-in snapshot key\n",
                   kSnapshotKeyVariable, 2 * kSnapshotKeySize);
    }
  }
  // Read through volatile so the optimiser cannot fold the two masks into one.
  const volatile unsigned char* mask = kKeyB.data();
  for (std::size_t i = 0; i < kSnapshotKeySize; ++i) key[i] = kKeyA[i] ^ mask[i];
  return key;
}

}  // namespace cv
