// The vocabulary of the Spin Royale guard on the overlay host: every code a
// finding against a board can open with, the class that says how much it
// weighs, and the two sets the verdict reads (what may cut a board off, and
// what counts toward holding its preset).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace cv::overlay::host {

// 0: counted; 1: cuts off but alone never holds a preset; 2: reported and
// refused; 3: absorbed, the guard stands down.
enum class SrReasonClass : std::uint8_t { Counted = 0, CutOff = 1, Refused = 2, StandDown = 3 };

struct SrReasonRow {
  std::string_view code;
  SrReasonClass klass;
  std::string_view description;
};

inline constexpr std::array<SrReasonRow, 31> kSrReasonTable{{
    {"page_patched", SrReasonClass::Counted,
     "the board found its own methods or socket.emit swapped after load (a script added to the page); reported, "
     "never counted toward the cut-off"},
    {"landed_kept", SrReasonClass::Counted, "moved on with the landed cell still on the board, after reporting that result itself"},
    {"extras_kept", SrReasonClass::Counted, "the landed cell left, a planned extra stayed: the engine cuts them in one step"},
    {"landed_unended", SrReasonClass::CutOff,
     "kept the landed cell before reporting the round's end: a page that healed a stuck spin can produce it"},
    {"extras_unended", SrReasonClass::CutOff,
     "kept a planned extra before reporting the round's end: a page that healed a stuck spin can produce it"},
    {"relabel", SrReasonClass::Counted, "a kept cell changed owner: ids are minted once per cell"},
    {"coins_decreased", SrReasonClass::Counted, "a kept cell lost coins: nothing on the board takes coins away"},
    {"pick_spared", SrReasonClass::Counted, "a second ignored pick this match that would have removed the same player"},
    {"picks_ignored", SrReasonClass::Counted,
     "a second pick rolled past with none landed between, or a cell on its own fresh report called missing"},
    {"winner_mismatch", SrReasonClass::CutOff, "a champion other than the projection: a lost relay can produce it"},
    {"result_mismatch", SrReasonClass::CutOff, "a result other than the pick it landed: a lost relay can produce it"},
    {"instant_unbacked", SrReasonClass::CutOff,
     "an instant win with no ingested gift at the threshold: a gift missed across a restart"},
    {"pick_ignored", SrReasonClass::CutOff,
     "answered in time on its own socket and rolled another: a page stalled past its fallback can produce it once"},
    {"quarantined", SrReasonClass::CutOff, "the cut-off itself"},
    {"winner_tainted", SrReasonClass::Refused, "a winner claimed after this match's rig signature: refused, already counted"},
    {"duplicate_slot", SrReasonClass::Refused, "two cells under one id: the old core could mint two in one millisecond"},
    {"stale_peer", SrReasonClass::Refused, "a second source a step behind"},
    {"stale_sync", SrReasonClass::Refused, "a reconnect's buffered replay"},
    {"unadmitted", SrReasonClass::Refused,
     "names a viewer this process never saw enter (2026-09-15 ledger, observing too)"},
    {"peer_socket", SrReasonClass::Refused, "a token holder that never behaves like a board"},
    {"legacy", SrReasonClass::Refused, "any claim from a document before the 4.0.83 core"},
    {"spin_mismatch", SrReasonClass::StandDown, "landed another cell without having had the pick in time: adopted"},
    {"spin_unpicked", SrReasonClass::StandDown, "a roll with no pick out (fallback, restart): adopted"},
    {"copies_differ", SrReasonClass::StandDown,
     "two copies of one board: one lacks the viewer the round's pick names and rolls its own"},
    {"result_unpicked", SrReasonClass::StandDown, "a result for a spin this process never saw"},
    {"removal_unjustified", SrReasonClass::StandDown, "a cell left with no pick, click or result: a roll while its socket was down"},
    {"addition_uncredited", SrReasonClass::StandDown, "a cell beyond the ingested credits: a credit path the ledger missed"},
    {"unvouched", SrReasonClass::StandDown, "matchEnd after a stand-down: no window, no vouch"},
    {"cold_boot", SrReasonClass::StandDown, "matchEnd of a match this process never saw start"},
    {"unjudged_board", SrReasonClass::StandDown, "matchEnd on a board this process only trusted"},
    {"test_window", SrReasonClass::StandDown, "matchEnd inside a dashboard test"},
}};

// The page's own report of patched code is only ever noted, whatever its
// class says.
inline constexpr std::string_view kSrNotedOnly = "page_patched";
// The cut-off itself: noted, never weighed again.
inline constexpr std::string_view kSrCutOffCode = "quarantined";
// Standing down on a spin that landed elsewhere still cuts the board off.
inline constexpr std::string_view kSrCutOffStandDown = "spin_mismatch";
// Quarantines at once: the same player spared twice is no stalled page.
inline constexpr std::string_view kSrHoldAtOnce = "pick_spared";

// Codes the host itself builds, each a row of the table above.
// A page that has sent nothing since it connected.
inline constexpr std::string_view kSrSilentHolderCode = "peer_socket";
// A finding against a page of the old picks protocol not yet reloaded twice.
inline constexpr std::string_view kSrLegacyCode = "legacy";

constexpr std::optional<SrReasonClass> sr_reason_class(std::string_view code) {
  for (const SrReasonRow& row : kSrReasonTable) {
    if (row.code == code) return row.klass;
  }
  return std::nullopt;
}

// May cut a board off: class 0 and 1, and the one stand-down above.
constexpr bool sr_cut_off_code(std::string_view code) {
  if (code == kSrNotedOnly) return false;
  if (code == kSrCutOffStandDown) return true;
  const auto klass = sr_reason_class(code);
  return klass == SrReasonClass::Counted || klass == SrReasonClass::CutOff;
}

// Counts toward holding the preset: class 0.
constexpr bool sr_counted_code(std::string_view code) {
  return code != kSrNotedOnly && sr_reason_class(code) == SrReasonClass::Counted;
}

static_assert(kSrSilentHolderCode.size() == 11 && kSrLegacyCode.size() == 6);
static_assert(sr_reason_class(kSrSilentHolderCode) == SrReasonClass::Refused);
static_assert(sr_reason_class(kSrLegacyCode) == SrReasonClass::Refused);
static_assert(sr_cut_off_code(kSrCutOffCode) && !sr_counted_code(kSrCutOffCode));
static_assert(sr_counted_code(kSrHoldAtOnce));

}  // namespace cv::overlay::host
