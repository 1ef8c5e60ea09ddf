// Whether a game's address takes TCP connections, for the relay probe.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <string>

namespace cv::relay {

// How long a probe may take from its start.
inline constexpr std::chrono::milliseconds kProbeDeadline{600};

enum class ConnectOutcome { Connected, Refused, TimedOut };

// Opens and at once closes one connection to `host`:`port`. An empty host is
// not this machine but no address at all, so it is refused.
boost::asio::awaitable<ConnectOutcome> try_connect(std::string host, std::uint16_t port,
                                                   std::chrono::steady_clock::time_point deadline);

}  // namespace cv::relay
