/*
 * Trims a sample to fixed budgets, holds it in a bounded outbox and renders it as JSON.
 * atlas_fit_sample has to run before atlas_queue_sample, because it sets the size that the outbox
 * adds on admission and subtracts on eviction. A queued sample's size must therefore stay
 * unchanged. The numeric value of the reason decides which sample gives way.
 */
#include "atlas/sample.h"

#include <algorithm>

#include "atlas/limits.h"
#include "atlas/names.h"
#include "atlas/redact.h"

namespace cv::atlas {

std::string_view sample_reason_name(SampleReason reason) {
  switch (reason) {
    case SampleReason::NewType: return "new_type";
    case SampleReason::NewField: return "new_field";
    case SampleReason::Unparsed: return "unparsed";
    case SampleReason::RefreshField: return "refresh_field";
    // Leaves the switch for the shared return, so a value outside the enum also reads "refresh".
    case SampleReason::Refresh: break;
  }
  return "refresh";
}

int atlas_sample_class(const AtlasSample& s) { return static_cast<int>(s.reason); }

std::int64_t paths_size(const std::vector<std::string>& paths) {
  std::int64_t total = 0;
  for (const auto& p : paths) total += static_cast<std::int64_t>(utf16_length(p)) + 3;
  return total;
}

void atlas_fit_sample(AtlasSample& s) {
  // Paths: the longest leading run that fits.
  std::int64_t kept_size = 0;
  std::size_t kept = 0;
  // Stops at the first path that does not fit, even if a later one is shorter. The 3 extra units
  // of a path count only against the paths after it.
  for (; kept < s.paths.size(); ++kept) {
    const auto len = static_cast<std::int64_t>(utf16_length(s.paths[kept]));
    if (kept_size + len > kFitPathUnits) break;
    kept_size += len + 3;
  }
  s.paths.resize(kept);
  const std::int64_t p = kept_size;

  const std::int64_t g = p + kSampleOverhead > kFittedSampleBytes ? 0 : kFittedSampleBytes - kSampleOverhead - p;
  const std::int64_t d = json_size_estimate(s.json);
  const std::int64_t f = s.b64 ? static_cast<std::int64_t>(s.b64->size()) : 0;
  std::int64_t b64_budget = f;
  std::int64_t json_budget = d;
  if (d + f > g) {
    // Each side is sure of half, and what one leaves unused goes to the other. With g = 100, d =
    // 80 and f = 70 both get 50; with d = 30 and f = 90, JSON keeps 30 and base64 gets 70.
    const std::int64_t h = g / 2;
    if (f > h) {
      b64_budget = d > h ? g - h : g - d;
      json_budget = d > h ? h : d;
    } else {
      b64_budget = f;
      json_budget = g - f;
    }
  }
  if (b64_budget < f) {
    // Base64 encodes in groups of four characters, so a budget of 50 keeps 48 and the text still
    // ends on a whole group.
    const std::int64_t cut = b64_budget > 0 ? b64_budget / 4 * 4 : 0;
    if (cut == 0) {
      s.b64.reset();
    } else {
      s.b64->resize(static_cast<std::size_t>(cut));
    }
    s.b64_truncated = true;
  }
  if (json_budget < d) {
    s.truncated = true;
    std::int64_t o = json_budget - kFitJsonSlack;
    Json fitted = nullptr;
    for (int attempt = 0; attempt < kFitAttempts && o >= 1; ++attempt) {
      Redacted r = redact_json(s.json, o);
      const std::int64_t t = json_size_estimate(r.value);
      if (t <= json_budget) {
        fitted = std::move(r.value);
        break;
      }
      // Lowers the next limit by the overshoot past the target. If no attempt fits, the JSON
      // becomes null.
      o -= t - (json_budget - kFitJsonSlack);
    }
    s.json = std::move(fitted);
  }
  s.size = (s.b64 ? static_cast<std::int64_t>(s.b64->size()) : 0) + json_size_estimate(s.json) + kSampleOverhead + p;
}

bool atlas_queue_sample(Outbox& outbox, AtlasSample& sample) {
  if (sample.size > kFittedSampleBytes) return false;
  for (;;) {
    if (outbox.samples.size() < kOutboxCount && outbox.bytes + sample.size <= kOutboxBytes) {
      outbox.bytes += sample.size;
      outbox.samples.push_back(std::move(sample));
      return true;
    }
    if (outbox.samples.empty()) return false;
    auto lowest = outbox.samples.begin();
    for (auto it = outbox.samples.begin(); it != outbox.samples.end(); ++it) {
      // The strict comparison picks the oldest among equals.
      if (atlas_sample_class(*it) < atlas_sample_class(*lowest)) lowest = it;
    }
    // An equal class is not evicted, and a refused sample is left unmoved for the caller.
    if (atlas_sample_class(*lowest) >= atlas_sample_class(sample)) return false;
    outbox.bytes -= lowest->size;
    outbox.samples.erase(lowest);
  }
}

Json sample_json(const AtlasSample& s) {
  Json out = Json::object();
  out["id"] = s.id;
  out["type"] = s.type;
  out["method"] = is_frame_type_name(s.method) ? s.method : "!invalid";
  out["creator"] = is_creator_name(s.creator) ? s.creator : "_unknown";
  out["reason"] = sample_reason_name(s.reason);
  out["at"] = s.at;
  out["size"] = s.size;
  out["layout"] = s.layout;
  out["paths"] = s.paths;
  if (s.b64) out["b64"] = *s.b64;
  if (s.b64_truncated) out["b64Truncated"] = true;
  out["json"] = s.json;
  if (s.truncated) out["truncated"] = true;
  if (s.field) out["field"] = *s.field;
  if (s.room_id) out["roomId"] = *s.room_id;
  if (s.studio_type) out["studioType"] = *s.studio_type;
  return out;
}

}  // namespace cv::atlas
