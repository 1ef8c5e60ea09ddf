// Asio side of Strand; included only by the net .cpp files that run I/O.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <cstdint>
#include <memory>
#include <unordered_map>

#include "net/strand.h"

namespace cv::net {

using StrandExecutor = boost::asio::strand<boost::asio::io_context::executor_type>;

struct Strand::Impl {
  explicit Impl(boost::asio::io_context& io) : executor(boost::asio::make_strand(io)) {}
  StrandExecutor executor;
  std::unordered_map<TimerId, std::shared_ptr<boost::asio::steady_timer>> timers;
  TimerId next_timer = 1;
};

}  // namespace cv::net
