// HMAC-SHA256 under a store signing key, fed a text's bytes one run after
// the other. Its state can be copied, so a signer may keep the state after
// the lead of a text and go on from there with another ending later.
#pragma once

#include <array>
#include <string_view>

#include "store/snapshot_key.h"

struct evp_mac_ctx_st;

namespace cv {

class StoreMac {
 public:
  using Tag = std::array<unsigned char, 32>;

  // Keyed with `key`; not ok() when OpenSSL fails.
  explicit StoreMac(const SnapshotKey& key);
  StoreMac(StoreMac&& other) noexcept;
  StoreMac& operator=(StoreMac&& other) noexcept;
  StoreMac(const StoreMac&) = delete;
  StoreMac& operator=(const StoreMac&) = delete;
  ~StoreMac();

  // False once any step failed: whatever it gives after that is no tag.
  bool ok() const { return ctx_ != nullptr; }
  void update(std::string_view bytes);
  // The state as it is now, to be fed on its own.
  StoreMac copy() const;
  // The tag of everything fed so far; false when any step failed. Ends it.
  bool finish(Tag& tag);

 private:
  StoreMac() = default;
  void fail();

  evp_mac_ctx_st* ctx_ = nullptr;
};

}  // namespace cv
