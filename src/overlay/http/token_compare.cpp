/*
 * Refuses unequal lengths before comparing, because CRYPTO_memcmp reads the same byte count from
 * both buffers.
 */
#include "overlay/http/token_compare.h"

#include <openssl/crypto.h>

namespace cv {

bool overlay_token_matches(std::string_view given, std::string_view configured) {
  if (configured.empty() || given.size() != configured.size()) return false;
  return CRYPTO_memcmp(given.data(), configured.data(), given.size()) == 0;
}

}  // namespace cv
