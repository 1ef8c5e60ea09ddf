/*
 * Copies the value into its own string, since getenv's buffer can later change.
 */
#include "overlay/http/env_lookup.h"

#include <cstdlib>

namespace cv {

std::optional<std::string> process_env(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

}  // namespace cv
