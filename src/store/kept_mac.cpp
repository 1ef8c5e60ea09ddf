#include "store/kept_mac.h"

#include <algorithm>
#include <cstddef>

#include <openssl/crypto.h>

#include "common/hex.h"

namespace cv {
namespace {

// Small pieces are gathered first: a call per comma would cost more than
// the hash of its byte.
constexpr std::size_t kGathered = 64 * 1024;
constexpr std::size_t kOnItsOwn = 4096;
// Keeping a state costs an allocation or so: never closer than this.
constexpr std::size_t kMinStretch = 16 * 1024;

bool same_piece(const StorePiecePtr& a, const StorePiecePtr& b) {
  return a == b || a->text() == b->text();
}

std::string hex_of(const StoreMac::Tag& tag) {
  return hex::lower(std::string_view(reinterpret_cast<const char*>(tag.data()), tag.size()));
}

}  // namespace

KeptMac::~KeptMac() { OPENSSL_cleanse(key_.data(), key_.size()); }

void KeptMac::forget() {
  kept_.clear();
  pieces_.clear();
  tag_.clear();
}

std::string KeptMac::sign(const StoreText& text) {
  SnapshotKey key = snapshot_signing_key();
  if (kept_.empty() || CRYPTO_memcmp(key.data(), key_.data(), key.size()) != 0) {
    forget();
    key_ = key;
  }
  OPENSSL_cleanse(key.data(), key.size());
  StoreMac::Tag tag{};
  if (!text.pieced()) {
    // A whole text shares no piece with anything: nothing to keep.
    forget();
    StoreMac state(key_);
    state.update(text.whole());
    bytes_hashed_ = text.whole().size();
    return state.finish(tag) ? hex_of(tag) : std::string();
  }
  if (kept_.empty()) {
    StoreMac start(key_);
    if (!start.ok()) return {};
    kept_.push_back(Kept{0, std::move(start)});
  }
  const std::vector<StorePiecePtr>& pieces = text.pieces();

  std::size_t same = 0;
  while (same < pieces.size() && same < pieces_.size() && same_piece(pieces[same], pieces_[same])) ++same;
  if (same == pieces.size() && same == pieces_.size() && !tag_.empty()) {
    bytes_hashed_ = 0;
    return tag_;
  }

  // Goes on from the last state kept within the lead both texts share.
  while (kept_.back().pieces > same) kept_.pop_back();
  const std::size_t from = kept_.back().pieces;
  StoreMac state = kept_.back().state.copy();
  std::size_t total = 0;
  for (std::size_t i = from; i < pieces.size(); ++i) total += pieces[i]->text().size();
  const std::size_t stretch = std::max(kMinStretch, total / kMaxKept);

  std::string gathered;
  gathered.reserve(kGathered);
  std::size_t since_kept = 0;
  bytes_hashed_ = 0;
  for (std::size_t i = from; i < pieces.size(); ++i) {
    const std::string& bytes = pieces[i]->text();
    if (bytes.size() >= kOnItsOwn || gathered.size() + bytes.size() > kGathered) {
      state.update(gathered);
      gathered.clear();
    }
    if (bytes.size() >= kOnItsOwn) {
      state.update(bytes);
    } else {
      gathered += bytes;
    }
    since_kept += bytes.size();
    bytes_hashed_ += bytes.size();
    if (since_kept >= stretch && i + 1 < pieces.size()) {
      state.update(gathered);
      gathered.clear();
      kept_.push_back(Kept{i + 1, state.copy()});
      since_kept = 0;
    }
  }
  state.update(gathered);

  if (!state.finish(tag) || !std::all_of(kept_.begin(), kept_.end(), [](const Kept& k) { return k.state.ok(); })) {
    forget();
    return {};
  }
  // States kept from texts before may crowd the lead: every other one goes.
  if (kept_.size() > 2 * kMaxKept) {
    std::size_t out = 1;
    for (std::size_t i = 2; i < kept_.size(); i += 2) kept_[out++] = std::move(kept_[i]);
    kept_.erase(kept_.begin() + static_cast<std::ptrdiff_t>(out), kept_.end());
  }
  tag_ = hex_of(tag);
  pieces_ = pieces;
  return tag_;
}

}  // namespace cv
