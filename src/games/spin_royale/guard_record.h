// The guard's record of one Spin Royale preset: what the service itself knows
// about the round (credits from live gifts, its own pick, dashboard removals,
// who was on the wheel). The match control opens, rebaselines and saves it;
// the judgement of page syncs and the spin requests fill the rest.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "games/snapshots.h"

namespace cv {

// Per preset at most this many viewers are kept in each of the record's
// roster, aliases, like counts and credits; past it a new viewer is not added
// (and so goes uncredited or unseen), which only ever makes the guard stricter.
inline constexpr std::size_t kSrGuardMaxViewers = 100'000;

struct SrGuardRosterEntry {
  std::uint64_t seen_at = 0;  // first-sight baseline
  std::uint64_t left_at = 0;  // last seen leaving
  bool present = false;
  bool manual = false;  // had manual spending
  bool paid = false;    // spent real coins
};

struct SrGuardRemovalNote {
  std::optional<std::string> user;
  std::optional<std::string> slot;
  std::uint64_t at_ms = 0;
};

// To whom the current pick was sent.
struct SrSentTo {
  std::string requester;
  std::string slot;
  std::uint64_t requested_at = 0;
  std::uint64_t sent_at = 0;
  bool missing_slot = false;
};

// A spin request held back until a newer page sync arrives.
struct SrRetryNote {
  std::string requester;
  std::optional<std::string> missing_slot;
  std::uint64_t requested_at = 0;
  std::uint64_t page_sync_time = 0;
};

struct SrGuardRecord {
  // Saved with the snapshot (GuardSnapshot)
  std::optional<double> min_instant_win;
  TimedAmounts instant_history;  // threshold in force from each time on, at most 64
  TimedAmounts min_bid_history;  // minimum bid in force from each time on, at most 64
  std::optional<Pick> pick;
  std::optional<Pick> last_pick;
  std::optional<std::string> instant_winner;
  Json round_rules;
  std::map<std::string, Credit, std::less<>> credits;
  double max_min_bid = 0;
  bool after_result = false;
  bool cold_boot_live = false;
  bool baseline_judged = false;
  bool spun_this_match = false;

  // Kept in memory only
  std::vector<SrGuardRemovalNote> removal_notes;
  std::vector<std::string> mismatch_reporters;
  std::optional<SrSentTo> sent_to;
  std::optional<SrRetryNote> retry_note;
  std::optional<std::string> absorbed_finding;  // first of the round; set only while empty
  std::optional<std::string> rejection;         // likewise
  std::map<std::string, SrGuardRosterEntry, std::less<>> roster;
  std::map<std::string, std::string, std::less<>> user_aliases;  // numeric id -> user key
  std::map<std::string, std::uint64_t, std::less<>> like_totals;
  std::uint64_t hold_until = 0;
  std::uint64_t grace_end = 0;
  std::uint64_t grace_start = 0;
  std::uint64_t last_pick_stamp = 0;
  std::uint64_t result_reported_at = 0;  // 0 = no matching result reported
  std::uint32_t stale_reports = 0;
  std::uint32_t late_findings = 0;
  bool baselined = false;
  bool holding = false;
  bool in_grace = false;
  bool awaiting_newer_sync = false;
  bool rules_changed = false;
  // The round's waiting requests were last dropped under this number
  // (SpinRoyaleState::rounds_opened): work the host keeps waiting for the
  // preset compares it after its wait.
  std::uint64_t round_opened = 0;
};

// The saved part of a record, and a record's saved part replaced from a snapshot.
GuardSnapshot guard_snapshot_of(const SrGuardRecord& record);
void apply_guard_snapshot(SrGuardRecord& record, const GuardSnapshot& saved);

}  // namespace cv
