/*
 * Opens libcrypto at run time and fills one table of function pointers that the rest of the
 * program calls through. The first call to library() does the loading, and every later call
 * returns the same answer, so a failed load isn't tried again.
 */
#include "common/crypto_library.h"

#include "common/shared_library.h"

namespace cv::crypto {
namespace {

// The soname of OpenSSL 3's libcrypto, the version the headers are from.
constexpr const char* kSoname = "libcrypto.so.3";

const Library* load() {
  void* handle = shared_library::open(kSoname, "crypto");
  if (!handle) return nullptr;
  using shared_library::resolve;
  static Library lib;
  // The chain stops at the first name that can't be found. The table may then be half filled, so
  // its address is returned only when every lookup succeeded.
  bool ok = resolve(handle, "RAND_bytes", lib.rand_bytes) && resolve(handle, "HMAC", lib.hmac) &&
            resolve(handle, "EVP_sha256", lib.evp_sha256) && resolve(handle, "EVP_Digest", lib.evp_digest) &&
            resolve(handle, "SHA256", lib.sha256) && resolve(handle, "SHA1", lib.sha1) &&
            resolve(handle, "EVP_EncodeBlock", lib.encode_base64) && resolve(handle, "OPENSSL_cleanse", lib.cleanse) &&
            resolve(handle, "CRYPTO_memcmp", lib.memcmp) &&
            resolve(handle, "EVP_aes_256_gcm", lib.evp_aes_256_gcm) &&
            resolve(handle, "EVP_CIPHER_CTX_new", lib.cipher_ctx_new) &&
            resolve(handle, "EVP_CIPHER_CTX_free", lib.cipher_ctx_free) &&
            resolve(handle, "EVP_CIPHER_CTX_ctrl", lib.cipher_ctx_ctrl) &&
            resolve(handle, "EVP_DecryptInit_ex", lib.decrypt_init) &&
            resolve(handle, "EVP_DecryptUpdate", lib.decrypt_update) &&
            resolve(handle, "EVP_DecryptFinal_ex", lib.decrypt_final);
  if (!ok) {
    shared_library::report_missing_entry(kSoname, "crypto");
    return nullptr;
  }
  // Never unloaded: OpenSSL keeps per-thread state until the process ends.
  return &lib;
}

}  // namespace

const Library* library() {
  // Initialising a local static is thread-safe in C++, so callers arriving together wait for one
  // load.
  static const Library* loaded = load();
  return loaded;
}

}  // namespace cv::crypto
