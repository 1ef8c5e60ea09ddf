/*
 * Swaps a preset's stored sync for a newly accepted one. The new document must be in place before
 * the history call, which gets only the state and token.
 */
#include "games/spin_royale/player_sync.h"

#include <string>

#include "common/saturating.h"
#include "games/spin_royale/history.h"
#include "games/spin_royale/sync_doc.h"

namespace cv {

void sr_accept_player_sync(SpinRoyaleState& state, std::string_view token, Json doc, std::uint64_t now) {
  SrPreset& preset = sr_preset(state, token);
  if (preset.player_sync) {
    if (sr_player_count(doc) == 0 && sr_player_count(*preset.player_sync) > 0) {
      preset.player_sync_prev = std::move(*preset.player_sync);
    }
  }
  preset.player_sync = std::move(doc);
  preset.tracked = true;
  preset.pause_state.reset();
  state.dirty = true;

  // The mark is consumed whatever its age, so one round end yields one entry.
  if (!preset.round_ended_at) return;
  // A mark set at 5,000 is fresh up to and including 15,000. A mark later than now counts as age
  // 0.
  const bool fresh = sat::sub_floor0(now, *preset.round_ended_at) <= kSrResultWindowMs;
  preset.round_ended_at.reset();
  if (fresh) sr_history_record_current(state, token, "result", now);
}

}  // namespace cv
