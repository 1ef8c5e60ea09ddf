// The one Spin Royale state of the service: per preset token the match
// record, the page's last sync documents, history, the guard's records and the
// pick bookkeeping. Plain data, owned by the overlay server's game strand.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.h"
#include "games/snapshots.h"
#include "games/store.h"
#include "games/spin_royale/guard_record.h"

namespace cv {

template <typename V>
using SrByToken = std::map<std::string, V, std::less<>>;

struct SrMatch {
  Json settings;                // as given to the last start, merged by "updateSettings"
  std::uint64_t paused_at = 0;  // 0: the pause carries no time
  std::int64_t time_left = 0;   // seconds on the match clock
  std::int64_t participant_count = 0;
  bool is_active = false;  // the clock runs; the match has not ended
  bool is_paused = false;
  bool paused_by_all = false;
};

// The winner of a preset's last match, kept for a while after its end.
struct RecentWinner {
  std::string user_id;
  std::string username;
  std::string display_name;
  std::string avatar;
  std::uint64_t until = 0;
};

// A pick issued or planned for a wheel whose slices per user were `slice_counts`.
struct PickLogRecord {
  std::vector<std::pair<std::string, std::uint64_t>> slice_counts;
  Pick pick;
  bool served = false;
};

// What the dashboard restored to a page from the history.
struct SrRestoreRecord {
  std::set<std::string> user_ids;
  std::set<std::string> manual;
  std::set<std::string> paid;
  std::uint64_t at_ms = 0;
  std::string history_id;  // the history entry put back
  bool pending = true;     // the page has not reported on it yet
};

struct SpinRoyaleState {
  std::uint64_t saved_at = 0;  // last snapshot save or attempt
  bool dirty = false;
  std::uint64_t history_saved_at = 0;
  bool history_dirty = false;
  std::uint32_t history_seq = 0;

  SrByToken<SrMatch> matches;
  SrByToken<Json> player_syncs;       // last accepted page sync
  SrByToken<Json> player_syncs_prev;  // last non-empty roster, kept when a sync has no players
  SrByToken<RecentWinner> recent_winners;
  SrByToken<SrGuardRecord> guards;
  SrByToken<Json> pending_syncs;  // preferred over player_syncs when present
  SrByToken<std::vector<SrHistoryEntry>> history;  // newest first, at most 10
  std::set<std::string, std::less<>> tracked;       // stored sync may be restored to a page
  SrByToken<std::uint64_t> round_ended_at;
  SrByToken<bool> pause_states;  // pause of a round that runs without an active match
  SrByToken<Json> stored_settings;
  std::set<std::string, std::less<>> excluded;  // presets the guard leaves alone
  // Presets the host named in a control or the saved files brought back: no
  // bound that pages can drive ever forgets them (see sr_host_preset).
  std::set<std::string, std::less<>> host_presets;
  SrByToken<std::vector<PickLogRecord>> pick_log;
  std::uint64_t tick_base = 0;  // the tick counts whole seconds from here
  bool persistence_on = false;
  bool guard_on = false;
  SaveSink save_sink;  // both store files; empty: written at once

  // Guard bookkeeping, used by the judgement and the overlay server
  std::vector<std::pair<std::string, std::string>> absorbed_findings;  // (token, finding)
  SrByToken<std::uint64_t> sync_counts;
  SrByToken<std::string> sync_peers;
  SrByToken<SrRestoreRecord> restore_records;
};

// A state as the running service starts it: saves on, the tick counting from now.
SpinRoyaleState sr_new_state(std::uint64_t now);

SrMatch* sr_find_match(SpinRoyaleState& state, std::string_view token);
const SrMatch* sr_find_match(const SpinRoyaleState& state, std::string_view token);
SrGuardRecord* sr_find_guard(SpinRoyaleState& state, std::string_view token);
const SrGuardRecord* sr_find_guard(const SpinRoyaleState& state, std::string_view token);
// The preset's record, created empty on first use.
SrGuardRecord& sr_guard_record(SpinRoyaleState& state, std::string_view token);

// The pending sync, else the stored one.
const Json* sr_current_sync(const SpinRoyaleState& state, std::string_view token);
// The stored sync, only while the preset is tracked.
const Json* sr_sync_if_tracked(const SpinRoyaleState& state, std::string_view token);
// The pending sync, else the tracked stored one.
const Json* sr_resume_sync(const SpinRoyaleState& state, std::string_view token);
const Json* sr_stored_sync(const SpinRoyaleState& state, std::string_view token);

// A preset of the host's own: it has a match record, the host named it in
// a control, or the saved game or history held it. What pages made of such a
// preset stays however many presets other pages invent.
bool sr_host_preset(const SpinRoyaleState& state, std::string_view token);

// The guard is in force and does not leave the preset alone.
bool sr_guard_active(const SpinRoyaleState& state, std::string_view token);

}  // namespace cv
