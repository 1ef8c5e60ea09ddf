// The guard bookkeeping the match control performs around a round: opening a
// round on a kept roster, a fresh baseline with its grace window, the round's
// mode rules and the settings a draw would use. The judgement of page syncs
// and the spin requests build on these.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "games/spin_royale/state.h"

namespace cv {

// The match settings (else the stored ones, else {}), with the round's mode
// rules laid over them while the guard is engaged.
Json sr_effective_settings(const SpinRoyaleState& state, std::string_view token);
// The same for a preset already found (none: {}).
Json sr_effective_settings(const SrPreset* preset);
// An active match, or a record that holds a pick or spun without a result shown.
bool sr_guard_engaged(const SpinRoyaleState& state, std::string_view token);
bool sr_guard_engaged(const SrPreset* preset);
// Syncs are absorbed without judgement (a test on the overlays runs).
bool sr_guard_holding(const SpinRoyaleState& state, std::string_view token, std::uint64_t now);
void sr_guard_clear_hold(SpinRoyaleState& state, std::string_view token);

// A new round on a kept roster: the per-round notes and pick state go.
void sr_guard_open_round(SpinRoyaleState& state, std::string_view token);
// A window of 15 s in which syncs are absorbed, with the round's picks dropped.
void sr_guard_begin_grace(SpinRoyaleState& state, std::string_view token, std::uint64_t now);
// A new round's bookkeeping: credits and non-manual roster entries go, the
// thresholds start again from the effective settings, a grace window opens.
void sr_guard_rebaseline(SpinRoyaleState& state, std::string_view token, std::uint64_t now);
// A dashboard removal ("removePlayer" names the user, "removeEntry" the
// slice), kept for 30 s to excuse the slice's leaving the wheel. Ids are kept
// as given.
void sr_guard_note_removal(SpinRoyaleState& state, std::string_view token, std::optional<std::string> user,
                           std::optional<std::string> slot, std::uint64_t now);
// Notes more than 30 s old go; a note from the future is as old as now.
void sr_guard_prune_removals(SrGuardRecord& record, std::uint64_t now);
// One live gift of the user reached the instant-win threshold in force when it came.
bool sr_instant_win_backed(const SrGuardRecord& record, std::string_view user);
// The round's mode rules from a start's settings.
void sr_store_round_rules(SpinRoyaleState& state, std::string_view token, const Json& settings);

}  // namespace cv
