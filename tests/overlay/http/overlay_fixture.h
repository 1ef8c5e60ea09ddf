// A temporary overlays folder with encrypted files made on the spot, for
// tests of the overlay content routes.
#pragma once

#include <openssl/evp.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <string_view>

#include "overlay/overlay_command.h"
#include "overlay/http/overlay_files.h"

namespace cv::testing {

// nonce (12) | tag (16) | ciphertext, AES-256-GCM without associated data.
inline std::string encrypt_blob(const overlay::files::Key& key, std::string_view plain, unsigned char nonce_seed = 7) {
  unsigned char nonce[12];
  // The nonce is fixed by the seed, 7 to 18 by default, so the same key and text give the same
  // blob on each run.
  for (int i = 0; i < 12; ++i) nonce[i] = static_cast<unsigned char>(nonce_seed + i);
  std::string cipher(plain.size(), '\0');
  unsigned char tag[16];
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int len = 0;
  // The cipher is chosen first without key or nonce, because the nonce length has to be set before
  // the nonce itself is handed over.
  EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, nullptr, nullptr);
  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_IVLEN, 12, nullptr);
  EVP_EncryptInit_ex(ctx, nullptr, nullptr, key.data(), nonce);
  EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(cipher.data()), &len,
                    reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size()));
  EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(cipher.data()) + len, &len);
  // The tag can be read only after the final call has finished the encryption.
  EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, tag);
  EVP_CIPHER_CTX_free(ctx);
  // The lengths are passed explicitly since these are raw bytes that may contain zeros. A 13-byte
  // text gives 12 + 16 + 13 = 41 bytes.
  return std::string(reinterpret_cast<char*>(nonce), 12) + std::string(reinterpret_cast<char*>(tag), 16) + cipher;
}

// Owns one folder on disk together with the configuration that describes it, and deletes the
// folder when destroyed. Copying is disabled because two owners would delete the same folder.
class OverlayFolder {
 public:
  OverlayFolder() {
    std::random_device rd;
    dir_ = std::filesystem::temp_directory_path() / ("cv-overlay-test-" + std::to_string(rd()) + std::to_string(rd()));
    std::filesystem::create_directories(dir_);
    // Gives the key bytes 1, 8, 15 and so on, a fixed key that the tests can tell apart from
    // others.
    for (std::size_t i = 0; i < config_.key.size(); ++i) config_.key[i] = static_cast<std::uint8_t>(i * 7 + 1);
    config_.overlays_dir = dir_.string();
    config_.overlay_token = "secret-token";
  }
  ~OverlayFolder() {
    // The error_code form keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  OverlayFolder(const OverlayFolder&) = delete;
  OverlayFolder& operator=(const OverlayFolder&) = delete;

  // Writes the raw bytes at `rel` (folders made as needed).
  void write_raw(const std::string& rel, std::string_view bytes) {
    auto path = dir_ / rel;
    std::filesystem::create_directories(path.parent_path());
    // The temporary stream replaces earlier content and is closed at the end of the statement, so
    // the bytes can be read back at once.
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  // Encrypts `plain` into `rel` and lists its digest in the manifest.
  std::string add_encrypted(const std::string& rel, std::string_view plain, bool in_manifest = true) {
    std::string blob = encrypt_blob(config_.key, plain);
    write_raw(rel, blob);
    // Without this entry the file exists on disk but counts as not bundled.
    if (in_manifest) config_.manifest[rel] = overlay::files::sha256_hex(blob);
    return blob;
  }

  // Tests change the configuration through this reference. Route states hold their own copy, so a
  // change must come before that copy is made.
  OverlayConfig& config() { return config_; }
  const std::filesystem::path& dir() const { return dir_; }

 private:
  std::filesystem::path dir_;
  OverlayConfig config_;
};

}  // namespace cv::testing
