// The saved fields of a guard record travel in the Spin Royale snapshot; the
// rest starts empty after a restart.
#include "games/spin_royale/guard_record.h"

namespace cv {

// Copies the saved part of a guard record into a snapshot and back, field by field. The two
// functions mirror each other: a field handled in only one of them would be lost on saving or left
// stale on restoring.
GuardSnapshot guard_snapshot_of(const SrGuardRecord& record) {
  GuardSnapshot saved;
  saved.credits.insert(record.credits.begin(), record.credits.end());
  saved.pick = record.pick;
  saved.last_pick = record.last_pick;
  saved.instant_winner = record.instant_winner;
  saved.after_result = record.after_result;
  saved.cold_boot_live = record.cold_boot_live;
  saved.min_instant_win = record.min_instant_win;
  saved.max_min_bid = record.max_min_bid;
  saved.instant_history = record.instant_history;
  saved.min_bid_history = record.min_bid_history;
  saved.round_rules = record.round_rules;
  saved.baseline_judged = record.baseline_judged;
  saved.spun_this_match = record.spun_this_match;
  return saved;
}

// Overwrites in place and does not touch the memory-only fields, so a record already in use keeps
// its roster, holds and grace window.
void apply_guard_snapshot(SrGuardRecord& record, const GuardSnapshot& saved) {
  // Map insertion keeps an entry that already exists, so without this an old credit would win over
  // the saved one.
  record.credits.clear();
  record.credits.insert(saved.credits.begin(), saved.credits.end());
  record.pick = saved.pick;
  record.last_pick = saved.last_pick;
  record.instant_winner = saved.instant_winner;
  record.after_result = saved.after_result;
  record.cold_boot_live = saved.cold_boot_live;
  record.min_instant_win = saved.min_instant_win;
  record.max_min_bid = saved.max_min_bid;
  record.instant_history = saved.instant_history;
  record.min_bid_history = saved.min_bid_history;
  record.round_rules = saved.round_rules;
  record.baseline_judged = saved.baseline_judged;
  record.spun_this_match = saved.spun_this_match;
}

}  // namespace cv
