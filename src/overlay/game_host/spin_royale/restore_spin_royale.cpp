// Spin Royale at start-up: the engine restores its own parts (a match only
// from a save at most an hour old and not from the future; per preset the ten
// newest history entries); what the host itself keeps of a restored wheel is
// set here.
#include "overlay/game_host/spin_royale/restore_spin_royale.h"

#include "games/spin_royale/history.h"
#include "games/spin_royale/saving.h"
#include "games/spin_royale/state.h"
#include "games/spin_royale/sync_doc.h"
#include "store/store.h"

namespace cv::overlay::game {

void restore_spin_royale(SpinRoyaleState& state, std::uint64_t start_ms) {
  restore_spin_royale_from(state, load_snapshot<SrSnapshot>(kSpinRoyaleStore),
                           load_snapshot<SrHistoryFile>(kSpinRoyaleHistoryStore), start_ms);
}

void restore_spin_royale_from(SpinRoyaleState& state, const std::optional<SrSnapshot>& snapshot,
                              const std::optional<SrHistoryFile>& history, std::uint64_t start_ms) {
  sr_restore_snapshot(state, snapshot, start_ms);
  // Every viewer a restored wheel names counts as restored at start-up, with
  // the wheel's own manual and paid marks, so the guard does not judge the
  // restored wheel as coins from nowhere. The restore record is the one a
  // history restore leaves, already answered by the page.
  for (auto& [token, preset] : state.presets) {
    if (!preset.player_sync) continue;
    sr_touch(state, token, preset);
    const Json& sync = *preset.player_sync;
    if (!preset.guard) preset.guard.emplace();
    preset.restore_record =
        SrRestoreRecord{sr_sync_user_ids(sync), sr_manual_spent(sync), sr_spent_totals(sync), start_ms, {}, false};
  }
  sr_restore_history(state, history);
}

}  // namespace cv::overlay::game
