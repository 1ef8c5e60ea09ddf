// The game store files written off the game strand: the engines hand each
// built snapshot to a writer per file, which writes it on the blocking pool;
// the shutdown waits for what is still pending.
#pragma once

#include <memory>

#include "games/store_writer.h"
#include "overlay/game_host/state.h"

namespace cv::overlay::game {

struct SaveWriters {
  std::shared_ptr<StoreWriter> spin_royale;
  std::shared_ptr<StoreWriter> spin_royale_history;
  std::shared_ptr<StoreWriter> disc_drop;
  std::shared_ptr<StoreWriter> champions;

  // Blocks until every snapshot handed over has been written or has failed.
  void flush();
};

// Points the save sinks of the Spin Royale and Disc Drop states and of the
// champions boards at new writers. A failed write marks the game's state
// unsaved again, so its tick saves the newest state once more; a champions
// save that failed is logged, as when it was written at once.
std::shared_ptr<SaveWriters> install_save_writers(const StatePtr& state);

}  // namespace cv::overlay::game
