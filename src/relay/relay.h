// The game relay as the service core sees it: configure the games, fire an
// effect by hand or by gift, and probe whether a game is there. None of
// these waits on a game; jobs a busy game cannot take are dropped.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <string>

#include "runtime/channel.h"
#include "host/host_message.h"
#include "host/relay_config.h"
#include "host/sidecar_message.h"

namespace cv::relay {

// Brings the workers in line with `games`: a game whose target is unchanged
// keeps its worker and whatever it has queued; the others get new workers,
// started on `ex`.
void configure(const boost::asio::any_io_executor& ex, RelayGames games);

// Queues one effect fired by the host and says whether it was queued.
report::RelayFireResult fire(const cmd::RelayFire& command);

// Queues the effects bound to `gift_id` on every game, credited to `viewer`.
void fire_gift(std::uint64_t gift_id, const std::string& viewer);

// Answers relay_probe_result on `out`, once.
boost::asio::awaitable<void> probe(std::uint64_t id, std::string game_id, rt::Sender<SidecarMessage> out);

namespace test_hooks {
// Forgets every game, which ends their workers, and restarts request ids at 1.
void reset();
}  // namespace test_hooks

}  // namespace cv::relay
