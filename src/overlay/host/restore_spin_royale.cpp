// Spin Royale at start-up: the engine restores its own parts (a match only
// from a save at most an hour old and not from the future; per preset the ten
// newest history entries); what the host itself keeps of a restored wheel is
// set here.
#include "overlay/host/restore_spin_royale.h"

#include "games/spin_royale/history.h"
#include "games/spin_royale/saving.h"
#include "games/store.h"

namespace cv::overlay::host {

void restore_spin_royale(SpinRoyaleState& state, std::uint64_t start_ms) {
  restore_spin_royale_from(state, load_snapshot<SrSnapshot>(kSpinRoyaleStore),
                           load_snapshot<SrHistoryFile>(kSpinRoyaleHistoryStore), start_ms);
}

void restore_spin_royale_from(SpinRoyaleState& state, const std::optional<SrSnapshot>& snapshot,
                              const std::optional<SrHistoryFile>& history, std::uint64_t start_ms) {
  sr_restore_snapshot(state, snapshot, start_ms);
  // GUARD (later work): every user a restored sync names gets a restored
  // credit in the preset's guard record (restored at start_ms, with its
  // manual and paid flags from the sync), and the record is marked as
  // restored from history, so the guard does not judge the restored wheel
  // as coins from nowhere.
  sr_restore_history(state, history);
}

}  // namespace cv::overlay::host
