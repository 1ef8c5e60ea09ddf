#include "atlas/atlas.h"

#include <type_traits>

namespace cv::atlas {

namespace {

struct Admitted final : AtlasObservation {
  explicit Admitted(atlas::AtlasTicket t) : ticket(std::move(t)) {}
  atlas::AtlasTicket ticket;
};

// A fault in the observer (memory, most likely) costs an observation or a
// report, never the connector.
template <class F>
auto guarded(F f) noexcept -> decltype(f()) {
  try {
    return f();
  } catch (...) {
    if constexpr (!std::is_void_v<decltype(f())>) return {};
  }
}

}  // namespace

AtlasCollector& collector() {
  static auto* c = new AtlasCollector();
  return *c;
}

void StudioAtlas::set_creator(std::string_view user_name) {
  guarded([&] { collector_.set_creator(user_name); });
}

void StudioAtlas::conn_event(std::string_view event, std::uint64_t now_ms) {
  guarded([&] { collector_.conn_event(event, now_ms); });
}

cv::AtlasTicket StudioAtlas::observe_frame(const Json& frame, std::uint64_t now_ms) {
  return guarded([&]() -> cv::AtlasTicket {
    auto ticket = collector_.observe_frame(frame, now_ms);
    if (!ticket) return nullptr;
    return std::make_unique<Admitted>(std::move(*ticket));
  });
}

void StudioAtlas::record_observation(cv::AtlasTicket ticket, const Json& frame) {
  auto* admitted = dynamic_cast<Admitted*>(ticket.get());
  if (!admitted) return;
  guarded([&] { collector_.record_observation(admitted->ticket, frame); });
}

std::optional<Json> StudioAtlas::report_now(std::uint64_t now_ms) {
  return guarded([&] { return collector_.report_now(now_ms); });
}

void install_studio_atlas() {
  // Never destroyed, like the collector: a connector may still be ending
  // while the process exits.
  static auto* hook = new StudioAtlas(collector());
  install_atlas_hook(hook);
}

void apply_atlas_want(const cmd::AtlasWant& want) {
  guarded([&] { collector().apply_want(AtlasWish{want.upload, want.refresh, want.pause}); });
}

}  // namespace cv::atlas
