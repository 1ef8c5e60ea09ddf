// Match control: the operations behind the host's "spinRoyale" game controls
// (the overlay host reads the command and picks the operation). Each takes the
// state, a preset token and, where it keeps time, `now`; those that tell the
// page something return output items.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "games/spin_royale/outputs.h"
#include "games/spin_royale/random.h"
#include "games/spin_royale/state.h"

namespace cv {

// Nothing while a match runs or the page runs a round; a resume when the
// page's round is paused; otherwise a fresh wheel or one that keeps its roster.
SpinRoyaleOutputs start_match(SpinRoyaleState& state, std::string_view token, const Json& args, std::uint64_t now);
// As start_match, but only a completed round on the page starts afresh.
SpinRoyaleOutputs start_another_round(SpinRoyaleState& state, std::string_view token, const Json& args,
                                      std::uint64_t now);
SpinRoyaleOutputs sr_pause_match(SpinRoyaleState& state, std::string_view token, std::uint64_t paused_at,
                                 bool by_all);
SpinRoyaleOutputs sr_resume_match(SpinRoyaleState& state, std::string_view token);
// An active match spins (and tells the page to end when nobody joined); an
// ended one spins its wheel again unless a pick is still being shown.
SpinRoyaleOutputs sr_end_match(SpinRoyaleState& state, std::string_view token, std::uint64_t now,
                               const SrRandom& random = os_random_u64);
// The dashboard's reset: the wheel goes to the history and the preset's
// match and syncs are forgotten.
SpinRoyaleOutputs sr_reset(SpinRoyaleState& state, std::string_view token, std::uint64_t now);
// Moves a running match's clock (never below 0) and tells the page, also
// after the match ended; nothing without a match.
SpinRoyaleOutputs sr_add_time(SpinRoyaleState& state, std::string_view token, std::int64_t seconds);
SpinRoyaleOutputs sr_end_all(SpinRoyaleState& state, std::uint64_t now, const SrRandom& random = os_random_u64);
SpinRoyaleOutputs sr_pause_all(SpinRoyaleState& state, std::uint64_t now);
SpinRoyaleOutputs sr_resume_all(SpinRoyaleState& state, std::uint64_t now);

void sr_mark_match_ended(SpinRoyaleState& state, std::string_view token, std::uint64_t now);
void sr_update_settings(SpinRoyaleState& state, std::string_view token, const Json& settings, std::uint64_t now);
// Every settings object given is merged into the preset's stored settings;
// the guard notes the minimum bid and the instant-win threshold in force.
void sr_store_settings(SpinRoyaleState& state, std::string_view token, const Json& settings, std::uint64_t now);
void sr_set_participant_count(SpinRoyaleState& state, std::string_view token, std::int64_t count);
void sr_record_pause_state(SpinRoyaleState& state, std::string_view token, bool paused);
void sr_clear_pause(SpinRoyaleState& state, std::string_view token);
// The page reported a round or match end at `time`.
void sr_set_round_marker(SpinRoyaleState& state, std::string_view token, std::uint64_t time);

// {"presetToken", "isPaused", "timeLeft", "participantCount"} per active match.
std::vector<Json> sr_active_match_rows(const SpinRoyaleState& state);

}  // namespace cv
