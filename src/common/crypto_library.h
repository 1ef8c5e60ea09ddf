// OpenSSL's libcrypto, loaded the first time something needs it: reading an
// encrypted overlay file, signing a saved game, a random id, a WebSocket
// handshake.
//
// The service starts often and mostly idles; relocating libcrypto at every
// start-up costs more page faults than everything else the service does
// before it is ready. So it is not linked, and the few entry points used
// are looked up once at run time.
#pragma once

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

namespace cv::crypto {

struct Library {
  decltype(&::RAND_bytes) rand_bytes;
  decltype(&::HMAC) hmac;
  decltype(&::EVP_sha256) evp_sha256;
  decltype(&::EVP_Digest) evp_digest;
  decltype(&::SHA256) sha256;
  decltype(&::SHA1) sha1;
  decltype(&::EVP_EncodeBlock) encode_base64;
  decltype(&::OPENSSL_cleanse) cleanse;
  decltype(&::CRYPTO_memcmp) memcmp;
  decltype(&::EVP_aes_256_gcm) evp_aes_256_gcm;
  decltype(&::EVP_CIPHER_CTX_new) cipher_ctx_new;
  decltype(&::EVP_CIPHER_CTX_free) cipher_ctx_free;
  decltype(&::EVP_CIPHER_CTX_ctrl) cipher_ctx_ctrl;
  decltype(&::EVP_DecryptInit_ex) decrypt_init;
  decltype(&::EVP_DecryptUpdate) decrypt_update;
  decltype(&::EVP_DecryptFinal_ex) decrypt_final;
};

// The library, loaded once per process; null when it can't be loaded (said
// once on stderr), and then every use of it fails closed. Safe from any
// thread.
const Library* library();

}  // namespace cv::crypto
