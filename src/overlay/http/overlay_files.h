// The packaged overlay files: AES-256-GCM blobs (nonce, then tag, then
// ciphertext) under one folder, each checked against the manifest digest of
// the file as stored before it is decrypted.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "overlay/overlay_command.h"

namespace cv::overlay::files {

using Key = std::array<std::uint8_t, 32>;

inline constexpr std::size_t kNonceLen = 12;
inline constexpr std::size_t kTagLen = 16;
inline constexpr std::size_t kMinBlobLen = kNonceLen + kTagLen + 1;

std::string_view strip_html_suffix(std::string_view name);
bool is_valid_overlay_name(std::string_view name);

// `relative` placed under `base`; nothing when it would climb above the base
// or a piece holds ':' (a drive or stream name). "/" and "\" both separate.
std::optional<std::filesystem::path> safe_join(const std::filesystem::path& base, std::string_view relative);

std::string sha256_hex(std::string_view bytes);
bool digest_matches(std::string_view bytes, std::string_view expected_hex);

struct DecryptError {
  std::string text;
};
// The plaintext, or why not (never shown to a client).
std::variant<std::string, DecryptError> decrypt_overlay_blob(const Key& key, std::string_view blob);

enum class ReadStatus { Ok, Missing, Failed };
struct FileRead {
  ReadStatus status = ReadStatus::Failed;
  std::string bytes;
};
// Blocking; call from the blocking pool only.
FileRead read_whole_file(const std::filesystem::path& path);

// A fixed failure has a status and a text; an internal one (a read error
// other than a missing file) has status 500 and no text.
struct OverlayLoadError {
  unsigned status = 500;
  std::optional<std::string_view> text;
};
// The page's HTML text. Blocking: reads the file afresh every time.
std::variant<std::string, OverlayLoadError> load_bundled_overlay(const OverlayConfig& assets, std::string_view name);

}  // namespace cv::overlay::files
