// The vocabulary of the Spin Royale guard: every code a finding against a
// board can open with, each with its class, which says how much a finding
// that carries it weighs. The engine raises some of them, the overlay the
// rest; this one table serves both, and a code constant is made only from a
// row of it, so a new code without a row does not build. A finding's code is
// the text before its first ':'; a finding that opens with a count
// (newcomers) reads as "unadmitted".
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace cv::sr_codes {

enum class ReasonClass : std::uint8_t {
  Counted,     // counts toward the cut-off and toward holding the preset
  CutOffOnly,  // counts toward the cut-off; alone it never holds a preset
  Reported,    // reported and noted, counted toward nothing
  StandDown,   // absorbed: the report is taken and a stand-down is reported
};

struct ReasonRow {
  std::string_view code;
  ReasonClass klass;
  std::string_view description;
};

inline constexpr std::array<ReasonRow, 31> kReasonTable{{
    {"page_patched", ReasonClass::Reported,
     "the board found its own methods or socket.emit swapped after load (a script added to the page); reported, "
     "never counted toward the cut-off"},
    {"landed_kept", ReasonClass::Counted, "moved on with the landed cell still on the board, after reporting that result itself"},
    {"extras_kept", ReasonClass::Counted, "the landed cell left, a planned extra stayed: the engine cuts them in one step"},
    {"landed_unended", ReasonClass::CutOffOnly,
     "kept the landed cell before reporting the round's end: a page that healed a stuck spin can produce it"},
    {"extras_unended", ReasonClass::CutOffOnly,
     "kept a planned extra before reporting the round's end: a page that healed a stuck spin can produce it"},
    {"relabel", ReasonClass::Counted, "a kept cell changed owner: ids are minted once per cell"},
    {"coins_decreased", ReasonClass::Counted, "a kept cell lost coins: nothing on the board takes coins away"},
    {"pick_spared", ReasonClass::Counted, "a second ignored pick this match that would have removed the same player"},
    {"picks_ignored", ReasonClass::Counted,
     "a second pick rolled past with none landed between, or a cell on its own fresh report called missing"},
    {"winner_mismatch", ReasonClass::CutOffOnly, "a champion other than the projection: a lost relay can produce it"},
    {"result_mismatch", ReasonClass::CutOffOnly, "a result other than the pick it landed: a lost relay can produce it"},
    {"instant_unbacked", ReasonClass::CutOffOnly,
     "an instant win with no ingested gift at the threshold: a gift missed across a restart"},
    {"pick_ignored", ReasonClass::CutOffOnly,
     "answered in time on its own socket and rolled another: a page stalled past its fallback can produce it once"},
    {"quarantined", ReasonClass::CutOffOnly, "the cut-off itself"},
    {"winner_tainted", ReasonClass::Reported, "a winner claimed after this match's rig signature: refused, already counted"},
    {"duplicate_slot", ReasonClass::Reported, "two cells under one id: the old core could mint two in one millisecond"},
    {"stale_peer", ReasonClass::Reported, "a second source a step behind"},
    {"stale_sync", ReasonClass::Reported, "a reconnect's buffered replay"},
    {"unadmitted", ReasonClass::Reported,
     "names a viewer this process never saw enter (2026-09-15 ledger, observing too)"},
    {"peer_socket", ReasonClass::Reported, "a token holder that never behaves like a board"},
    {"legacy", ReasonClass::Reported, "any claim from a document before the 4.0.83 core"},
    {"spin_mismatch", ReasonClass::StandDown, "landed another cell without having had the pick in time: adopted"},
    {"spin_unpicked", ReasonClass::StandDown, "a roll with no pick out (fallback, restart): adopted"},
    {"copies_differ", ReasonClass::StandDown,
     "two copies of one board: one lacks the viewer the round's pick names and rolls its own"},
    {"result_unpicked", ReasonClass::StandDown, "a result for a spin this process never saw"},
    {"removal_unjustified", ReasonClass::StandDown, "a cell left with no pick, click or result: a roll while its socket was down"},
    {"addition_uncredited", ReasonClass::StandDown, "a cell beyond the ingested credits: a credit path the ledger missed"},
    {"unvouched", ReasonClass::StandDown, "matchEnd after a stand-down: no window, no vouch"},
    {"cold_boot", ReasonClass::StandDown, "matchEnd of a match this process never saw start"},
    {"unjudged_board", ReasonClass::StandDown, "matchEnd on a board this process only trusted"},
    {"test_window", ReasonClass::StandDown, "matchEnd inside a dashboard test"},
}};

constexpr std::optional<ReasonClass> reason_class(std::string_view code) {
  for (const ReasonRow& row : kReasonTable) {
    if (row.code == code) return row.klass;
  }
  return std::nullopt;
}

// The code of a row, found at compile time: a text that is no row's code
// stops the build here.
consteval std::string_view code(std::string_view text) {
  for (const ReasonRow& row : kReasonTable) {
    if (row.code == text) return row.code;
  }
  throw "a guard code needs its row in kReasonTable";
}

// Sync judgement (engine)
inline constexpr std::string_view kDuplicateSlot = code("duplicate_slot");      // two slices under one id
inline constexpr std::string_view kStaleSync = code("stale_sync");              // an older sync from the same page
inline constexpr std::string_view kStalePeer = code("stale_peer");              // a finding from another page
inline constexpr std::string_view kLandedKept = code("landed_kept");            // pick checks, not late
inline constexpr std::string_view kLandedUnended = code("landed_unended");      // pick checks, late
inline constexpr std::string_view kExtrasKept = code("extras_kept");            // pick checks, ended
inline constexpr std::string_view kExtrasUnended = code("extras_unended");      // pick checks, not ended
inline constexpr std::string_view kRemovalUnjustified = code("removal_unjustified");
inline constexpr std::string_view kRelabel = code("relabel");
inline constexpr std::string_view kCoinsDecreased = code("coins_decreased");
inline constexpr std::string_view kAdditionUncredited = code("addition_uncredited");
// Newcomer findings open with a count, which reads as this code.
inline constexpr std::string_view kUnadmitted = code("unadmitted");
// Spin requests (engine) and spin reports (overlay)
inline constexpr std::string_view kPicksIgnored = code("picks_ignored");
inline constexpr std::string_view kPickIgnored = code("pick_ignored");
inline constexpr std::string_view kPickSpared = code("pick_spared");
inline constexpr std::string_view kSpinUnpicked = code("spin_unpicked");
inline constexpr std::string_view kSpinMismatch = code("spin_mismatch");
// Round ends, instant wins and match ends (overlay)
inline constexpr std::string_view kInstantUnbacked = code("instant_unbacked");
inline constexpr std::string_view kWinnerTainted = code("winner_tainted");
inline constexpr std::string_view kWinnerMismatch = code("winner_mismatch");
inline constexpr std::string_view kResultUnpicked = code("result_unpicked");
inline constexpr std::string_view kResultMismatch = code("result_mismatch");
inline constexpr std::string_view kUnvouched = code("unvouched");
inline constexpr std::string_view kTestWindow = code("test_window");
inline constexpr std::string_view kColdBoot = code("cold_boot");
inline constexpr std::string_view kUnjudgedBoard = code("unjudged_board");
// Copies of one board, the page's own report, and the host's verdict
inline constexpr std::string_view kCopiesDiffer = code("copies_differ");
inline constexpr std::string_view kPagePatched = code("page_patched");
inline constexpr std::string_view kQuarantined = code("quarantined");
inline constexpr std::string_view kPeerSocket = code("peer_socket");
inline constexpr std::string_view kLegacy = code("legacy");

// Texts of findings that are no codes: what follows a newcomer finding's
// count, the mark of a wrong elimination (in parentheses after a landed or
// extras code), and the tail of a spin request's missing-slot rejection.
inline constexpr std::string_view kNewcomers = "viewers_not_admitted";
inline constexpr std::string_view kWholeWheelSwept = "wiped";
inline constexpr std::string_view kStillListed = " called missing but still listed";

static_assert(kDuplicateSlot.size() == 14 && kNewcomers.size() == 20 && kStaleSync.size() == 10 &&
              kStalePeer.size() == 10 && kWholeWheelSwept.size() == 5 && kCoinsDecreased.size() == 15 &&
              kRelabel.size() == 7 && kPicksIgnored.size() == 13 && kStillListed.size() == 32);

// The rejection of a spin request whose missing slot is still on the wheel.
inline std::string sr_missing_slot_rejection(std::string_view slot) {
  std::string text;
  text.reserve(kPicksIgnored.size() + 2 + slot.size() + kStillListed.size());
  text.append(kPicksIgnored).append(": ").append(slot).append(kStillListed);
  return text;
}

}  // namespace cv::sr_codes
