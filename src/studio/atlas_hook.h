// What the connector tells the schema observer (the atlas) and asks of it.
// The observer keeps its own lock; the connector never holds it across a wait.
// Until an observer is installed, the one that does nothing answers.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "common/json.h"

namespace cv {

// One admitted frame, to be completed once the connector is done with it.
class AtlasObservation {
 public:
  virtual ~AtlasObservation() = default;
};
using AtlasTicket = std::unique_ptr<AtlasObservation>;

class AtlasHook {
 public:
  virtual ~AtlasHook() = default;
  virtual void set_creator(std::string_view /*user_name*/) {}
  virtual void conn_event(std::string_view /*event*/, std::uint64_t /*now_ms*/) {}
  virtual AtlasTicket observe_frame(const Json& /*frame*/, std::uint64_t /*now_ms*/) { return nullptr; }
  // Completes an admitted frame once the connector is done with it, the
  // frame still alive; the observer copies whatever of it it keeps.
  virtual void record_observation(AtlasTicket /*ticket*/, const Json& /*frame*/) {}
  // The report to send, or nothing when there is nothing to report.
  virtual std::optional<Json> report_now(std::uint64_t /*now_ms*/) { return std::nullopt; }
};

// The process-wide observer.
AtlasHook& atlas_hook();
// Installs `hook` (which must outlive its use); nullptr restores the default.
void install_atlas_hook(AtlasHook* hook);

}  // namespace cv
