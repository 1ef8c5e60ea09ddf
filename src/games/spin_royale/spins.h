// The end of a match: the wheel spins once the clock runs out or the host
// ends it. The page animates the spin; the service says when, how far the
// wheel turns and, while the guard is in force, which slice wins.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "games/snapshots.h"
#include "games/spin_royale/guard_wheel.h"
#include "games/spin_royale/outputs.h"
#include "games/spin_royale/random.h"
#include "games/spin_royale/state.h"

namespace cv {

// Ends the match and spins, unless nobody joined or the page is still showing
// the result of a server pick (or holds its clock before a spin).
SpinRoyaleOutputs sr_spin_now(SpinRoyaleState& state, std::string_view token, std::uint64_t now,
                              const SrRandom& random = os_random_u64);

// Ten full turns plus a uniform angle: [3600, 3960) degrees.
double random_wheel_rotation(const SrRandom& random = os_random_u64);
// The page's spin command, with the server's picks when there are some.
Json sr_spin_command(std::uint64_t timestamp, const std::optional<Pick>& picks, double rotation);

// The guard's spin stamp of the preset, which moves on with every pick it
// draws or adopts: a spin decided under another stamp carries an older pick.
std::uint64_t sr_pick_stamp(const SpinRoyaleState& state, std::string_view token);

// The page has just shown the result of the guard's pick.
bool sr_pick_pending(const SpinRoyaleState& state, std::string_view token, std::uint64_t now);
// The page holds its clock and has not spun this match.
bool sr_clock_held_unspun(const SpinRoyaleState& state, std::string_view token);

// The server's pick for a spin of the preset's wheel, while the guard is in
// force: the pick in force when the page has not spun it yet or asks again
// for the result it has just shown, else a logged pick that fits the wheel,
// else a fresh weighted draw. Without the guard a pick the record held is
// dropped and there is none.
std::optional<Pick> sr_compute_picks(SpinRoyaleState& state, std::string_view token, std::uint64_t now,
                                     std::optional<std::string_view> excluded_slot, const SrRandom& random);
inline std::optional<Pick> sr_compute_picks_default(SpinRoyaleState& state, std::string_view token,
                                                     std::uint64_t now, const SrRandom& random = os_random_u64) {
  return sr_compute_picks(state, token, now, std::nullopt, random);
}

// At most this many picks are logged per preset.
inline constexpr std::size_t kSrPickLogLength = 16;

// Logs a pick made for a wheel with these slice counts, replacing one logged
// for the same counts. Past the limit the oldest served record goes, else the
// oldest of all, so the log never grows past its length.
void sr_log_issued_pick(SpinRoyaleState& state, std::string_view token, SrSliceCounts slice_counts, Pick pick,
                        bool served);

// A page's request for a spin ("spinRoyale:spinRequest"), or the overlay's own.
struct SrSpinRequest {
  std::uint64_t requested_at = 0;
  bool players_given = false;  // the page sent its players list
  std::uint64_t page_player_count = 0;
  bool sync_time_given = false;
  double page_sync_time = 0;  // the "timestamp" of the page's last sync
  std::string requester;      // the page's connection; empty for the overlay's own request
  std::optional<std::string> missing_slot;  // a slice the page reports gone from its wheel
  bool may_retry = false;
};

struct SpinRequestOutcome {
  enum class Kind {
    NoGuard,  // spin without server picks
    Pick,     // spin with `pick`
    Retry,    // the service's copy of the wheel is behind the page's: ask again shortly
    NoPick,   // nothing is sent
    Reject,   // the page reports missing a slice the service's newer copy still has
  };
  Kind kind = Kind::NoGuard;
  std::optional<Pick> pick;  // with Pick
  std::string rejection;     // with Reject: names the reported slice
};

SpinRequestOutcome sr_build_spin_request(SpinRoyaleState& state, std::string_view token, std::uint64_t now,
                                         const SrSpinRequest& request, const SrRandom& random = os_random_u64);

}  // namespace cv
