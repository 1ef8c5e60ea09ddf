/*
 * Holds at most one waiting save per store name, a newer one taking the older one's position;
 * taking them empties the list.
 */
#include "games/store_save.h"

#include <algorithm>
#include <utility>

namespace cv {

void StoreSaves::put(StoreSave save) {
  auto same = std::find_if(waiting_.begin(), waiting_.end(), [&](const StoreSave& s) { return s.store == save.store; });
  if (same != waiting_.end()) {
    *same = std::move(save);
  } else {
    waiting_.push_back(std::move(save));
  }
}

std::vector<StoreSave> StoreSaves::take() { return std::exchange(waiting_, {}); }

}  // namespace cv
