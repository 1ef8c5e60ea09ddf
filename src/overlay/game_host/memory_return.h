// The allocator keeps what it freed for reuse: after a flood of large page
// events the service would hold hundreds of megabytes it no longer uses. Once
// enough has passed through the page queues and the host outbox, a watcher
// waits for the overlay to go idle (nothing queued for the host or from the
// pages) and then hands the free memory back to the system, off the strands.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <functional>

namespace cv::overlay::game {

struct OverlayServerState;

struct MemoryReturn {
  // Bytes that went through the queues since memory was last handed back.
  std::size_t passed = 0;
  bool watching = false;
  // How often the watcher looks for idleness; tests shorten it.
  std::chrono::milliseconds idle_check{1000};
  // Hands the free memory back; by default malloc_trim on the blocking pool.
  std::function<void()> give_back;
};

// Past this many bytes through the queues, memory goes back once idle.
inline constexpr std::size_t kReturnMemoryAfterBytes = std::size_t{16} << 20;

// Counts `bytes` that passed a queue of the overlay; starts the watcher once
// enough did. On the game strand.
void note_queued_bytes(OverlayServerState& state, std::size_t bytes);

// Nothing waits in a page queue, the host outbox or the host channel.
bool overlay_idle(const OverlayServerState& state);

}  // namespace cv::overlay::game
