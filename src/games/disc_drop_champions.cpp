// Disc Drop champions boards: credit, order, cap, persistence and the view
// the pages get.
#include "games/disc_drop_champions.h"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "common/lenient_json.h"
#include "games/page_events.h"

namespace cv {
namespace {

// Keeps a ranked list of match winners for each preset. A match-end output yields a winner id, and
// crediting it takes the name and avatar from the synced roster, adds the win, sorts, caps and
// stores the board, then builds the emit from the stored result. Nothing here writes to disk: the
// caller gets a save to pass on after a credit, and rebuilds the boards from a snapshot after a
// restart. The boards belong to the caller and are passed into each call.
constexpr const char* kSaveFailedLine = "[disc_drop] champions board could not be saved to disk\n";

// The winner's entry in the synced roster: a player id names the entry
// itself, so it is looked for first; a user id only when no player id matches,
// or another entry sharing that user id would lend the winner its name.
const Json* find_player(const std::optional<Json>& sync, std::string_view winner) {
  // The returned pointer refers into `sync`, so it may be used only while that document lives
  // unchanged.
  const Json* players = sync ? lenient::member(*sync, "players") : nullptr;
  if (!players || !players->is_array()) return nullptr;
  for (const char* key : {"playerId", "userId"}) {
    for (const Json& player : *players) {
      const std::string* id = lenient::find_text(player, key);
      if (id && *id == winner) return &player;
    }
  }
  return nullptr;
}

std::optional<std::string> avatar_of(const Json& player) {
  const Json* avatar = lenient::member(player, "avatar");
  // A non-null "avatar" settles the answer even when it gives no usable text; "pic" is read only
  // when "avatar" is absent or null.
  if (avatar && !avatar->is_null()) return lenient::nonempty_text(avatar);
  return lenient::nonempty_text(lenient::member(player, "pic"));
}

}  // namespace

// Full ties return false both ways, as the sort requires. With (wins, last_won_at), (3, 100) comes
// before (2, 900), and (2, 900) before (2, 500).
bool order_champions(const Champion& a, const Champion& b) {
  if (a.wins != b.wins) return a.wins > b.wins;
  return a.last_won_at > b.last_won_at;
}

// Cuts from the back, so the board must already be sorted or better entries could be lost.
void cap_champions_board(ChampionBoard& board) {
  if (board.size() > kChampionBoardCap) board.resize(kChampionBoardCap);
}

StoreSave persist_champions(const ChampionBoards& boards) {
  // Stays empty when there are no boards, which asks for the file's removal.
  std::optional<StoreText> payload;
  if (!boards.empty()) {
    Snapshot snapshot;
    snapshot.version = 1;
    for (const auto& entry : boards) snapshot.boards.push_back(champion_board_entry(entry));
    payload = serialize_snapshot(snapshot);
  }
  return StoreSave{kDiscDropChampionsStore, std::move(payload), 0};
}

void report_champions_unsaved() { std::fputs(kSaveFailedLine, stderr); }

// An unknown preset gives an empty array, not a missing key.
Json champions_json(const ChampionBoards& boards, std::string_view token) {
  Json list = Json::array();
  if (auto it = boards.find(token); it != boards.end()) {
    const std::size_t shown = std::min(kChampionsShown, it->second.size());
    for (std::size_t i = 0; i < shown; ++i) list.push_back(to_json(it->second[i]));
  }
  return Json{{"champions", std::move(list)}};
}

std::pair<std::string, ChampionBoard> champion_board_entry(const ChampionBoards::value_type& entry) {
  return {entry.first, entry.second};
}

ChampionBoards restore_champions(const std::optional<Snapshot>& snapshot) {
  ChampionBoards boards;
  if (!snapshot || snapshot->version != 1) return boards;
  // If a token occurs twice, the later board wins.
  for (const auto& [token, board] : snapshot->boards) boards.insert_or_assign(token, board);
  return boards;
}

std::optional<std::string> champion_winner(const DiscDropOutput& output) {
  const auto* emit = std::get_if<DiscDropOutput::Emit>(&output.item);
  if (!emit || emit->event != game_events::kDiscDropMatchEndEvent || !emit->payload.is_object()) return std::nullopt;
  return lenient::nonempty_text(lenient::member(emit->payload, "winnerId"));
}

GameEmit credit_champion(ChampionBoards& boards, std::string_view token, std::string_view winner,
                         const std::optional<Json>& player_sync, std::uint64_t now) {
  // The id stands in as the name when the roster has no entry or no name for the winner.
  std::string name(winner);
  std::optional<std::string> avatar;
  if (const Json* player = find_player(player_sync, winner)) {
    if (auto synced = lenient::nonempty_text(lenient::member(*player, "name"))) name = std::move(*synced);
    avatar = avatar_of(*player);
  }

  ChampionBoard board;
  if (auto it = boards.find(token); it != boards.end()) {
    board = std::move(it->second);
    boards.erase(it);
  }
  auto known = std::find_if(board.begin(), board.end(), [&](const Champion& c) { return c.user_id == winner; });
  if (known != board.end()) {
    // Stops at the maximum, since wrapping to 0 would drop the top player to the bottom.
    if (known->wins < std::numeric_limits<std::uint64_t>::max()) ++known->wins;
    known->last_won_at = now;
    known->name = std::move(name);
    // A roster without an avatar leaves the earlier one in place.
    if (avatar) known->avatar = std::move(avatar);
  } else {
    board.push_back(Champion{std::string(winner), std::move(name), std::move(avatar), 1, now});
  }
  // Sorting must precede the cap: a newcomer with 1 win joining 50 players with 2 or more lands
  // 51st and is cut.
  std::stable_sort(board.begin(), board.end(), order_champions);
  cap_champions_board(board);
  boards.insert_or_assign(std::string(token), std::move(board));

  return game_emit_preset(token, game_events::kDiscDropChampionsEvent, champions_json(boards, token));
}

}  // namespace cv
