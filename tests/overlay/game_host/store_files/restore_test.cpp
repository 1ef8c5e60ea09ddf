// Start-up restore from store files written the way the store writes them
// (signed under a test key), and the ways a file can be off: a tag in upper
// case, one changed character, an unsigned file with or without the marker,
// board links that name no game, and Disc Drop snapshots of another version,
// age or phase.
#include "overlay/game_host/store_files/restore.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "../../../games/sr_preset_access.h"
#include "../../../games/temp_state_dir.h"
#include "common/json_writer.h"
#include "store/store.h"

namespace cv::overlay::game {

using namespace cv::sr_test;
namespace {

namespace fs = std::filesystem;
using testing_support::count_files_with_prefix;
using testing_support::read_text;
using testing_support::TempStateDir;
using testing_support::write_text;

// Each test hands kStart to the restore as its clock, in milliseconds, so ages and remaining times
// come out the same on every run. The Disc Drop save times and buyback ends are offsets from it.
constexpr std::uint64_t kStart = 1'700'000'000'000ULL;
constexpr std::uint64_t kHour = 3'600'000;
constexpr const char* kTestKeyHex = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f20";

// The payload goes in as one JSON string, not as a nested object, so the exact text the tag was
// made from comes back when the envelope is parsed.
std::string envelope(const std::string& payload, const std::string& tag) {
  Json e = Json::object();
  e["payload"] = payload;
  e["tag"] = tag;
  return json::dump(e);
}

std::string upper(std::string text) {
  // The cast to unsigned char matters: toupper is undefined for a negative char other than EOF.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// The store folder of one test, signing with the test key.
struct StoreFolder {
  // The key has to be set before anything is signed or restored, so a test builds its StoreFolder
  // before it calls sign_payload.
  StoreFolder() { dir.key().set(kTestKeyHex); }
  template <typename T>
  void write_signed(const std::string& store, const T& snapshot) {
    // The same string is signed and wrapped, so a file written here fails no signature check;
    // whatever the restore then drops, it drops for its content.
    const std::string payload = serialize_snapshot(snapshot);
    write_text(dir.file(store), envelope(payload, sign_payload(payload)));
  }
  TempStateDir dir;
};

Snapshot one_champion(const std::string& token) {
  Snapshot s;
  s.boards.push_back({token, {Champion{"u1", "Ann", std::nullopt, 3, 5}}});
  return s;
}

// Each case gets a fresh folder holding one champions file, then checks in turn whether the board
// loaded, whether the file was moved aside, and what is left on disk.
TEST(StartupRestore, AppliesTheStoreRulesToEachFile) {
  const std::string payload = serialize_snapshot(one_champion("p1"));
  struct Case {
    const char* what;
    // Takes the tag as an argument because it can only be made once the case's own StoreFolder has
    // set the key, after this table is built.
    std::function<std::string(const std::string& tag)> content;
    bool marker;
    bool loads;
    bool set_aside;   // renamed with a ".bad" suffix, out of the next save's way
    bool re_signed;   // rewritten as a signed envelope, the marker made
  };
  const Case cases[] = {
      {"signed", [&](const std::string& t) { return envelope(payload, t); }, true, true, false, false},
      {"tag in upper case", [&](const std::string& t) { return envelope(payload, upper(t)); }, true, true, false, false},
      {"one character of the payload changed",
       [&](const std::string& t) {
         std::string altered = payload;
         // "Ann" becomes "Bnn": still well-formed JSON of the same shape, so only the tag can give
         // the change away.
         altered[altered.find("Ann")] = 'B';
         return envelope(altered, t);
       },
       true, false, true, false},
      {"unsigned, no marker", [&](const std::string&) { return payload; }, false, true, false, true},
      {"unsigned, marker present", [&](const std::string&) { return payload; }, true, false, true, false},
  };
  for (const auto& c : cases) {
    StoreFolder store;
    const fs::path file = store.dir.file("disc-drop-champions");
    const std::string tag = sign_payload(payload);
    const std::string content = c.content(tag);
    write_text(file, content);
    // The marker decides the fate of an unsigned file: the same bare payload loads and gets signed
    // without it, and is set aside with it.
    if (c.marker) write_text(store.dir.marker(), "1");

    RestoredGames games = restore_saved_games(kStart);
    EXPECT_EQ(games.champions.count("p1") == 1, c.loads) << c.what;
    // The prefix ends in a dot, so the store file itself is not counted, only a renamed copy.
    EXPECT_EQ(count_files_with_prefix(store.dir.dir(), "disc-drop-champions.json.") == 1, c.set_aside) << c.what;
    if (c.set_aside) {
      EXPECT_FALSE(fs::exists(file)) << c.what;
      continue;
    }
    // A file that loads with a good tag is left byte for byte as it was, even with the tag in
    // upper case; only the unsigned one is rewritten.
    EXPECT_EQ(read_text(file), c.re_signed ? envelope(payload, tag) : content) << c.what;
    // In the case without a marker, the restore itself must have made it.
    EXPECT_TRUE(fs::exists(store.dir.marker())) << c.what;
  }
}

// The file is properly signed, so each missing link was dropped by the check of that one entry,
// and one bad entry does not cost the good one.
TEST(StartupRestore, KeepsOnlyBoardLinksOfAGameKeyWithAValidThemeAndPreset) {
  StoreFolder store;
  BoardLinks links;
  Json params = Json::object();
  params["scale"] = 2;
  links["SPIN_ROYALE"] = BoardChoice{"neon-2", "preset_A-1", params, 42};
  links["COIN_MATCH"] = BoardChoice{"Neon", "p1", Json::object(), 1};          // theme in upper case
  links["coin-match"] = BoardChoice{"neon", "p1", Json::object(), 1};          // a slug, not the key
  links["CHESS"] = BoardChoice{"neon", "p1", Json::object(), 1};               // no such game
  links["SPIN_ROYALE "] = BoardChoice{"neon", "p1", Json::object(), 1};        // not as written
  store.write_signed("board-links", links);
  const std::string before = read_text(store.dir.file("board-links"));

  RestoredGames games = restore_saved_games(kStart);
  ASSERT_EQ(games.board_links.size(), 1u);
  const BoardChoice& kept = games.board_links.at("SPIN_ROYALE");
  EXPECT_EQ(kept.theme_id, "neon-2");
  EXPECT_EQ(kept.preset_token, "preset_A-1");
  EXPECT_EQ(kept.params, params);
  EXPECT_EQ(kept.updated_at, 42u);
  // The dropped entries stay in the file.
  EXPECT_EQ(read_text(store.dir.file("board-links")), before);

  links.clear();
  // Game key and theme are fine in both entries, so the token alone is refused: once for its
  // space, once for its length of 129 letters.
  links["COIN_MATCH"] = BoardChoice{"neon", "has space", Json::object(), 1};
  links["SPIN_ROYALE"] = BoardChoice{"neon", std::string(129, 'a'), Json::object(), 1};
  store.write_signed("board-links", links);
  EXPECT_TRUE(restore_saved_games(kStart).board_links.empty());
}

DdMatchSnapshot match_in(const std::string& token, const std::string& phase, std::optional<std::int64_t> ends_at) {
  DdMatchSnapshot m;
  m.token = token;
  m.settings = Json::object();
  m.is_active = true;
  m.phase = phase;
  m.round = 2;
  // 30 is the saved time in every match, so a clock worked out anew can be told from one that was
  // kept.
  m.time_left = 30;
  // Only the exact text "SAFE" is read as a safe slot; lower case or a trailing space falls to
  // Eliminated.
  m.slot_layout = {"SAFE", "ELIMINATED", "safe", "SAFE "};
  m.buyback_ends_at = ends_at;
  return m;
}

TEST(StartupRestore, DiscDropResumesFreshMatchesWithTheirBuybackClock) {
  const auto start = static_cast<std::int64_t>(kStart);
  struct Case {
    const char* what;
    DdMatchSnapshot match;
    std::int64_t time_left;
  };
  // In BUYBACK the time left is worked out anew from the end: 9,999 ms gives 9 whole seconds,
  // 10,000 gives 10, and an end already past gives 0, not a negative. Without an end, or in
  // another phase, the saved 30 stands.
  const Case cases[] = {
      {"buyback ends in 9,999 ms", match_in("a", "BUYBACK", start + 9'999), 9},
      {"buyback ends in 10,000 ms", match_in("b", "BUYBACK", start + 10'000), 10},
      {"buyback ended", match_in("c", "BUYBACK", start - 1), 0},
      {"buyback without an end", match_in("d", "BUYBACK", std::nullopt), 30},
      {"another phase keeps its time", match_in("e", "DROP", start + 9'999), 30},
  };
  StoreFolder store;
  DdSnapshot saved;
  saved.saved_at = kStart - kHour;
  // All cases share one snapshot, so their tokens must differ to be found again by token.
  for (const auto& c : cases) saved.matches.push_back(c.match);
  saved.ball_syncs.push_back({"a", Json::object()});
  saved.dismissed = {"gone"};
  store.write_signed("disc-drop", saved);

  RestoredGames games = restore_saved_games(kStart);
  for (const auto& c : cases) {
    auto it = games.disc_drop.matches.find(c.match.token);
    ASSERT_NE(it, games.disc_drop.matches.end()) << c.what;
    EXPECT_EQ(it->second.time_left, c.time_left) << c.what;
    EXPECT_EQ(it->second.slot_layout,
              (std::vector<SlotKind>{SlotKind::Safe, SlotKind::Eliminated, SlotKind::Eliminated, SlotKind::Eliminated}))
        << c.what;
  }
  EXPECT_EQ(games.disc_drop.ball_syncs.count("a"), 1u);
  EXPECT_EQ(games.disc_drop.dismissed.count("gone"), 1u);
}

// Matches and ball syncs stand or fall together with the snapshot's version and age, while the
// dismissed tokens come back in each case.
TEST(StartupRestore, DiscDropOfAnotherVersionOrTooOldOrFromTheFutureKeepsOnlyTheDismissed) {
  struct Case {
    const char* what;
    std::uint32_t version;
    std::uint64_t saved_at;
    bool matches;
  };
  // Both ends of the accepted age are included: 0 ms and exactly 3,600,000 ms load, while
  // 3,600,001 ms or a save 1 ms ahead of the clock does not.
  const Case cases[] = {
      {"version 1, saved an hour before", 1, kStart - kHour, true},
      {"version 1, saved just now", 1, kStart, true},
      {"version 2", 2, kStart - 1'000, false},
      {"saved an hour and 1 ms before", 1, kStart - kHour - 1, false},
      {"saved in the future", 1, kStart + 1, false},
  };
  for (const auto& c : cases) {
    StoreFolder store;
    DdSnapshot saved;
    saved.version = c.version;
    saved.saved_at = c.saved_at;
    saved.matches.push_back(match_in("a", "JOIN", std::nullopt));
    saved.ball_syncs.push_back({"a", Json::object()});
    saved.dismissed = {"gone", "left"};
    store.write_signed("disc-drop", saved);

    RestoredGames games = restore_saved_games(kStart);
    EXPECT_EQ(games.disc_drop.matches.size(), c.matches ? 1u : 0u) << c.what;
    EXPECT_EQ(games.disc_drop.ball_syncs.size(), c.matches ? 1u : 0u) << c.what;
    EXPECT_EQ(games.disc_drop.dismissed.size(), 2u) << c.what;
  }
}

TEST(StartupRestore, ChampionsOnlyFromVersionOneAndSpinRoyaleAlwaysEnforcing) {
  StoreFolder store;
  Snapshot champions = one_champion("p1");
  // Signed after the change, so the version alone keeps the board out.
  champions.version = 2;
  store.write_signed("disc-drop-champions", champions);
  RestoredGames games = restore_saved_games(kStart);
  EXPECT_TRUE(games.champions.empty());
  // No Spin Royale file was written, so these are the values a start without a save gets.
  EXPECT_TRUE(games.spin_royale.guard_on);
  EXPECT_TRUE(games.spin_royale.persistence_on);
  EXPECT_TRUE(none(games.spin_royale, &SrPreset::excluded));
  EXPECT_EQ(games.spin_royale.tick_base, kStart);

  // No store folder at all: everything starts empty.
  store.dir.appdata().unset();
  store.dir.home().unset();
  games = restore_saved_games(kStart);
  EXPECT_TRUE(games.board_links.empty());
  EXPECT_TRUE(games.disc_drop.matches.empty());
  // Even the dismissed tokens, which outlive a refused snapshot, are empty when there is no file
  // to read.
  EXPECT_TRUE(games.disc_drop.dismissed.empty());
  EXPECT_TRUE(games.spin_royale.guard_on);
}

}  // namespace
}  // namespace cv::overlay::game
