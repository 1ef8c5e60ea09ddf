// What the game host loads from the snapshot store at start-up, before any
// task can see its state. Blocking (file reads): run it on the blocking pool.
#pragma once

#include <cstdint>

#include "games/disc_drop.h"
#include "games/disc_drop_champions.h"
#include "overlay/http/board_pages.h"

namespace cv::overlay::host {

struct RestoredGames {
  std::map<std::string, board::BoardChoice, std::less<>> board_links;
  DiscDropState disc_drop;
  ChampionBoards champions;
};

RestoredGames restore_saved_games(std::uint64_t start_ms);

}  // namespace cv::overlay::host
