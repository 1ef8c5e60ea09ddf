// When the next heartbeat is due. A beat handled on time keeps the fixed
// period; one handled late (the outbound channel was full, the machine was
// stalled) restarts the schedule from the moment it was handled, so a stall
// shifts later beats instead of sending the missed ones in a burst.
#pragma once

#include <chrono>

namespace cv {

inline constexpr auto kHeartbeatPeriod = std::chrono::seconds(5);
// Timer wake-ups are never exact; within this a beat still counts as on time.
inline constexpr auto kHeartbeatSlack = std::chrono::milliseconds(5);

inline std::chrono::steady_clock::time_point next_heartbeat_due(std::chrono::steady_clock::time_point due,
                                                               std::chrono::steady_clock::time_point handled) {
  if (handled > due + kHeartbeatSlack) return handled + kHeartbeatPeriod;
  return due + kHeartbeatPeriod;
}

}  // namespace cv
