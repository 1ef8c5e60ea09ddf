// What a game asks of its store file: the text to write, or the file's
// removal. The engines only build these; the game host hands them to the
// store, and tells the engine state how each one went (`dirty` and the save
// time are the engine's own marks).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "games/store_text.h"

namespace cv {

inline constexpr std::string_view kBoardLinksStore = "board-links";
inline constexpr std::string_view kSpinRoyaleStore = "spin-royale";
inline constexpr std::string_view kSpinRoyaleHistoryStore = "spin-royale-history";
inline constexpr std::string_view kDiscDropStore = "disc-drop";
inline constexpr std::string_view kDiscDropChampionsStore = "disc-drop-champions";

struct StoreSave {
  std::string_view store;          // one of the names above
  std::optional<StoreText> text;   // none: remove the file
  std::uint64_t at = 0;            // when the engine built it
};

// The saves an engine call left for the host, each file once: a newer save
// of a file replaces the one still waiting, as a newer file replaces the
// older on disk.
class StoreSaves {
 public:
  void put(StoreSave save);
  void put(std::optional<StoreSave> save) {
    if (save) put(std::move(*save));
  }
  bool empty() const { return waiting_.empty(); }
  // Everything waiting, in the order each file was first asked for.
  std::vector<StoreSave> take();

 private:
  std::vector<StoreSave> waiting_;
};

}  // namespace cv
