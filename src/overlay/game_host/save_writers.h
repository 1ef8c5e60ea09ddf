// The game store files written off the game strand: the host hands each
// save an engine built to a writer per file, which writes it on the blocking
// pool; the shutdown waits for what is still pending.
#pragma once

#include <memory>

#include "games/store_save.h"
#include "overlay/game_host/state.h"
#include "store/store_writer.h"

namespace cv::overlay::game {

struct SaveWriters {
  std::shared_ptr<StoreWriter> spin_royale;
  std::shared_ptr<StoreWriter> spin_royale_history;
  std::shared_ptr<StoreWriter> disc_drop;
  std::shared_ptr<StoreWriter> champions;

  // Blocks until every snapshot handed over has been written or has failed.
  void flush();
};

// Gives the state new writers for the Spin Royale and Disc Drop files and
// the champions boards. A failed write marks the game's state unsaved again,
// so its tick saves the newest state once more; a champions save that failed
// is logged, as when it was written at once.
std::shared_ptr<SaveWriters> install_save_writers(const StatePtr& state);

// Hands one save to its file's writer, or writes it at once when the state
// has none, and tells the game's state that the store took it; a save
// written at once that failed leaves the state unsaved (champions: logged).
void hand_save(OverlayServerState& state, StoreSave save);
// The same for every save the Spin Royale and Disc Drop engines left in
// their states. Called right after the engine call, on the game strand.
void hand_saves(OverlayServerState& state);

}  // namespace cv::overlay::game
