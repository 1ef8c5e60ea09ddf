// Disc Drop champions: per preset, the players who won its matches, most
// wins first. A match end credits its winner; the board is saved whole and
// the pages get its top entries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "common/json.h"
#include "games/disc_drop.h"
#include "games/game_emit.h"
#include "games/snapshots.h"
#include "games/store_save.h"

namespace cv {

using ChampionBoards = std::map<std::string, ChampionBoard, std::less<>>;  // preset token -> board

inline constexpr std::size_t kChampionBoardCap = 50;
inline constexpr std::size_t kChampionsShown = 10;

// Board order: more wins first, then the more recent win.
bool order_champions(const Champion& a, const Champion& b);
void cap_champions_board(ChampionBoard& board);
// The save of every board, or the removal of the file when there is none;
// the host logs a failure, and the boards in memory stay as they are.
StoreSave persist_champions(const ChampionBoards& boards);
// The line logged when the champions could not be saved.
void report_champions_unsaved();
// {"champions": [top entries of the preset's board]}.
Json champions_json(const ChampionBoards& boards, std::string_view token);
std::pair<std::string, ChampionBoard> champion_board_entry(const ChampionBoards::value_type& entry);
// The boards after a restart: a version-1 file taken as stored.
ChampionBoards restore_champions(const std::optional<Snapshot>& snapshot);

// The winner to credit for an output item: a match-end emit with a non-empty
// "winnerId"; none for every other item.
std::optional<std::string> champion_winner(const DiscDropOutput& output);
// Credits one win from the preset's stored player sync (for name and avatar),
// sorts and caps the board, and returns the champions emit for the preset;
// the boards are then to be saved (persist_champions).
GameEmit credit_champion(ChampionBoards& boards, std::string_view token, std::string_view winner,
                         const std::optional<Json>& player_sync, std::uint64_t now);

}  // namespace cv
