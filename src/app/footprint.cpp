/*
 * Measures queued values for the byte bounds: a variant is opened with std::visit so
 * record_footprint sees the record it holds, while a LiveEvent goes there directly.
 */
#include "app/footprint.h"

#include <variant>

#include "common/record_size.h"

namespace cv {

std::size_t footprint(const SidecarMessage& message) {
  // The generic lambda needs a record_footprint that accepts every alternative.
  return std::visit([](const auto& r) { return record_footprint(r); }, message);
}

std::size_t footprint(const ForwarderCommand& command) {
  return std::visit([](const auto& r) { return record_footprint(r); }, command);
}

std::size_t footprint(const OverlayCommand& command) {
  return std::visit([](const auto& r) { return record_footprint(r); }, command);
}

std::size_t footprint(const LiveEvent& event) { return record_footprint(event); }

}  // namespace cv
