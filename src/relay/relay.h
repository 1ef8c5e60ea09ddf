// The game relay as the core sees it.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <string>

#include "core/channel.h"
#include "host/host_message.h"
#include "host/sidecar_message.h"

namespace cv::relay {

void configure(const boost::asio::any_io_executor& ex, RelayGames games);
report::RelayFireResult fire(const cmd::RelayFire& command);
void fire_gift(std::uint64_t gift_id, const std::string& viewer);
boost::asio::awaitable<void> probe(std::uint64_t id, std::string game_id, rt::Sender<SidecarMessage> out);

}  // namespace cv::relay
