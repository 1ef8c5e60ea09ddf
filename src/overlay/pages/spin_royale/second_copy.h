// Other copies of a preset's board: a page that does not hold the board still
// spins. It is sent the pick the server drew on the wheel it shows, so both
// copies show one result; where the server has none, it rolls its own and the
// guard stands down. A request whose copy's last sync lags is parked a while.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "overlay/pages/spin_royale/frame.h"

namespace cv::overlay::pages {

// A parked request is decided this long after parking at the latest...
inline constexpr std::chrono::milliseconds kBoardCopyRecheck{1500};
// ...and dropped by a check that finds it older than this.
inline constexpr std::uint64_t kParkedCopyLifeMs = 2'999;
// Past this many picks drawn for copies and not yet served to the board, a
// copy rolls its own rather than add another.
inline constexpr std::size_t kMaxCopyPicks = 7;
// At most one stand-down for copies rolling their own per preset this often.
inline constexpr std::int64_t kCopyNoticeEveryMs = 5'000;

// The player count of a copy's request: as its request reported it, or
// taken from its parked request (which the check then removes).
struct CopyPlayers {
  bool from_parked = true;
  std::optional<std::uint64_t> reported;
};
inline CopyPlayers copy_players_reported(std::optional<std::uint64_t> count) { return CopyPlayers{false, count}; }
inline constexpr CopyPlayers kCopyPlayersParked{};

// Answers the copy's spin request, or parks it while its last sync does not
// show the wheel it spins (`forced` decides it all the same).
void second_copy_check(State& state, const SrPage& copy, const std::string& token, CopyPlayers players,
                       std::uint64_t now, bool forced);

// Re-checks every parked request of the preset's copies.
void recheck_board_copies(State& state, const std::string& token);

// Forces the decision on a parked request kBoardCopyRecheck after parking,
// unless it was decided or replaced meanwhile or the copy has gone.
boost::asio::awaitable<void> board_copy_recheck_task(game::StatePtr state, SrPage copy, std::uint64_t parked_at);

}  // namespace cv::overlay::pages
