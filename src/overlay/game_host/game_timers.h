// How the game host waits a while (a retry, a grace, a re-check) and how
// long a cloud request waits for its reply: a steady timer on the game
// strand. A test that steps the strand itself puts timers of its own in the
// state (`OverlayServerState::timers`) and decides when each wait ends, and
// when and how each cloud request is answered.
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
#include <functional>
#include <string>

#include "overlay/game_host/wait_site.h"

namespace cv::overlay::game {

struct OverlayServerState;

class GameTimers {
 public:
  virtual ~GameTimers() = default;
  // Each wait takes the line of game code that waits (wait_site.h).
  virtual boost::asio::awaitable<void> sleep(std::chrono::milliseconds delay,
                                             WaitSite where = WaitSite::current()) = 0;
  // The time the game host reads; the system clock unless a test's.
  virtual std::uint64_t now();
  // A handler of the host reaches a place where it may wait (named by
  // `label`); it goes on once this returns.
  virtual boost::asio::awaitable<void> wait_point(std::string label, WaitSite where = WaitSite::current());

  // Cloud request `id` (`op`) was sent and now waits for its reply: `expire`
  // is to run once `limit` has passed, unless the returned cancel ran first.
  // By default a steady timer on the caller's executor.
  virtual boost::asio::awaitable<std::function<void()>> cloud_reply_limit(std::uint64_t id, std::string op,
                                                                          std::chrono::milliseconds limit,
                                                                          std::function<void()> expire,
                                                                          WaitSite where = WaitSite::current());
};

// Returns `delay` from now, through the state's timers when it has them.
boost::asio::awaitable<void> game_sleep(OverlayServerState& state, std::chrono::milliseconds delay,
                                        WaitSite where = WaitSite::current());

// The time the game host reads: its timers' clock when it has timers, else
// the system clock.
std::uint64_t game_now(const OverlayServerState& state);

// Arms the reply limit of cloud request `id`, through the state's timers
// when it has them; returns how to cancel it. Dropping the cancel cancels too.
boost::asio::awaitable<std::function<void()>> arm_cloud_reply_limit(OverlayServerState& state, std::uint64_t id,
                                                                    std::string op, std::chrono::milliseconds limit,
                                                                    std::function<void()> expire,
                                                                    WaitSite where = WaitSite::current());

}  // namespace cv::overlay::game
