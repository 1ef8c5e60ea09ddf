// A PageIo for benchmarks of the game host: every emit is thrown away, every
// socket counts as connected. Derive to keep what a benchmark checks.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <string>

#include "overlay/game_host/page_io.h"

namespace cv::bench {

using boost::asio::awaitable;
using overlay::game::WaitSite;

// Answers the calls overridden here at once with fixed values, so a benchmark times the caller's
// work and no transport. It keeps no state: join does not change what room_size gives, and
// connected stays true after disconnect_all. None of these methods forwards to another, so a
// derived class that records must override each kind of emit it wants to see.
class DiscardingPageIo : public overlay::game::PageIo {
 public:
  awaitable<void> emit_room(std::string, std::string, Json, WaitSite) override { co_return; }
  awaitable<void> emit_room_except(std::string, std::string, std::string, Json, WaitSite) override { co_return; }
  awaitable<void> emit_all(std::string, Json, WaitSite) override { co_return; }
  awaitable<void> emit_all_except_room(std::string, std::string, Json, WaitSite) override { co_return; }
  awaitable<void> emit_batch(overlay::game::PageSends, WaitSite) override { co_return; }
  void emit_socket(std::string, std::string, Json) override {}
  awaitable<bool> emit_socket_checked(std::string, std::string, Json, WaitSite) override { co_return true; }
  awaitable<void> join(std::string, std::string, WaitSite) override { co_return; }
  awaitable<void> leave(std::string, std::string, WaitSite) override { co_return; }
  awaitable<void> room_join(std::string, std::string, WaitSite) override { co_return; }
  awaitable<void> room_leave(std::string, std::string, WaitSite) override { co_return; }
  // One for any room name, joined or not, so a caller that skips empty rooms still does its work.
  awaitable<std::size_t> room_size(std::string, WaitSite) override { co_return 1; }
  awaitable<bool> connected(std::string, WaitSite) override { co_return true; }
  awaitable<void> disconnect_all(WaitSite) override { co_return; }
};

}  // namespace cv::bench
