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
#include "games/store_save.h"
#include "games/spin_royale/clock_index.h"
#include "games/spin_royale/guard_record.h"
#include "games/spin_royale/kept_files.h"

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

// Whether a preset is on each store file's list of presets to write again
// (SrKeptFile::touched), so each is listed once between two saves.
struct SrSaveMarks {
  bool snapshot_listed = false;
  bool history_listed = false;
};

// Everything the service keeps about one preset. An empty member is what the
// preset does not have; a record left with nothing in it is dropped, so pages
// that invent tokens leave nothing behind once their part is gone.
struct SrPreset {
  std::optional<SrMatch> match;
  std::optional<Json> player_sync;       // last accepted page sync
  std::optional<Json> player_sync_prev;  // last non-empty roster, kept when a sync has no players
  std::optional<Json> pending_sync;      // preferred over player_sync when present
  std::optional<RecentWinner> recent_winner;
  std::optional<SrGuardRecord> guard;
  std::vector<SrHistoryEntry> history;  // newest first, at most 10
  std::optional<std::uint64_t> round_ended_at;
  std::optional<bool> pause_state;  // pause of a round that runs without an active match
  std::optional<Json> stored_settings;
  std::vector<PickLogRecord> pick_log;
  std::optional<SrRestoreRecord> restore_record;
  std::string sync_peer;         // page that sent the last counted sync; empty: none
  std::uint64_t sync_count = 0;  // player syncs the guard counted
  bool tracked = false;          // the stored sync may be restored to a page
  bool excluded = false;         // the guard leaves the preset alone
  // Named by the host in a control, or brought back by the saved files: no
  // bound that pages can drive ever forgets the preset (see sr_host_preset).
  bool host_named = false;
  // Not part of the preset: set by sr_touch.
  SrSaveMarks save_marks;
  bool clock_listed = false;  // on SpinRoyaleState::clocks.touched

  bool empty() const;
  // The changes below are made to a preset the caller touched (sr_touch).
  // What a reset takes away: the match, the page's wheel and the marks of its round.
  void clear_round();
  // What pages and the guard's notes made of the preset; the host's settings,
  // its restore and the guard's exemption stay. True when the history went.
  bool forget_page_state();
};

struct SpinRoyaleState {
  std::uint64_t saved_at = 0;  // last snapshot save or attempt
  bool dirty = false;
  std::uint64_t history_saved_at = 0;
  bool history_dirty = false;
  std::uint32_t history_seq = 0;

  SrByToken<SrPreset> presets;
  std::uint64_t tick_base = 0;  // the tick counts whole seconds from here
  bool persistence_on = false;
  bool guard_on = false;
  StoreSaves saves;  // what engine calls left for the host to hand to the store
  SrKeptFiles kept;  // what the two files were last written from
  SrClockIndex clocks;  // whose match clock the tick counts

  // Every drop of a round's waiting requests, counted: no two rounds of any
  // presets share a number (SrGuardRecord::round_opened).
  std::uint64_t rounds_opened = 0;

  // Findings the guard absorbed, for the overlay server: (token, finding)
  std::vector<std::pair<std::string, std::string>> absorbed_findings;
};

// A state as the running service starts it: saves on, the tick counting from now.
SpinRoyaleState sr_new_state(std::uint64_t now);

// Every way of changing a preset goes through this (the writable lookups
// below do it for their callers), so the next saves write its entries again.
void sr_touch(SpinRoyaleState& state, const std::string& token, SrPreset& preset);

// The writable lookups touch the preset they find: use the const ones to read.
SrPreset* sr_find_preset(SpinRoyaleState& state, std::string_view token);
const SrPreset* sr_find_preset(const SpinRoyaleState& state, std::string_view token);
// The preset's record, created empty on first use; only for writing.
SrPreset& sr_preset(SpinRoyaleState& state, std::string_view token);
// Drops the preset's record when nothing is left in it; the only way a
// record goes, bar a walk that touched every preset first.
void sr_drop_if_empty(SpinRoyaleState& state, std::string_view token);
// SrPreset::forget_page_state on the preset, if known, which goes if left
// empty. True when its history went.
bool sr_forget_page_state(SpinRoyaleState& state, std::string_view token);

SrMatch* sr_find_match(SpinRoyaleState& state, std::string_view token);
const SrMatch* sr_find_match(const SpinRoyaleState& state, std::string_view token);
SrGuardRecord* sr_find_guard(SpinRoyaleState& state, std::string_view token);
const SrGuardRecord* sr_find_guard(const SpinRoyaleState& state, std::string_view token);
// The preset's record, created empty on first use.
SrGuardRecord& sr_guard_record(SpinRoyaleState& state, std::string_view token);
// The same for a preset already found (and touched).
SrGuardRecord& sr_guard_record(SrPreset& preset);

// The pending sync, else the stored one.
const Json* sr_current_sync(const SpinRoyaleState& state, std::string_view token);
const Json* sr_current_sync(const SrPreset& preset);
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
