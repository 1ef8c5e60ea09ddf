// The codes that open the guard's findings, each with its class: how the
// overlay weighs a finding that carries it. The overlay reads the code of a
// finding as the text before its first ':'; a finding that opens with a
// count (newcomers) reads as "unadmitted".
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace cv::sr_codes {

enum class ReasonClass {
  Counted,    // counts toward the cut-off and toward quarantine
  CutOffOnly, // counts toward the cut-off; alone it never quarantines
  Reported,   // reported and noted, counted toward nothing
  StandDown,  // absorbed: the sync is taken and a stand-down is reported
};

// Sync judgement
inline constexpr std::string_view kDuplicateSlot = "duplicate_slot";         // two slices under one id
inline constexpr std::string_view kNewcomers = "viewers_not_admitted";       // after the count of newcomers
inline constexpr std::string_view kStaleSync = "stale_sync";                 // an older sync from the same page
inline constexpr std::string_view kStalePeer = "stale_peer";                 // a finding from another page
inline constexpr std::string_view kLandedKept = "landed_kept";               // pick checks, not late
inline constexpr std::string_view kLandedUnended = "landed_unended";         // pick checks, late
inline constexpr std::string_view kExtrasKept = "extras_kept";               // pick checks, ended
inline constexpr std::string_view kExtrasUnended = "extras_unended";         // pick checks, not ended
inline constexpr std::string_view kWholeWheelSwept = "wiped";                // wrong elimination, in parentheses
inline constexpr std::string_view kRemovalUnjustified = "removal_unjustified";
inline constexpr std::string_view kRelabel = "relabel";
inline constexpr std::string_view kCoinsDecreased = "coins_decreased";
inline constexpr std::string_view kAdditionUncredited = "addition_uncredited";
// Spin requests
inline constexpr std::string_view kPicksIgnored = "picks_ignored";
inline constexpr std::string_view kStillListed = " called missing but still listed";
// Newcomer findings open with a count, which the overlay reads as this code.
inline constexpr std::string_view kUnadmitted = "unadmitted";

static_assert(kDuplicateSlot.size() == 14 && kNewcomers.size() == 20 && kStaleSync.size() == 10 &&
              kStalePeer.size() == 10 && kWholeWheelSwept.size() == 5 && kCoinsDecreased.size() == 15 &&
              kRelabel.size() == 7 && kPicksIgnored.size() == 13 && kStillListed.size() == 32);

struct ReasonRow {
  std::string_view code;
  ReasonClass klass;
  std::string_view raised_by;
};

// Every code the engine raises, and the overlay's page-patched report, which
// is only ever noted.
inline constexpr std::array<ReasonRow, 15> kReasonTable{{
    {kDuplicateSlot, ReasonClass::Reported, "judgement: a slice id twice on the wheel, before any other check"},
    {kUnadmitted, ReasonClass::Reported, "judgement: viewers never seen entering (the newcomer finding)"},
    {kStaleSync, ReasonClass::Reported, "judgement: the same page sends a sync older than the last"},
    {kStalePeer, ReasonClass::Reported, "judgement: a comparison finding from a page other than the last one"},
    {kLandedKept, ReasonClass::Counted, "pick checks: the landed slice stayed after its result was seen"},
    {kExtrasKept, ReasonClass::Counted, "pick checks: an extra slice stayed once the landed one left"},
    {kLandedUnended, ReasonClass::CutOffOnly, "pick checks: the landed slice stayed, first finding of a late pick"},
    {kExtrasUnended, ReasonClass::CutOffOnly, "pick checks: an extra slice stayed, first finding of an unended pick"},
    {kRelabel, ReasonClass::Counted, "comparison: a kept slice changed owner"},
    {kCoinsDecreased, ReasonClass::Counted, "comparison: a kept slice lost coins"},
    {kRemovalUnjustified, ReasonClass::StandDown, "comparison: a slice left with no pick, removal or manual claim"},
    {kAdditionUncredited, ReasonClass::StandDown, "comparison: coins beyond the credits from live events"},
    {kPicksIgnored, ReasonClass::Counted, "spin request: a slice reported missing is on the newer wheel"},
    {"page_patched", ReasonClass::Reported, "overlay: the page reports its own methods patched"},
    {kWholeWheelSwept, ReasonClass::Reported, "never alone: marks a wrong elimination after a landed or extras code"},
}};

// The rejection of a spin request whose missing slice is still on the wheel.
inline std::string sr_missing_slot_rejection(std::string_view slot) {
  std::string text;
  text.reserve(kPicksIgnored.size() + 2 + slot.size() + kStillListed.size());
  text.append(kPicksIgnored).append(": ").append(slot).append(kStillListed);
  return text;
}

}  // namespace cv::sr_codes
