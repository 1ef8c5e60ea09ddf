// The process-wide atlas: the one collector that the studio connector feeds
// and that the host's `atlas_want` steers.
#pragma once

#include "atlas/collector.h"
#include "host/host_message.h"
#include "studio/atlas_hook.h"

namespace cv::atlas {

// Created on first use, never destroyed.
AtlasCollector& collector();

// The connector's side of `collector` (or of another collector, for tests).
// Nothing it does throws into the connector.
class StudioAtlas final : public AtlasHook {
 public:
  explicit StudioAtlas(AtlasCollector& collector) : collector_(collector) {}
  void set_creator(std::string_view user_name) override;
  void conn_event(std::string_view event, std::uint64_t now_ms) override;
  cv::AtlasTicket observe_frame(const Json& frame, std::uint64_t now_ms) override;
  void record_observation(cv::AtlasTicket ticket, const Json& frame) override;
  std::optional<Json> report_now(std::uint64_t now_ms) override;

 private:
  AtlasCollector& collector_;
};

// Makes the connector report to the process-wide collector.
void install_studio_atlas();

void apply_atlas_want(const cmd::AtlasWant& want);

}  // namespace cv::atlas
