// A page's spin request that waits for the page's newer sync: re-run by
// that sync, or forced a little later by a retry task.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <string>

#include "overlay/pages/spin_royale/frame.h"

namespace cv::overlay::pages {

// A deferred request is forced this long after it was deferred.
inline constexpr std::chrono::milliseconds kSpinRequestRetry{1200};

// Re-runs the preset's pending request for this page, at `t0` at the
// earliest; unless forced, a request that named a missing slice keeps
// waiting while the server's sync is older than the page's.
boost::asio::awaitable<void> emit_spin_request(State& state, SrPage page, std::string token, std::uint64_t t0,
                                               bool forced);

// emit_spin_request, forced, kSpinRequestRetry from now, while the page is connected.
boost::asio::awaitable<void> retry_spin_request(game::StatePtr state, SrPage page, std::string token);

}  // namespace cv::overlay::pages
