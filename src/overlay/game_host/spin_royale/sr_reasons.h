// How the guard's verdict on the overlay host weighs a finding, read from
// the class of its code in the guard's one table (games/spin_royale/
// guard_codes.h): what may cut a board off, and what counts toward holding
// its preset.
#pragma once

#include <string_view>

#include "games/spin_royale/guard_codes.h"

namespace cv::overlay::game {

// The cut-off itself: noted, never weighed again.
inline constexpr std::string_view kSrCutOffCode = sr_codes::kQuarantined;
// Standing down on a spin that landed elsewhere still cuts the board off.
inline constexpr std::string_view kSrCutOffStandDown = sr_codes::kSpinMismatch;
// Quarantines at once: the same player spared twice is no stalled page.
inline constexpr std::string_view kSrHoldAtOnce = sr_codes::kPickSpared;
// A page that has sent nothing since it connected.
inline constexpr std::string_view kSrSilentHolderCode = sr_codes::kPeerSocket;
// A finding against a page of the old picks protocol not yet reloaded twice.
inline constexpr std::string_view kSrLegacyCode = sr_codes::kLegacy;

// May cut a board off: the counted codes, the cut-off-only ones, and the one
// stand-down above.
constexpr bool sr_cut_off_code(std::string_view code) {
  if (code == kSrCutOffStandDown) return true;
  const auto klass = sr_codes::reason_class(code);
  return klass == sr_codes::ReasonClass::Counted || klass == sr_codes::ReasonClass::CutOffOnly;
}

// Counts toward holding the preset.
constexpr bool sr_counted_code(std::string_view code) {
  return sr_codes::reason_class(code) == sr_codes::ReasonClass::Counted;
}

static_assert(kSrSilentHolderCode.size() == 11 && kSrLegacyCode.size() == 6);
static_assert(sr_codes::reason_class(kSrSilentHolderCode) == sr_codes::ReasonClass::Reported);
static_assert(sr_codes::reason_class(kSrLegacyCode) == sr_codes::ReasonClass::Reported);
static_assert(sr_cut_off_code(kSrCutOffCode) && !sr_counted_code(kSrCutOffCode));
static_assert(sr_counted_code(kSrHoldAtOnce));
static_assert(!sr_cut_off_code(sr_codes::kPagePatched) && !sr_counted_code(sr_codes::kPagePatched));

}  // namespace cv::overlay::game
