// What of a live message may leave the machine: a bounded, redacted copy of
// its JSON, the size estimate every budget is counted in, and the test that
// keeps raw payload bytes with a secret in them out of a sample.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/json.h"

namespace cv::atlas {

struct Redacted {
  Json value;
  bool truncated = false;
  // Some value was left unread: past the depth, the width of a container or
  // the budget. A cut text is read whole and does not count.
  bool unread = false;
  // Some key looked secret or some text held a session cookie.
  bool secret_seen = false;
  std::int64_t bytes_used = 0;

  // Whether the payload's raw bytes may go beside this copy. The bytes hold
  // the same values with no key names to find a secret by, so they go only
  // where the redaction read everything and found nothing to hide.
  bool clears_raw_bytes() const { return !unread && !secret_seen; }
};

// A copy of `value` within `budget` estimated bytes, with every value under
// a secret-like key and every text holding a session cookie redacted. The
// top-level "payloadAsU8" entry is left out.
Redacted redact_json(const Json& value, std::int64_t budget);

std::int64_t json_size_estimate(const Json& value);

// Whether raw bytes hold what the redaction would have hidden in JSON: a
// session cookie name followed by "=" or a secret-like key name, in any case.
bool bytes_look_secret(std::string_view bytes);

}  // namespace cv::atlas
