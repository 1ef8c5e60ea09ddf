/*
 * Checks the champion boards kept per preset token: crediting a win, ranking and capping a board,
 * building the page payload, saving and restoring, and reading the winner out of a match output.
 * Most tests hold a local ChampionBoards map that credit_champion edits in place, then inspect the
 * map, the returned emit or the saved file. Tests that save create a TempStateDir beforehand, so
 * the file lands there and its environment settings can be changed to force a failure.
 */
#include "games/disc_drop_champions.h"

#include <gtest/gtest.h>

#include "common/json_reader.h"
#include "common/json_writer.h"
#include "saved_at_once.h"
#include "store/store.h"
#include "temp_state_dir.h"

namespace cv {
namespace {

namespace fs = std::filesystem;
using testing_support::TempStateDir;

// The parse result is dereferenced unchecked, so the text passed in must be valid JSON.
Json J(const char* text) { return *json::parse(text); }

// Uses the id as the display name too and leaves the avatar unset, so that entries differ just in
// id, wins and time.
Champion champ(const std::string& id, std::uint64_t wins, std::uint64_t at) {
  return Champion{id, id, std::nullopt, wins, at};
}

std::vector<std::string> ids(const ChampionBoard& board) {
  std::vector<std::string> out;
  for (const auto& c : board) out.push_back(c.user_id);
  return out;
}

TEST(Champions, RepeatWinsRefreshTheEntry) {
  TempStateDir dir;
  ChampionBoards boards;
  // The two syncs spell the same data differently, playerId with avatar and then userId with pic,
  // so both spellings must find player "w".
  const Json sync1 = J(R"({"players":[{"playerId":"w","name":"Old","avatar":"a1"}]})");
  const Json sync2 = J(R"({"players":[{"userId":"w","name":"New","pic":"a2"}]})");
  credit_champion(boards, "p", "w", sync1, 100);
  GameEmit emit = credit_champion(boards, "p", "w", sync2, 200);
  ASSERT_EQ(boards["p"].size(), 1u);
  const Champion& c = boards["p"][0];
  EXPECT_EQ(c.wins, 2u);
  EXPECT_EQ(c.last_won_at, 200u);
  EXPECT_EQ(c.name, "New");
  EXPECT_EQ(c.avatar, "a2");
  EXPECT_EQ(emit.preset_token, "p");
  EXPECT_EQ(emit.event, "discDrop:champions");
  EXPECT_EQ(json::dump(emit.payload),
            R"({"champions":[{"userId":"w","name":"New","avatar":"a2","wins":2,"lastWonAt":200}]})");
  // The boards the credit left are what the save writes.
  ASSERT_TRUE(testing_support::saved_at_once(persist_champions(boards)));
  // The snapshot holds boards as a list of token and board pairs, hence at(0).second for the
  // single board "p".
  auto saved = load_snapshot<Snapshot>(kDiscDropChampionsStore);
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->boards.at(0).second.at(0).wins, 2u);
}

TEST(Champions, NameAndAvatarComeFromTheStoredSync) {
  struct Case {
    const char* what;
    std::optional<Json> sync;
    const char* name;
    std::optional<std::string> avatar;
  };
  // A text playerId match beats a userId match even when it comes later in the roster, which is
  // why "B" wins over "A". The pic is consulted when avatar is missing or null; an empty or
  // non-text avatar ends the search with no avatar. A missing, empty or non-text name falls back
  // to the user id.
  const Case cases[] = {
      {"no sync", std::nullopt, "w", std::nullopt},
      {"no players array", J(R"({"players":{}})"), "w", std::nullopt},
      {"not in the roster", J(R"({"players":[{"userId":"x","name":"X"}]})"), "w", std::nullopt},
      {"empty name", J(R"({"players":[{"userId":"w","name":""}]})"), "w", std::nullopt},
      {"avatar empty, pic set", J(R"({"players":[{"userId":"w","avatar":"","pic":"p"}]})"), "w", std::nullopt},
      {"avatar not text", J(R"({"players":[{"userId":"w","avatar":5,"pic":"p"}]})"), "w", std::nullopt},
      {"avatar null, pic set", J(R"({"players":[{"userId":"w","avatar":null,"pic":"p"}]})"), "w", "p"},
      {"player id as number", J(R"({"players":[{"playerId":1,"userId":"w","name":"N"}]})"), "N", std::nullopt},
      {"player id before user id", J(R"({"players":["x",{"userId":"w","name":"A"},{"playerId":"w","name":"B"}]})"), "B", std::nullopt},
      {"first user id when no player id", J(R"({"players":[{"userId":"w","name":"A"},{"userId":"w","name":"B"}]})"), "A", std::nullopt},
      {"name not text", J(R"({"players":[{"userId":"w","name":5,"pic":7}]})"), "w", std::nullopt},
      {"name null, pic empty", J(R"({"players":[{"userId":"w","name":null,"pic":""}]})"), "w", std::nullopt},
      {"user id as number", J(R"({"players":[{"userId":7,"name":"N"}]})"), "w", std::nullopt},
      {"player not an object", J(R"({"players":["w",null,7]})"), "w", std::nullopt},
      {"sync not an object", J(R"(["w"])"), "w", std::nullopt},
  };
  for (const auto& c : cases) {
    TempStateDir dir;
    // Boards start empty for each case, because a kept avatar from an earlier credit would hide a
    // missing one.
    ChampionBoards boards;
    credit_champion(boards, "p", "w", c.sync, 1);
    EXPECT_EQ(boards["p"][0].name, c.name) << c.what;
    EXPECT_EQ(boards["p"][0].avatar, c.avatar) << c.what;
  }

  // An avatar once known is kept when a later sync has none.
  TempStateDir dir;
  ChampionBoards boards;
  credit_champion(boards, "p", "w", J(R"({"players":[{"userId":"w","avatar":"keep"}]})"), 1);
  credit_champion(boards, "p", "w", std::nullopt, 2);
  EXPECT_EQ(boards["p"][0].avatar, "keep");
  EXPECT_EQ(boards["p"][0].name, "w");
}

TEST(Champions, BoardOrderAndCap) {
  TempStateDir dir;
  ChampionBoards boards;
  boards["p"] = {champ("a", 3, 10), champ("b", 1, 50), champ("c", 1, 5)};
  // More wins rank first, then the later win. The new entry has 1 win at 20, so it lands between b
  // (1 win at 50) and c (1 win at 5).
  credit_champion(boards, "p", "n", std::nullopt, 20);
  EXPECT_EQ(ids(boards["p"]), (std::vector<std::string>{"a", "b", "n", "c"}));

  // Equal in both keys: earlier entries stay first.
  boards["q"] = {champ("x", 1, 7), champ("y", 1, 7)};
  credit_champion(boards, "q", "z", std::nullopt, 7);
  EXPECT_EQ(ids(boards["q"]), (std::vector<std::string>{"x", "y", "z"}));

  // A 51st distinct winner below 50 better entries is dropped at once.
  ChampionBoard full;
  for (int i = 0; i < 50; ++i) full.push_back(champ("u" + std::to_string(i), 2, 1));
  boards["r"] = full;
  // The newcomer's later time of 99 does not help, since its 1 win is compared with 2 wins first.
  credit_champion(boards, "r", "late", std::nullopt, 99);
  EXPECT_EQ(boards["r"].size(), 50u);
  EXPECT_EQ(ids(boards["r"]), ids(full));

  // A stored board of 60 loads as 60 and is cut at its next credit.
  ChampionBoard big;
  for (int i = 0; i < 60; ++i) big.push_back(champ("v" + std::to_string(i), 5, 1));
  Snapshot stored;
  // The token "s" appears three times and the last pair counts: 60 entries come back, not the
  // single entry of the middle pair.
  stored.boards = {{"s", big}, {"s", {champ("ignored-earlier-pair", 1, 1)}}};
  stored.boards.push_back({"s", big});
  ChampionBoards restored = restore_champions(stored);
  EXPECT_EQ(restored["s"].size(), 60u);
  // The credit lifts v59 from 5 to 6 wins, and the board is ranked before it is cut to 50. Cutting
  // first would drop v59, which sat in last place.
  credit_champion(restored, "s", "v59", std::nullopt, 2);
  EXPECT_EQ(restored["s"].size(), 50u);
  EXPECT_EQ(restored["s"][0].user_id, "v59");

  // A leading field of 2 makes the whole snapshot count as absent, although it carries the same
  // board.
  EXPECT_TRUE(restore_champions(Snapshot{2, {{"s", big}}}).empty());
  EXPECT_TRUE(restore_champions(std::nullopt).empty());

  // The largest 64-bit count must hold on another win; a plain increment would wrap it to 0.
  std::uint64_t top = ~0ull;
  boards["m"] = {champ("max", top, 1)};
  credit_champion(boards, "m", "max", std::nullopt, 2);
  EXPECT_EQ(boards["m"][0].wins, top);
}

TEST(Champions, PagesGetTheTopTen) {
  ChampionBoards boards;
  // Wins fall from 12 to 1, so the board is already in rank order and the tenth entry shown is u9.
  for (int i = 0; i < 12; ++i) boards["p"].push_back(champ("u" + std::to_string(i), 12 - i, 1));
  Json view = champions_json(boards, "p");
  ASSERT_EQ(view["champions"].size(), 10u);
  EXPECT_EQ(view["champions"][9]["userId"], "u9");
  EXPECT_EQ(json::dump(champions_json(boards, "none")), R"({"champions":[]})");
}

TEST(Champions, SavingFollowsTheBoards) {
  TempStateDir dir;
  ChampionBoards boards;
  boards["p"] = {champ("a", 1, 1)};
  EXPECT_TRUE(testing_support::saved_at_once(persist_champions(boards)));
  EXPECT_TRUE(fs::exists(dir.file("disc-drop-champions")));
  // With its last board gone, the save removes the file instead of writing an empty one.
  boards.erase("p");
  EXPECT_TRUE(testing_support::saved_at_once(persist_champions(boards)));
  EXPECT_FALSE(fs::exists(dir.file("disc-drop-champions")));

  // With both settings gone there is no state directory to resolve, so the save must report
  // failure even though the boards are empty.
  dir.appdata().set("");
  dir.home().unset();
  EXPECT_FALSE(testing_support::saved_at_once(persist_champions(boards)));
}

TEST(Champions, OnlyAMatchEndWithAWinnerIsCredited) {
  using O = DiscDropOutput;
  // A winner needs the matchEnd event, an object payload and a non-empty text winnerId. Numbers,
  // booleans and null are not converted to text, and other events are ignored even when they carry
  // a valid id.
  const std::pair<DiscDropOutput, std::optional<std::string>> cases[] = {
      {{O::Emit{J(R"({"winnerId":"w"})"), "p", "discDrop:matchEnd"}}, "w"},
      {{O::Emit{J(R"({"winnerId":""})"), "p", "discDrop:matchEnd"}}, std::nullopt},
      {{O::Emit{J(R"({"winnerId":5})"), "p", "discDrop:matchEnd"}}, std::nullopt},
      {{O::Emit{J(R"({})"), "p", "discDrop:matchEnd"}}, std::nullopt},
      {{O::Emit{J(R"({"winnerId":null})"), "p", "discDrop:matchEnd"}}, std::nullopt},
      {{O::Emit{J(R"({"winnerId":true})"), "p", "discDrop:matchEnd"}}, std::nullopt},
      {{O::Emit{J(R"(["w"])"), "p", "discDrop:matchEnd"}}, std::nullopt},
      {{O::Emit{J(R"({"winnerId":"w"})"), "p", "discDrop:roundStart"}}, std::nullopt},
      {{O::Paused{"p"}}, std::nullopt},
  };
  for (const auto& [output, winner] : cases) EXPECT_EQ(champion_winner(output), winner);
}

}  // namespace
}  // namespace cv
