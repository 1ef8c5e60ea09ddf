// How the game host waits a while (a retry, a grace, a re-check): a steady
// timer on the game strand. A test that steps the strand itself puts
// timers of its own in the state (`OverlayServerState::timers`) and decides
// when each wait ends.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>

namespace cv::overlay::game {

struct OverlayServerState;

class GameTimers {
 public:
  virtual ~GameTimers() = default;
  virtual boost::asio::awaitable<void> sleep(std::chrono::milliseconds delay) = 0;
};

// Returns `delay` from now, through the state's timers when it has them.
boost::asio::awaitable<void> game_sleep(OverlayServerState& state, std::chrono::milliseconds delay);

}  // namespace cv::overlay::game
