/*
 * Matches an overlay token against the configured one; an empty configured token, unequal lengths
 * or a missing crypto library mean no match.
 */
#include "overlay/token_compare.h"

#include "common/crypto_library.h"

namespace cv {

bool overlay_token_matches(std::string_view given, std::string_view configured) {
  if (configured.empty() || given.size() != configured.size()) return false;
  const crypto::Library* lib = crypto::library();
  return lib && lib->memcmp(given.data(), configured.data(), given.size()) == 0;
}

}  // namespace cv
