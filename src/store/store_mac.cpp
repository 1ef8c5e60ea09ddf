/*
 * Runs HMAC-SHA256 through one owned OpenSSL context whose pointer is also the error flag: a
 * failed step frees and nulls it, later updates do nothing and finish returns false, so callers
 * can check only there.
 */
#include "store/store_mac.h"

#include <utility>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

namespace cv {

StoreMac::StoreMac(const SnapshotKey& key) {
  EVP_MAC* hmac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  ctx_ = hmac ? EVP_MAC_CTX_new(hmac) : nullptr;
  EVP_MAC_free(hmac);  // the context holds its own reference
  char digest[] = "SHA256";
  // Length 0 makes OpenSSL measure the digest name itself, so it must stay null-terminated.
  const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                               OSSL_PARAM_construct_end()};
  if (ctx_ && EVP_MAC_init(ctx_, key.data(), key.size(), params) != 1) fail();
}

StoreMac::StoreMac(StoreMac&& other) noexcept : ctx_(std::exchange(other.ctx_, nullptr)) {}

StoreMac& StoreMac::operator=(StoreMac&& other) noexcept {
  if (this != &other) {
    fail();
    ctx_ = std::exchange(other.ctx_, nullptr);
  }
  return *this;
}

StoreMac::~StoreMac() { fail(); }

void StoreMac::fail() {
  EVP_MAC_CTX_free(ctx_);
  ctx_ = nullptr;
}

void StoreMac::update(std::string_view bytes) {
  if (ctx_ && EVP_MAC_update(ctx_, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) != 1) {
    fail();
  }
}

StoreMac StoreMac::copy() const {
  StoreMac out;
  // A failed duplicate leaves only the copy not ok(); this state goes on.
  out.ctx_ = ctx_ ? EVP_MAC_CTX_dup(ctx_) : nullptr;
  return out;
}

bool StoreMac::finish(Tag& tag) {
  std::size_t len = 0;
  const bool done = ctx_ && EVP_MAC_final(ctx_, tag.data(), &len, tag.size()) == 1 && len == tag.size();
  // Frees the context on success too, so a second finish returns false; take a copy() before to go
  // on.
  fail();
  return done;
}

}  // namespace cv
