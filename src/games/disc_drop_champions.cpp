// Disc Drop champions boards: credit, order, cap, persistence and the view
// the pages get.
#include "games/disc_drop_champions.h"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "games/page_events.h"
#include "games/store.h"

namespace cv {
namespace {

constexpr const char* kSaveFailedLine = "[disc_drop] champions board could not be saved to disk\n";

const std::string* non_empty_string(const Json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end() || !it->is_string()) return nullptr;
  const auto& text = it->get_ref<const std::string&>();
  return text.empty() ? nullptr : &text;
}

bool string_equals(const Json& object, std::string_view key, std::string_view expected) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() && it->get_ref<const std::string&>() == expected;
}

// The winner's entry in the synced roster: a player id names the entry
// itself, so it is looked for first; a user id only when no player id matches,
// or another entry sharing that user id would lend the winner its name.
const Json* find_player(const std::optional<Json>& sync, std::string_view winner) {
  if (!sync || !sync->is_object()) return nullptr;
  auto players = sync->find("players");
  if (players == sync->end() || !players->is_array()) return nullptr;
  for (const char* key : {"playerId", "userId"}) {
    for (const Json& player : *players) {
      if (player.is_object() && string_equals(player, key, winner)) return &player;
    }
  }
  return nullptr;
}

std::optional<std::string> avatar_of(const Json& player) {
  auto avatar = player.find("avatar");
  if (avatar != player.end() && !avatar->is_null()) {
    if (avatar->is_string() && !avatar->get_ref<const std::string&>().empty()) return avatar->get<std::string>();
    return std::nullopt;
  }
  if (const std::string* pic = non_empty_string(player, "pic")) return *pic;
  return std::nullopt;
}

}  // namespace

bool order_champions(const Champion& a, const Champion& b) {
  if (a.wins != b.wins) return a.wins > b.wins;
  return a.last_won_at > b.last_won_at;
}

void cap_champions_board(ChampionBoard& board) {
  if (board.size() > kChampionBoardCap) board.resize(kChampionBoardCap);
}

void persist_champions(const ChampionBoards& boards, const SaveSink& sink) {
  std::optional<std::string> payload;
  if (!boards.empty()) {
    Snapshot snapshot;
    snapshot.version = 1;
    for (const auto& entry : boards) snapshot.boards.push_back(champion_board_entry(entry));
    payload = serialize_snapshot(snapshot);
  }
  if (!save_through(sink, kDiscDropChampionsStore, std::move(payload))) report_champions_unsaved();
}

void report_champions_unsaved() { std::fputs(kSaveFailedLine, stderr); }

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
  for (const auto& [token, board] : snapshot->boards) boards.insert_or_assign(token, board);
  return boards;
}

std::optional<std::string> champion_winner(const DiscDropOutput& output) {
  const auto* emit = std::get_if<DiscDropOutput::Emit>(&output.item);
  if (!emit || emit->event != game_events::kDiscDropMatchEndEvent || !emit->payload.is_object()) return std::nullopt;
  if (const std::string* winner = non_empty_string(emit->payload, "winnerId")) return *winner;
  return std::nullopt;
}

GameEmit credit_champion(ChampionBoards& boards, std::string_view token, std::string_view winner,
                         const std::optional<Json>& player_sync, std::uint64_t now, const SaveSink& sink) {
  std::string name(winner);
  std::optional<std::string> avatar;
  if (const Json* player = find_player(player_sync, winner)) {
    if (const std::string* synced = non_empty_string(*player, "name")) name = *synced;
    avatar = avatar_of(*player);
  }

  ChampionBoard board;
  if (auto it = boards.find(token); it != boards.end()) {
    board = std::move(it->second);
    boards.erase(it);
  }
  auto known = std::find_if(board.begin(), board.end(), [&](const Champion& c) { return c.user_id == winner; });
  if (known != board.end()) {
    if (known->wins < std::numeric_limits<std::uint64_t>::max()) ++known->wins;
    known->last_won_at = now;
    known->name = std::move(name);
    if (avatar) known->avatar = std::move(avatar);
  } else {
    board.push_back(Champion{std::string(winner), std::move(name), std::move(avatar), 1, now});
  }
  std::stable_sort(board.begin(), board.end(), order_champions);
  cap_champions_board(board);
  boards.insert_or_assign(std::string(token), std::move(board));

  persist_champions(boards, sink);
  return game_emit_preset(token, game_events::kDiscDropChampionsEvent, champions_json(boards, token));
}

}  // namespace cv
