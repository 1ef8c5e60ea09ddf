// How the game host waits a while (a retry, a grace, a re-check): a steady
// timer on the game strand. A test that steps the strand itself puts
// timers of its own in the state (`OverlayServerState::timers`) and decides
// when each wait ends.
//
// The same seam carries the host's clock and its other waits: with timers
// in the state, the time the game host reads is theirs (`game_now`), and a
// wait that only a full host outbox or the blocking pool brings about is a
// point they are told of (`GameTimers::wait_point`). Without them the
// service reads the system clock and waits only when it has to.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <string>

namespace cv::overlay::game {

struct OverlayServerState;

class GameTimers {
 public:
  virtual ~GameTimers() = default;
  virtual boost::asio::awaitable<void> sleep(std::chrono::milliseconds delay) = 0;
  // The time the game host reads; the system clock unless a test's.
  virtual std::uint64_t now();
  // A handler of the host reaches a place where it may wait (named by
  // `label`); it goes on once this returns.
  virtual boost::asio::awaitable<void> wait_point(std::string label);
};

// Returns `delay` from now, through the state's timers when it has them.
boost::asio::awaitable<void> game_sleep(OverlayServerState& state, std::chrono::milliseconds delay);

// The time the game host reads: its timers' clock when it has timers, else
// the system clock.
std::uint64_t game_now(const OverlayServerState& state);

}  // namespace cv::overlay::game
