// The guard's checks of a board's round ends, instant wins and match ends,
// and what they find: each finding opens with a code of the guard's
// vocabulary chosen for what it says. The checks never wait.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "games/spin_royale/guard_codes.h"
#include "overlay/pages/handlers.h"

namespace cv::overlay::pages {

// Fails with a finding against the board unless the round end stands. A
// result with no pick on record is taken: its stand-down is queued on the engine.
Result<void> sr_check_round_end(SpinRoyaleState& sr, const PageEvent& event);
// Fails with a finding unless a live gift of the winner backs the instant win.
Result<void> sr_check_instant_win(SpinRoyaleState& sr, const PageEvent& event);
// The payload to go on with (its "winnerCoins" held to what gifts back), or a finding.
Result<Json> sr_check_match_end(SpinRoyaleState& sr, const PageEvent& event, std::uint64_t now);

namespace sr_findings {

// Round end and instant win
inline constexpr std::string_view kInstantUnbacked = sr_codes::kInstantUnbacked;  // no live gift reached the threshold
inline constexpr std::string_view kAfterRefusal = sr_codes::kWinnerTainted;       // a spin request of the round was refused
inline constexpr std::string_view kNotTheLastOwner = sr_codes::kWinnerMismatch;   // not the one viewer the wheel leaves
inline constexpr std::string_view kResultUnpicked = sr_codes::kResultUnpicked;    // a result with no pick on record
inline constexpr std::string_view kResultMismatch = sr_codes::kResultMismatch;    // another result than the landed pick

// Match end. The class of each decides between a stand-down and the verdict.
inline constexpr std::string_view kUnvouched = sr_codes::kUnvouched;            // nothing the guard could vouch for
inline constexpr std::string_view kPresetExcluded = "preset is excluded";
inline constexpr std::string_view kNameIdMismatch = sr_codes::kWinnerMismatch;  // user name and user id disagree
inline constexpr std::string_view kTestWindow = sr_codes::kTestWindow;          // the guard holds the preset
inline constexpr std::string_view kColdBoot = sr_codes::kColdBoot;              // a match this process never saw start
inline constexpr std::string_view kUnjudgedBoard = sr_codes::kUnjudgedBoard;    // stood down, or never judged
inline constexpr std::string_view kWinnerMismatch = sr_codes::kWinnerMismatch;  // not where the picks lead

// Whether a match-end finding with this code is a stand-down rather than a
// finding for the verdict: its code's class says so; a code of no row goes
// to the verdict.
bool match_end_stands_down(std::string_view code);

// "{code}: {details}"
std::string finding(std::string_view code, std::string_view details);
// "{code}: {details} ({note's code})", the note's text before its first ':'.
std::string finding_after(std::string_view code, std::string_view details, std::string_view note);

// Hands a finding against the sending page to the guard's verdict, marked
// when the page speaks the old picks protocol.
Handler reject(State& state, const PageEvent& event, std::string_view label, std::string reason,
               std::uint64_t now);

}  // namespace sr_findings
}  // namespace cv::overlay::pages
