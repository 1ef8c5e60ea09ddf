// A short history per preset of the wheels a round was about to lose or
// decide (a reset, a spin, a result, a manual save), so the dashboard can
// list them and put one back on the page.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "games/snapshots.h"
#include "games/store_save.h"
#include "games/spin_royale/state.h"

namespace cv {

inline constexpr std::size_t kSrHistoryLength = 10;

// Adds `snapshot` as the preset's newest entry and leaves the history's save
// in the state's `saves` for the host; false
// when it is no object, too empty for the reason, or the same wheel as the
// newest entry.
bool sr_history_record(SpinRoyaleState& state, std::string_view token, std::string_view reason, Json snapshot,
                       std::uint64_t now);
// The preset's stored sync, unless the guard holds the preset.
void sr_history_record_current(SpinRoyaleState& state, std::string_view token, std::string_view reason,
                               std::uint64_t now);
// What makes two documents the same wheel: slices, owners, coins, the
// accumulator and the queue.
Json sr_history_fingerprint(const Json& doc);
// The two documents' fingerprints are the same (sr_same_json), without
// building them.
bool sr_same_wheel(const Json& a, const Json& b);
// JSON equality in which object members may come in any order.
bool sr_same_json(const Json& a, const Json& b);
// "{now, 13 digits}-{seq, 6 digits}".
std::string sr_history_id(std::uint64_t now, std::uint32_t seq);

// The history file, and the text it is written as from each preset's entry
// as last written (only the presets touched since are written again).
SrHistoryFile sr_build_history(const SpinRoyaleState& state, std::uint64_t now);
StoreText sr_history_pieces(SpinRoyaleState& state, std::uint64_t now);
std::string sr_history_text(SpinRoyaleState& state, std::uint64_t now);  // joined
// The history file to save (the host tells sr_note_saved how it went); none
// while saves are off.
std::optional<StoreSave> sr_save_history(SpinRoyaleState& state, std::uint64_t now);
// The loaded history file: per preset the ten highest ids, newest first.
void sr_restore_history(SpinRoyaleState& state, const std::optional<SrHistoryFile>& file);

}  // namespace cv
