/*
 * Turns a requested overlay name into the page's HTML text. The name is stripped of its suffix,
 * checked, joined to the overlay folder and looked up in the manifest; then the file is read, its
 * digest compared and its contents decrypted. Each step runs only when the one before it
 * succeeded, and a failure comes back as a status with an optional text instead of an exception.
 * The path, digest and decryption helpers keep no state between calls.
 */
#include "overlay/http/overlay_files.h"


#include <cstdint>
#include <iterator>
#include <vector>
#include <fstream>
#include <memory>
#include <system_error>

#include <openssl/evp.h>

#include "common/ascii_text.h"
#include "common/hex.h"
#include "common/text.h"

namespace cv::overlay::files {

namespace {

// Lets unique_ptr release the OpenSSL context on each return path.
struct CipherCtxFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};

}  // namespace

std::string_view strip_html_suffix(std::string_view name) {
  constexpr std::string_view suffix = ".html";
  // The size test must come first, because substr would get a wrapped-around offset for names
  // shorter than the suffix. One suffix at most is removed: "a.html.html" becomes "a.html", which
  // the name check then refuses for its dot.
  if (name.size() >= suffix.size() && ascii::iequals(name.substr(name.size() - suffix.size()), suffix)) {
    name.remove_suffix(suffix.size());
  }
  return name;
}

bool is_valid_overlay_name(std::string_view name) {
  // The emptiness test guards front(), which needs at least one character. A leading '-' or '_' is
  // refused although both are allowed later in the name.
  if (name.empty() || name.size() > 128 || !ascii::is_alnum(name.front())) return false;
  for (char c : name) {
    if (!ascii::is_alnum(c) && c != '-' && c != '_') return false;
  }
  return true;
}

// Resolves the pieces as text, without looking at the disk. With "a/../b" the list goes from [a]
// to [] to [b], giving base/b; with "a/../../b" the second ".." finds the list empty and the whole
// path is refused.
std::optional<std::filesystem::path> safe_join(const std::filesystem::path& base, std::string_view relative) {
  std::vector<std::string_view> pieces;
  bool inside = ascii::for_each_path_piece(relative, [&pieces](std::string_view piece) {
    // Dropping empty pieces also drops a leading slash, so "/x" lands at base/x. Appending an
    // absolute path with operator/= would replace the base instead.
    if (piece.empty() || piece == ".") return true;
    if (piece == "..") {
      if (pieces.empty()) return false;
      pieces.pop_back();
      return true;
    }
    if (piece.find(':') != std::string_view::npos) return false;
    pieces.push_back(piece);
    return true;
  });
  if (!inside) return std::nullopt;
  std::filesystem::path out = base;
  for (std::string_view piece : pieces) out /= std::filesystem::path(std::string(piece));
  return out;
}

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // A failed digest gives an empty string, not an exception.
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr) != 1) return {};
  return hex::lower(std::string_view(reinterpret_cast<const char*>(digest), len));
}

bool digest_matches(std::string_view bytes, std::string_view expected_hex) {
  return ascii::iequals(sha256_hex(bytes), expected_hex);
}

// Splits the blob by fixed offsets: bytes 0 to 11 are the nonce, 12 to 27 the tag, and the rest is
// ciphertext. A 29-byte blob is the shortest accepted and holds one byte of ciphertext. These
// offsets must stay in step with whatever writes the files.
std::variant<std::string, DecryptError> decrypt_overlay_blob(const Key& key, std::string_view blob) {
  if (blob.size() < kMinBlobLen) {
    return DecryptError{"blob too short: " + std::to_string(blob.size()) + " < " + std::to_string(kMinBlobLen)};
  }
  const auto* bytes = reinterpret_cast<const unsigned char*>(blob.data());
  const unsigned char* nonce = bytes;
  const unsigned char* tag = bytes + kNonceLen;
  const unsigned char* cipher = bytes + kNonceLen + kTagLen;
  const std::size_t cipher_len = blob.size() - kNonceLen - kTagLen;
  // EVP_DecryptUpdate takes its length as an int, so a larger size would not survive the cast
  // below.
  if (cipher_len > static_cast<std::size_t>(INT32_MAX)) return DecryptError{"GCM decrypt failed"};

  std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
  std::string plain(cipher_len, '\0');
  int out_len = 0;
  int final_len = 0;
  // The order matters: the cipher is chosen first, then the nonce length, and only then are key
  // and nonce loaded. The tag has to be set before the final call, which is where GCM verifies it;
  // until that succeeds the bytes in `plain` are unauthenticated and must not be returned.
  bool ok = ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceLen), nullptr) == 1 &&
            EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce) == 1 &&
            EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &out_len, cipher,
                              static_cast<int>(cipher_len)) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagLen),
                                const_cast<unsigned char*>(tag)) == 1 &&
            EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + out_len, &final_len) == 1;
  if (!ok) return DecryptError{"GCM decrypt failed"};
  plain.resize(static_cast<std::size_t>(out_len + final_len));
  return plain;
}

FileRead read_whole_file(const std::filesystem::path& path) {
  std::error_code ec;
  auto status = std::filesystem::status(path, ec);
  if (ec || !std::filesystem::exists(status)) {
    // Only a file that is not there is "not found"; a path that runs through a
    // file (not a directory) or cannot be looked at is a failure to read.
    bool missing = ec == std::errc::no_such_file_or_directory ||
                   (!ec && !std::filesystem::exists(status));
    return {missing ? ReadStatus::Missing : ReadStatus::Failed, {}};
  }
  // Directories and devices exist but are not page files, so they count as a failed read and not
  // as a missing file.
  if (!std::filesystem::is_regular_file(status)) return {ReadStatus::Failed, {}};
  std::ifstream in(path, std::ios::binary);
  if (!in) return {ReadStatus::Failed, {}};
  std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) return {ReadStatus::Failed, {}};
  return {ReadStatus::Ok, std::move(bytes)};
}

std::variant<std::string, OverlayLoadError> load_bundled_overlay(const OverlayConfig& assets, std::string_view name) {
  // The suffix has to go before the check, since the check refuses dots. "wheel.html" and "wheel"
  // both lead to "wheel.html.enc", which is also the manifest key.
  name = strip_html_suffix(name);
  if (!is_valid_overlay_name(name)) return OverlayLoadError{400, "invalid overlay name"};
  std::string file = std::string(name) + ".html.enc";
  auto path = safe_join(assets.overlays_dir, file);
  if (!path) return OverlayLoadError{400, "invalid overlay path"};
  // An unlisted file is refused before the disk is touched, even if it lies in the folder.
  auto expected = assets.manifest.find(file);
  if (expected == assets.manifest.end()) return OverlayLoadError{404, "overlay not bundled"};
  FileRead read = read_whole_file(*path);
  if (read.status == ReadStatus::Missing) return OverlayLoadError{404, "overlay not found"};
  if (read.status != ReadStatus::Ok) return OverlayLoadError{500, std::nullopt};
  // The digest covers the stored, still encrypted bytes, so a changed file is reported as 409 and
  // not as a decryption failure.
  if (!digest_matches(read.bytes, expected->second)) return OverlayLoadError{409, "overlay integrity check failed"};
  auto plain = decrypt_overlay_blob(assets.key, read.bytes);
  auto* text = std::get_if<std::string>(&plain);
  if (!text || !is_valid_utf8(*text)) return OverlayLoadError{500, "overlay decrypt failed"};
  return std::move(*text);
}

}  // namespace cv::overlay::files
