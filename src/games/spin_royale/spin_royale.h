// Spin Royale, the prize wheel: the public face of its engine. The overlay
// page draws the wheel and keeps the roster; the engine keeps per preset the
// match, the page's syncs, the history and the guard's records, and answers
// controls, ticks and page syncs with output items. Plain functions over
// plain state: the caller owns the state and passes `now` (and a
// random source where the wheel turns); saves are built inside and handed to
// the state's save sink (written at once when it has none).
//
// Names the overlay host's code and older notes use for these, and the
// engine's names for them:
//
//   overlay host / older notes                       engine
//   -----------------------------------------------  ----------------------------------------------
//   tracked_presets                                  SpinRoyaleState::tracked
//   round_markers                                    SpinRoyaleState::round_ended_at
//   second_mark_ms, "last-start time"                SpinRoyaleState::tick_base
//   pending_restores                                 SpinRoyaleState::restore_records
//   judge counts                                     SpinRoyaleState::sync_counts
//   standdown_queue                                  SpinRoyaleState::absorbed_findings
//   sr_coins_by_user                                 sr_slice_counts_by_user (with the server picks)
//   sr_sync_with_credits                             sr_effective_settings
//   sr_write_mode_flags                              sr_store_round_rules
//   sr_refresh_game_state                            sr_idle_sync_unrestorable
//   sr_output_emits                                  spin_royale_output_emits
//   output SrWinnerChat                              spin_royale::WinnerNotice
//   output ResetDone                                 spin_royale::RosterCleared
//   spin request outcomes GuardOff / Spin / Retry /  SpinRequestOutcome::Kind NoGuard / Pick / Retry /
//     Nothing / Refuse                                 NoPick / Reject
//   pick_issued_at                                   SrGuardRecord::result_reported_at
//   refusal_note                                     SrGuardRecord::rejection
//   standdown_note                                   SrGuardRecord::absorbed_finding
//   issued_spin                                      SrGuardRecord::sent_to
//   request_pending, its pending request             SrGuardRecord::awaiting_newer_sync, retry_note
//   mismatch_count                                   SrGuardRecord::stale_reports
//   overridden_winners                               SrGuardRecord::mismatch_reporters
//   multiple_mode_changed                            SrGuardRecord::rules_changed
//   spin_stamp                                       SrGuardRecord::last_pick_stamp
//   roster added-at / on-wheel / added-by-dashboard  SrGuardRosterEntry::seen_at / present / manual
//   cell (of the wheel)                              slice
//
// The page-socket holder (holder_sockets, which is not sync_peers), notice
// and activity times, match-end notices, the restored-from-snapshot mark,
// restored credits and the history-restored mark are the overlay host's own
// state and are not kept here.
#pragma once

#include "games/spin_royale/coerce.h"        // reading page values
#include "games/spin_royale/control.h"       // host controls, match operations
#include "games/spin_royale/emits.h"         // output items to emits
#include "games/spin_royale/entries.h"       // the entries view
#include "games/spin_royale/guard_codes.h"   // the guard's finding codes and their classes
#include "games/spin_royale/guard_judge.h"   // the judgement of a page sync
#include "games/spin_royale/guard_record.h"  // the guard's per-preset record
#include "games/spin_royale/guard_round.h"   // guard bookkeeping around a round
#include "games/spin_royale/guard_wheel.h"   // the wheel as the guard reads it
#include "games/spin_royale/history.h"       // wheel history
#include "games/spin_royale/intake.h"        // live gifts, likes and follows
#include "games/spin_royale/outputs.h"       // output items
#include "games/spin_royale/page_restore.h"  // what a reconnecting page gets back
#include "games/spin_royale/player_sync.h"   // accepting a page sync
#include "games/spin_royale/random.h"        // the random source
#include "games/spin_royale/saving.h"        // snapshot save and restore
#include "games/spin_royale/spins.h"         // spins and the server-pick seam
#include "games/spin_royale/state.h"         // the state
#include "games/spin_royale/sync_doc.h"      // player-sync documents
#include "games/spin_royale/tick.h"          // the game tick
#include "games/spin_royale/weighted_pick.h" // the server's own draw
