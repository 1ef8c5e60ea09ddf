#include "games/spin_royale/player_sync.h"

#include <string>

#include "common/saturating.h"
#include "games/spin_royale/history.h"
#include "games/spin_royale/sync_doc.h"

namespace cv {

void sr_accept_player_sync(SpinRoyaleState& state, std::string_view token, Json doc, std::uint64_t now) {
  const std::string key(token);
  auto stored = state.player_syncs.find(token);
  if (stored != state.player_syncs.end()) {
    if (sr_player_count(doc) == 0 && sr_player_count(stored->second) > 0) {
      state.player_syncs_prev.insert_or_assign(key, std::move(stored->second));
    }
    stored->second = std::move(doc);
  } else {
    state.player_syncs.emplace(key, std::move(doc));
  }
  state.tracked.insert(key);
  if (auto it = state.pause_states.find(token); it != state.pause_states.end()) state.pause_states.erase(it);
  state.dirty = true;

  // The mark is consumed whatever its age, so one round end yields one entry.
  auto mark = state.round_ended_at.find(token);
  if (mark == state.round_ended_at.end()) return;
  const bool fresh = sat::sub_floor0(now, mark->second) <= kSrResultWindowMs;
  state.round_ended_at.erase(mark);
  if (fresh) sr_history_record_current(state, token, "result", now);
}

}  // namespace cv
