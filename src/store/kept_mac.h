// The signing of the texts one store file is written with, one after the
// other. A save mostly changes a few pieces of a large text and shares the
// rest with the text before, so the hash state after stretches of the last
// text signed is kept, and a text is hashed again only from the last kept
// state before the first piece that is not the same as last time. The
// file's writer keeps it (one write at a time), never the game.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "games/store_text.h"
#include "store/snapshot_key.h"
#include "store/store_mac.h"

namespace cv {

class KeptMac {
 public:
  // At most about this many states are kept for one text, however large.
  static constexpr std::size_t kMaxKept = 128;

  KeptMac() = default;
  KeptMac(const KeptMac&) = delete;
  KeptMac& operator=(const KeptMac&) = delete;
  ~KeptMac();

  // The tag of `text`, as sign_text gives it; empty when OpenSSL fails.
  std::string sign(const StoreText& text);

  // The bytes the last sign hashed, of the text's own; the rest it took from
  // a kept state.
  std::size_t bytes_hashed() const { return bytes_hashed_; }
  std::size_t states_kept() const { return kept_.size(); }

 private:
  struct Kept {
    std::size_t pieces;  // the state after the text's first `pieces` pieces
    StoreMac state;
  };

  void forget();

  SnapshotKey key_{};           // the key the kept states were made with
  std::vector<Kept> kept_;      // by ascending `pieces`; the first after none
  // Of the last text signed: held, so a piece is never taken for another
  // made at its address since. The game keeps most of them anyway.
  std::vector<StorePiecePtr> pieces_;
  std::string tag_;             // of the last text signed
  std::size_t bytes_hashed_ = 0;
};

}  // namespace cv
