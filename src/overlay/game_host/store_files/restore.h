// What the game host loads from the snapshot store at start-up, before any
// task can see its state. Blocking (file reads): run it on the blocking pool.
#pragma once

#include <cstdint>

#include "games/disc_drop.h"
#include "games/disc_drop_champions.h"
#include "games/snapshots.h"
#include "games/spin_royale/state.h"
#include "overlay/http/board_pages.h"

namespace cv::overlay::game {

struct RestoredGames {
  BoardLinks board_links;  // game key -> choice
  SpinRoyaleState spin_royale;
  DiscDropState disc_drop;
  ChampionBoards champions;
};

// Reads the board links, Disc Drop and its champions from the store, as of
// `start_ms`; Spin Royale starts with saves on and the guard enforcing.
RestoredGames restore_saved_games(std::uint64_t start_ms);

// The stored board choices the board pages can use: keyed by a game key as
// written (not merely one that normalises to it), with a valid theme id and
// preset token. The others stay in the file but are not used.
BoardLinks usable_board_links(const BoardLinks& stored);

}  // namespace cv::overlay::game
