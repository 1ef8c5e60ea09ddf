// The allocator keeps what it freed for reuse: after a flood of large page
// events, or once many pages have closed, the service would hold hundreds
// of megabytes it no longer uses. The budget of the page events' way to the
// host (state.budget, runtime/byte_budget.h) counts what is let go of along
// it, and anything else may note what it freed there (the events a page
// queue drops, a closed page socket's traffic). Each time that count
// passes the budget's mark, a watcher waits for the service to go idle
// (next to nothing freed for a whole look: all has gone out, or a host
// that does not read holds what waits for it) and then hands the free
// memory back to the system, off the strands.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace cv::overlay::game {

struct OverlayServerState;

struct MemoryReturn {
  // How often the watcher looks for idleness; tests shorten it.
  std::chrono::milliseconds idle_check{1000};
  // Hands the free memory back; by default malloc_trim on the blocking pool.
  std::function<void()> give_back;
};

// Starts the watcher as a host task (the shutdown's close ends it).
void start_memory_return(const std::shared_ptr<OverlayServerState>& state);


}  // namespace cv::overlay::game
