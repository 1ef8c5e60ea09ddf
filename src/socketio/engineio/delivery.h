// How a session takes a message it may have no room for.
#pragma once

#include <cstdint>

namespace cv::engineio {

enum class Delivery : std::uint8_t {
  // It is dropped for that session when it has no room: past the session's
  // own bounds (EngineConfig::max_buffer and max_buffer_bytes), or past
  // the bounds of every session's buffer together
  // (EngineConfig::max_buffered_total). One whose buffer is empty always
  // takes it.
  Optional,
  // As Optional, and while it waits it goes again as soon as its session
  // stalls past the bound of every buffer together, or holds the most past
  // four times that bound (Session::shed).
  Droppable,
  // Refused only past the session's own byte bound, and then the session
  // closes at once, dropping what waits unsent: its peer reconnects and
  // starts afresh instead of going on without a message it needed.
  Must,
};

}  // namespace cv::engineio
