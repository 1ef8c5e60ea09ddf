// Start-up restore: each store file is read once, through the store's own
// loader, which checks the signature, signs an old unsigned file and keeps a
// file it cannot use aside. What the files hold is then cut to what the
// running host accepts.
#include "overlay/game_host/store_files/restore.h"

#include "overlay/game_host/spin_royale/restore_spin_royale.h"
#include "store/store.h"

namespace cv::overlay::game {

BoardLinks usable_board_links(const BoardLinks& stored) {
  BoardLinks usable;
  for (const auto& [key, choice] : stored) {
    auto canonical = board::canonical_game_key(key);
    if (!canonical || *canonical != key) continue;
    if (!board::valid_theme_id(choice.theme_id) || !board::valid_preset_token(choice.preset_token)) continue;
    usable.emplace(key, choice);
  }
  return usable;
}

RestoredGames restore_saved_games(std::uint64_t start_ms) {
  RestoredGames games;
  if (auto links = load_snapshot<BoardLinks>(kBoardLinksStore)) games.board_links = usable_board_links(*links);

  // The guard always starts enforcing, whatever was saved; only the host's
  // set_sr_guard switches it.
  games.spin_royale = sr_new_state(start_ms);
  games.spin_royale.guard_on = true;
  restore_spin_royale(games.spin_royale, start_ms);

  games.disc_drop = restore_disc_drop_state(load_snapshot<DdSnapshot>(kDiscDropStore), start_ms);
  games.champions = restore_champions(load_snapshot<Snapshot>(kDiscDropChampionsStore));
  return games;
}

}  // namespace cv::overlay::game
