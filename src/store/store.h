// The snapshot store: the games' only persistence. Each store file holds one
// snapshot as a signed envelope {"payload": text, "tag": hex HMAC}; once the
// marker file exists, unsigned files are no longer accepted. No state, no
// lock: each file has a single writer, the game host or the StoreWriter it
// hands a game's saves to.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "games/quoted_text.h"
#include "games/snapshots.h"
#include "games/store_save.h"
#include "games/store_text.h"
#include "store/kept_mac.h"

namespace cv {

// APPDATA/Corvantis/sidecar-state, else HOME/.corvantis/Corvantis/sidecar-state;
// none when neither variable holds a non-empty UTF-8 value.
std::optional<std::filesystem::path> state_dir();
std::optional<std::filesystem::path> snapshot_path(std::string_view store_name);
std::optional<std::filesystem::path> signature_marker_path();

// 64 lower-case hex digits of HMAC-SHA256 over the payload text.
std::string sign_payload(std::string_view payload);
// The same of a payload handed as pieces, hashed one after the other.
std::string sign_text(const StoreText& text);
// The bytes of a tag: two-digit pieces at even offsets, bad pieces skipped.
std::vector<std::uint8_t> decode_tag_hex(std::string_view tag);
bool write_signature_marker(const std::filesystem::path& marker);

// Each writes the whole file through a flushed temporary file and a rename,
// so a crash leaves the old file or the new one. False on any failure.
bool save_board_links(const BoardLinks& links);
bool save_spin_royale_snapshot(const SrSnapshot& snapshot);
bool save_spin_royale_history(const SrHistoryFile& history);
bool save_disc_drop_snapshot(const DdSnapshot& snapshot);
bool save_disc_drop_champions(const Snapshot& snapshot);

// Writes one snapshot text as the file of `store_name` (see the saves above);
// a pieced text is signed and written piece by piece, never joined, and
// gives the same file as its joined text.
bool save_store_payload(std::string_view store_name, const std::string& payload);
bool save_store_text(std::string_view store_name, const StoreText& text);
// The same, the JSON string form taken from `quoted`: a whole text escaped
// again only where it differs from the text `quoted` saw last, a pieced one
// from its pieces' own forms, and signed through `mac`, which hashes again
// only what differs from the pieced text it signed last.
bool save_store_payload(std::string_view store_name, const std::string& payload, QuotedText& quoted);
bool save_store_text(std::string_view store_name, const StoreText& text, QuotedText& quoted, KeptMac& mac);

// Writes what a game asked of its file at once: its text, or the file's
// removal (clear_snapshot). False on any failure.
bool save_now(const StoreSave& save);

// Removes the file; true when it is gone (or was never there), or when it
// could not be removed but was overwritten by an empty snapshot.
bool clear_snapshot(std::string_view store_name);

// Reads one store file as type T (one of the five snapshot types). A file
// that exists but cannot be used is renamed aside with the time and a ".bad"
// suffix, with one line on stderr, so the next save does not destroy it.
template <typename T>
std::optional<T> load_snapshot(std::string_view store_name);

}  // namespace cv
