// A sample: one redacted message of a type, kept so the host can ask for
// it, and the rules that fit it to its budget and admit it to the outbox.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"

namespace cv::atlas {

// Why a sample was taken, ranked by its class: when room runs out, a sample
// of a lower class goes first.
enum class SampleReason : std::uint8_t { Refresh = 1, RefreshField = 2, Unparsed = 3, NewField = 4, NewType = 5 };

// The reason as the report writes it: "refresh", "refresh_field",
// "unparsed", "new_field" or "new_type".
std::string_view sample_reason_name(SampleReason reason);

struct AtlasSample {
  std::string id;
  std::string type;    // derived type name
  std::string method;  // raw type name
  std::string creator;
  SampleReason reason = SampleReason::Refresh;
  std::uint64_t at = 0;
  std::int64_t size = 0;
  std::string layout;
  std::vector<std::string> paths;
  std::optional<std::string> b64;
  bool b64_truncated = false;
  Json json;
  bool truncated = false;
  std::optional<std::string> field;
  std::optional<std::string> room_id;
  std::optional<std::string> studio_type;
  bool offered = false;
  std::uint64_t offered_generation = 0;
};

int atlas_sample_class(const AtlasSample& s);
std::int64_t paths_size(const std::vector<std::string>& paths);

// Trims a sample to the per-sample budget: paths first, then base64 and JSON
// sharing what is left.
void atlas_fit_sample(AtlasSample& s);

struct Outbox {
  std::deque<AtlasSample> samples;
  std::int64_t bytes = 0;
};

// Admits a fitted sample, evicting samples of a lower class to make room.
// False when the sample was refused.
bool atlas_queue_sample(Outbox& outbox, AtlasSample& sample);

// The sample as the report writes it.
Json sample_json(const AtlasSample& s);

}  // namespace cv::atlas
