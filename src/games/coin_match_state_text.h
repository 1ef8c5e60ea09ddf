// The Coin Match state that every bid sends to the preset's pages, written
// as text: the bytes json::write gives for coin_match_state_json, without
// building the tree. Each bidder's row is kept as written while that bidder
// is unchanged, so a state costs the rows that changed plus the members
// around them, however many bidders came before.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "games/coin_match.h"

namespace cv {

class CoinMatchStateWriter {
 public:
  // The state of `token`'s match as compact JSON text; nothing when the
  // bundle has no such match.
  std::optional<std::string> write(const CoinMatchBundle& bundle, std::string_view token);

  // Presets whose rows are kept (bounded by the bundle's matches).
  std::size_t kept_presets() const { return kept_.size(); }

 private:
  struct Row {
    std::string id;
    CoinMatchParticipant written_from;  // compared whole: no change can leave the text stale
    std::string text;                   // "<id>":{...}
  };
  using Rows = std::vector<Row>;  // in the match's bid order

  // Rows of matches that are gone go with them once a write notices.
  void forget_gone(const CoinMatchBundle& bundle);

  std::map<std::string, Rows, std::less<>> kept_;  // by preset token
};

}  // namespace cv
