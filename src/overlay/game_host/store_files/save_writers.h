// The game store files written off the game strand: the host hands each
// save an engine built to a writer per file, which writes it on the blocking
// pool; the shutdown waits for what is still pending.
#pragma once

#include <cstdint>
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
// The shutdown's last save: what the games changed since they last saved
// (Spin Royale's state and history, Disc Drop) is handed over at once, at
// `now`, whatever the pace of the tick's saves. The champions boards and the
// board links are saved as they change, so nothing of theirs waits.
void hand_unsaved(OverlayServerState& state, std::uint64_t now);

}  // namespace cv::overlay::game
