/*
 * Pins how a page's sync document, loosely typed JSON, is read and what is built from it. The
 * first test settles how page values become numbers and texts; the later ones build on such
 * readings to find the round's phase, the wheel's slices, the spending and the entries view.
 * Inputs are JSON text, run largely through tables that print the text or the row name on failure.
 * The restore test first fills a SpinRoyaleState, because its answer depends on how sync, match
 * and guard combine.
 */
#include "games/spin_royale/sync_doc.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "spin_royale_support.h"

namespace cv {
namespace {

using namespace sr_test;

TEST(SpinRoyaleCoerce, PageValuesReadLikeThePageScript) {
  const double nan = std::nan("");
  const double inf = std::numeric_limits<double>::infinity();
  // Text is trimmed and parsed, so " 12.5 " gives 12.5, while -1e400 is too large for a double and
  // becomes minus infinity. Rows expecting NaN need the separate branch below, because NaN
  // compares unequal even to itself.
  const std::pair<const char*, double> numbers[] = {
      {R"(" 12.5 ")", 12.5}, {R"("abc")", nan}, {"true", 1}, {"false", 0}, {"null", nan},
      {"[]", nan},           {"{}", nan},       {R"("inf")", inf}, {R"("-1e400")", -inf}, {R"("NaN")", nan},
      {"7", 7},
  };
  for (const auto& [text, expected] : numbers) {
    const Json v = J(text);
    const double got = sr_json_f64(&v);
    if (std::isnan(expected)) {
      EXPECT_TRUE(std::isnan(got)) << text;
      EXPECT_EQ(sr_json_f64_or_zero(&v), 0) << text;
    } else {
      EXPECT_EQ(got, expected) << text;
    }
    EXPECT_TRUE(std::isfinite(sr_coin_value(&v))) << text;
  }
  EXPECT_TRUE(std::isnan(sr_json_f64(nullptr)));
  // This reader does not parse text: "5" gives 0 here, though sr_json_f64 reads numbers out of
  // text.
  const Json text_number = J(R"("5")");
  EXPECT_EQ(json_f64_finite_or_zero(&text_number), 0);

  const std::pair<const char*, const char*> texts[] = {{"{}", ""}, {"3", "3"}, {"true", "true"}, {R"("x")", "x"},
                                                       {"2.5", "2.5"}, {"null", ""}, {"[1]", ""}};
  for (const auto& [text, expected] : texts) EXPECT_EQ(sr_json_text(J(text)), expected) << text;

  // A whole number prints without a fraction, but 9007199254740992, which is 2 to the power 53,
  // keeps its ".0"; beyond it doubles skip some integers. JSON has no infinity, hence null.
  EXPECT_EQ(json::dump(json_number_from_f64(3.0)), "3");
  EXPECT_EQ(json::dump(json_number_from_f64(9007199254740992.0)), "9007199254740992.0");
  EXPECT_EQ(json::dump(json_number_from_f64(2.5)), "2.5");
  EXPECT_EQ(json::dump(json_number_from_f64(inf)), "null");

  // The length limits are inclusive: 24 characters pass and 25 fail, and a single one is too
  // short.
  const std::pair<const char*, bool> slugs[] = {{"a", false}, {"ab.1_z", true}, {"aB", false},
                                                {"abcdefghijklmnopqrstuvwx", true},
                                                {"abcdefghijklmnopqrstuvwxy", false}, {"a-b", false}};
  for (const auto& [text, expected] : slugs) EXPECT_EQ(is_short_slug(text), expected) << text;

  EXPECT_EQ(strip_invisible_chars("a\u200Bb\u2065c\uFEFF"), "ab\u2065c");
  EXPECT_EQ(strip_invisible_chars("\xff\xfe ok"), "\xff\xfe ok");  // not UTF-8: bytes kept
  const Json blank = J(R"("  ")"), word = J(R"("x ")"), null = J("null");
  // The null pointer, JSON null and blank text are passed over, and the found text keeps its
  // trailing space. first_non_null below stops at the blank text, so the two are not
  // interchangeable.
  EXPECT_EQ(json_first_text({nullptr, &null, &blank, &word}), "x ");
  EXPECT_EQ(lenient::first_non_null({nullptr, &null, &blank}), &blank);
  const Json doc = J(R"({"user":{"nickname":"N"}})");
  EXPECT_EQ(*sr_user_field(&doc, "nickname"), "N");
}

TEST(SpinRoyaleSyncDoc, PhaseOfTheRound) {
  // Rows with two flags show the precedence: complete beats running, and paused beats a spin under
  // way. Flags follow script truthiness, so 1, "yes" and an empty array count as set. hasSpun does
  // not count when the player list is empty.
  const std::pair<const char*, int> cases[] = {
      {R"({"players":[],"gameState":{"hasSpun":true}})", kSrPhaseIdle},
      {R"({"players":[{"id":1}],"gameState":{"hasSpun":true}})", kSrPhaseRunning},
      {R"({"players":[{"id":1}],"gameState":{"hasSpun":false}})", kSrPhaseIdle},
      {R"({"players":[{"id":1}],"gameState":{"hasSpun":true,"isPaused":true}})", kSrPhasePaused},
      {R"({"gameState":{"roundComplete":true,"isRunning":true}})", kSrPhaseComplete},
      {R"({"gameState":{"isSpinning":1}})", kSrPhaseRunning},
      {R"({"gameState":{"_waitingForServerSpin":true,"isPaused":"yes"}})", kSrPhasePaused},
      {R"({"gameState":{"showingWinner":[]}})", kSrPhaseRunning},
      {R"({"gameState":{"isRunning":"false"}})", kSrPhaseRunning},  // a non-empty text is truthy
      {R"({"gameState":"running"})", kSrPhaseIdle},
      {"[1,2]", kSrPhaseIdle},
  };
  for (const auto& [text, phase] : cases) EXPECT_EQ(sr_sync_phase(J(text)), phase) << text;
  EXPECT_EQ(sr_sync_phase(static_cast<const Json*>(nullptr)), kSrPhaseNoSync);
}

TEST(SpinRoyaleSyncDoc, EmptinessCountsAndUsers) {
  // A list of the wrong type counts as empty, so players given as an object does not fill the
  // wheel. An accumulator amount has to read as more than zero: "5" does, while 0, "x" and -1 do
  // not.
  const std::pair<const char*, bool> empty[] = {
      {"{}", true},
      {R"({"players":[],"pendingQueue":[]})", true},
      {R"({"players":{"a":1}})", true},
      {R"({"pendingQueue":[{"uniqueId":"q"}]})", false},
      {R"({"players":[{}]})", false},
      {R"({"coinAccumulator":{"u":"5"}})", false},
      {R"({"coinAccumulator":{"u":0,"v":"x","w":-1}})", true},
      {"null", true},
  };
  for (const auto& [text, expected] : empty) EXPECT_EQ(sr_sync_is_empty(J(text)), expected) << text;

  // Ids are trimmed and numbers become text; blank, missing and object ids name nobody. The player
  // count is still 4, since it does not depend on a usable id.
  const Json doc = J(R"({"players":[{"userId":" u1 "},{"userId":7},{"userId":""},{"name":"n"}],
                         "pendingQueue":[{"uniqueId":"q1"},{"uniqueId":{"x":1}}]})");
  EXPECT_EQ(sr_player_count(doc), 4u);
  EXPECT_EQ(sr_players_len(J(R"({"players":"x"})")), std::nullopt);
  EXPECT_EQ(sr_player_count(J(R"({"players":"x"})")), 0u);
  EXPECT_EQ(sr_sync_user_ids(doc), (std::set<std::string>{"7", "q1", "u1"}));
}

TEST(SpinRoyaleSyncDoc, WheelSlicesAndCuts) {
  const Json doc = J(R"({"players":[{"userId":"a","coins":"3"},{"id":"x","userId":" a ","coins":true},
                                    {"userId":"a"},{"id":null,"userId":"b","coins":[1]},{"id":5,"userId":"b"}]})");
  auto slices = sr_wheel_slices(doc);
  ASSERT_EQ(slices.size(), 5u);
  // A slice without an id is named user#n, where n counts just that user's unnamed slices: x has
  // its own id, so the third slice is a#2, not a#3. A null id counts as none.
  const char* ids[] = {"a#1", "x", "a#2", "b#1", "5"};
  const double coins[] = {3, 1, 0, 0, 0};
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(slices[i].id, ids[i]);
    EXPECT_EQ(slices[i].coins, coins[i]);
  }
  EXPECT_EQ(sr_slices_of_user(doc, " a"), 3u);
  EXPECT_EQ(sr_slices_of_user(doc, "c"), 0u);
  Json cut = sr_sync_without_cut_slices(doc, {"x", "b#1"});
  EXPECT_EQ(cut["players"].size(), 3u);
  EXPECT_EQ(cut["players"][1], doc["players"][2]);
  EXPECT_EQ(sr_sync_without_cut_slices(doc, {}), doc);
}

// The draw reads the wheel's slices and cuts them in place instead of
// copying the sync: the slices left must be those of the copied wheel, the
// ones without an id of their own numbered again.
TEST(SpinRoyaleSyncDoc, SlicesCutInPlaceAreTheSlicesOfTheCutWheel) {
  struct Case {
    const char* name;
    const char* doc;
    std::set<std::string, std::less<>> cut;
  };
  // In the row with a named a#1 the wheel reads a#1, b#1, a#1, b#2, a#2. Cutting b#1 and a#2
  // leaves the old b#2 as b's first unnamed slice, so it must now be called b#1, while the named
  // slice keeps its id.
  const Case cases[] = {
      {"nothing cut", R"({"players":[{"userId":"a"},{"id":"x","userId":"b"}]})", {}},
      {"an id not on the wheel", R"({"players":[{"userId":"a"}]})", {"zz"}},
      {"a named slice", R"({"players":[{"userId":"a"},{"id":"x","userId":"a"},{"userId":"a"}]})", {"x"}},
      {"the first unnamed slice of a user",
       R"({"players":[{"userId":"a"},{"userId":"b"},{"userId":"a"},{"id":null,"userId":"a"},{"userId":"b"}]})",
       {"a#1"}},
      {"unnamed slices of two users and a named one",
       R"({"players":[{"userId":"a"},{"userId":"b"},{"id":"a#1","userId":"a"},{"userId":"b"},{"userId":"a"}]})",
       {"b#1", "a#2"}},
      {"every slice", R"({"players":[{"userId":"a"},{"id":5,"userId":"b"}]})", {"a#1", "5"}},
      {"no players", R"({"gameState":{}})", {"a#1"}},
  };
  auto shown = [](const std::vector<WheelSlice>& slices) {
    std::string out;
    for (const WheelSlice& s : slices) out += s.id + "/" + s.user_id + "/" + std::to_string(s.coins) + " ";
    return out;
  };
  for (const Case& c : cases) {
    const Json doc = J(c.doc);
    std::vector<WheelSlice> slices = sr_wheel_slices(doc);
    sr_cut_slices(slices, c.cut);
    EXPECT_EQ(shown(slices), shown(sr_wheel_slices(sr_sync_without_cut_slices(doc, c.cut)))) << c.name;
  }
}

TEST(SpinRoyaleSyncDoc, SpendingSummaries) {
  const Json doc = J(R"({"players":[{"userId":"v"},{"userId":"manual_bob"},{"userId":"m"}],
                         "grossSpent":{" v ":100,"manual_bob":50,"m":10,"w":"20"},
                         "manualSpent":{"m":10,"x":4}})");
  EXPECT_EQ(sr_manual_spent_for(doc, "m"), 10);
  EXPECT_EQ(sr_manual_spent_for(doc, "manual_bob"), 0);  // manualSpent is an object: it alone counts
  // Without a manualSpent object, the manual_ prefix of an id in grossSpent marks its amount as
  // manual.
  EXPECT_EQ(sr_manual_spent_for(J(R"({"grossSpent":{"manual_bob":50}})"), "manual_bob"), 50);
  EXPECT_EQ(sr_gross_spent_entries(doc), (std::vector<std::pair<std::string, bool>>{
                                             {"v", true}, {"manual_bob", true}, {"m", false}, {"w", false}}));
  EXPECT_EQ(sr_spent_totals(doc), (std::set<std::string>{"manual_bob", "v"}));
  EXPECT_EQ(sr_manual_spent(doc), (std::set<std::string>{"m", "x"}));
}

TEST(SpinRoyaleEntries, EntriesViewOfAPageDocument) {
  const Json doc = J(R"({
    "players":[{"id":"s1","userId":"u1","coins":10},{"id":"s2","userId":"u1","coins":"2.5"},
               {"id":"s3","name":"Nick","coins":"1e400"}],
    "pendingQueue":[{"uniqueId":"q1","userName":"Q","coins":"4","pic":"p.png"},{"userId":"q2"}],
    "coinAccumulator":{"u1":50,"a":3,"b":"9","Nick":7,"c":0,"d":"inf"},
    "coinAccumulatorMeta":{"b":{"name":"Bee","pic":""},"a":{"name":"","pic":"a.png"}},
    "grossSpent":{"u1":100,"manual_z":50},
    "gameState":{"isRunning":true}})");
  // totalCoins is 10 + 2.5, as 1e400 overflows and adds nothing; paidCoins leaves out manual_z's
  // 50. Of the accumulating players, u1 is dropped because its id is on the wheel and Nick because
  // its name is, c for being zero and d for being infinite. An empty name falls back to the id, an
  // empty pic to null.
  const std::string expected =
      R"({"presetDbId":"tok","presetToken":"tok","players":)" + json::dump(doc["players"]) +
      R"(,"totalPlayers":3,"playerCount":3,"totalCoins":12.5,"paidCoins":100.0,)"
      R"("queuePlayers":[{"userId":"q1","name":"Q","coins":4.0,"pic":"p.png"},{"userId":"q2","name":"","coins":0.0,"pic":null}],)"
      R"("queueCount":2,"accumulatingPlayers":[{"userId":"b","name":"Bee","coins":9.0,"pic":null},)"
      R"({"userId":"a","name":"a","coins":3.0,"pic":"a.png"}],"gameState":{"isRunning":true},"timestamp":5})";
  EXPECT_EQ(json::dump(build_spin_entries(doc, "tok", 5)), expected);

  // Once manualSpent is an object the prefix no longer matters: 100 + 50 - 30 = 120. A negative
  // gross amount adds nothing, and the result is whole, so 10.7 against 0.5 gives 10.
  const std::pair<const char*, double> paid[] = {
      {R"({"grossSpent":{"v":100,"manual_x":50}})", 100},
      {R"({"grossSpent":{"v":100,"manual_x":50},"manualSpent":{"v":30}})", 120},
      {R"({"grossSpent":{"v":"10.7","w":-5},"manualSpent":{"v":"0.5"}})", 10},
      {R"({"grossSpent":[100]})", 0},
  };
  for (const auto& [text, coins] : paid) EXPECT_EQ(build_spin_entries(J(text), "t", 0)["paidCoins"], coins) << text;

  // Ties keep the accumulator's order.
  const Json ranked = build_spin_entries(J(R"({"coinAccumulator":{"a":5,"b":"5","c":6,"d":5.5}})"), "t", 0);
  std::string order;
  for (const Json& row : ranked["accumulatingPlayers"]) order += row["userId"].get<std::string>();
  EXPECT_EQ(order, "cdab");

  const Json bare = build_spin_entries(J("[]"), "t", 0);
  EXPECT_EQ(json::dump(bare),
            R"({"presetDbId":"t","presetToken":"t","players":[],"totalPlayers":0,"playerCount":0,"totalCoins":0.0,)"
            R"("paidCoins":0.0,"queuePlayers":[],"queueCount":0,"accumulatingPlayers":[],"gameState":null,"timestamp":0})");
  EXPECT_EQ(srentries_room("abc"), "srentries:abc");
  EXPECT_EQ(sr_entries_settings_subset(J(R"({"entriesMax":1,"entries":2,"entriesx":3,"x":4})")),
            J(R"({"entriesMax":1})"));
  EXPECT_EQ(sr_entries_settings_subset(J("3")), std::nullopt);
  // Null gives an empty style and an object its JSON spelled out as a string, whereas a missing
  // key gives no value, which a caller can tell from empty.
  EXPECT_EQ(sr_board_style(J(R"({"boardStyle":" dark "})")), Json("dark"));
  EXPECT_EQ(sr_board_style(J(R"({"boardStyle":null})")), Json(""));
  EXPECT_EQ(sr_board_style(J(R"({"boardStyle":{"a":1}})")), Json(R"({"a":1})"));
  EXPECT_EQ(sr_board_style(J("{}")), std::nullopt);
}

TEST(SpinRoyalePageRestore, WhatAReconnectingPageGetsBack) {
  struct Case {
    const char* name;
    const char* stored;  // null: none
    bool has_match, active, paused;
    std::optional<bool> pause_state;
    const char* game_state;  // the restored document's gameState, or null for none
  };
  // An active match decides running and paused, whatever the page last reported. After it has
  // ended the page's own phase leads, and a pause recorded or left in the match is laid over it.
  // With no match, the idle wheel with players is restored, but a running or empty one is not.
  const Case cases[] = {
      {"active match", kIdleSync, true, true, true, std::nullopt, R"({"isRunning":true,"isPaused":true,"timeLeft":0})"},
      {"active match, no sync", nullptr, true, true, false, std::nullopt,
       R"({"isRunning":true,"isPaused":false,"timeLeft":0})"},
      {"ended match, page running, recorded pause", kRunningSync, true, false, false, true,
       R"({"isRunning":true,"isPaused":true,"timeLeft":0})"},
      {"ended match, paused page", kPausedSync, true, false, false, std::nullopt,
       R"({"isRunning":true,"isPaused":true,"timeLeft":0})"},
      {"ended paused match, idle page", kIdleSync, true, false, true, std::nullopt,
       R"({"isPaused":true,"isRunning":false,"timeLeft":0})"},
      {"ended match, complete page", kCompleteSync, true, false, false, std::nullopt,
       R"({"roundComplete":true,"isPaused":false,"isRunning":false,"timeLeft":0})"},
      {"no match, idle wheel", kIdleSync, false, false, false, std::nullopt, R"({"isRunning":false,"isPaused":false})"},
      {"no match, running wheel", kRunningSync, false, false, false, std::nullopt, nullptr},
      {"no match, empty wheel", kIdleEmptySync, false, false, false, std::nullopt, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SpinRoyaleState state;
    if (c.stored) sr_accept_player_sync(state, "p", J(c.stored), kNow);
    if (c.pause_state) slot(state, "p", &SrPreset::pause_state) = *c.pause_state;
    // The clock of -4 makes the rows with a match also prove that a negative time is restored as
    // 0.
    if (c.has_match) slot(state, "p", &SrPreset::match) = SrMatch{J(R"({"s":1})"), 0, -4, 1, c.active, c.paused, false};
    auto restored = sr_write_game_state(state, "p", kNow + 1);
    if (!c.game_state) {
      EXPECT_FALSE(restored);
      continue;
    }
    ASSERT_TRUE(restored);
    EXPECT_EQ(json::dump(restored->second["gameState"]), c.game_state);
    EXPECT_EQ(restored->second["hydrated"], true);
    EXPECT_EQ(restored->second["timestamp"], kNow + 1);
    EXPECT_EQ(restored->first, c.has_match ? J(R"({"s":1})") : Json(nullptr));
  }

  SpinRoyaleState state;
  sr_accept_player_sync(state, "p",
                        J(R"({"players":[{"id":1}],"gameState":{"activeRules":{"isMultipleMode":true,"inverseMode":"x",
                             "maxTotalPlayers":8,"maxEntriesPerPlayer":"2"}}})"),
                        kNow);
  // Without a match the settings come from the page's activeRules, and values of the wrong type
  // are dropped: text for the inverseMode flag and for the maxEntriesPerPlayer number.
  EXPECT_EQ(sr_write_game_state(state, "p", kNow)->first, J(R"({"isMultipleMode":true,"maxTotalPlayers":8})"));
  EXPECT_FALSE(sr_idle_sync_unrestorable(state, "p", kNow));
  // A test on the overlays: the idle wheel is not handed back.
  slot(state, "p", &SrPreset::guard).hold_until = kNow + 1;
  EXPECT_FALSE(sr_write_game_state(state, "p", kNow));
  // Both functions are asked at the same instant and must agree: the hold runs until kNow + 1, so
  // at kNow the idle wheel is withheld and reported as unrestorable.
  EXPECT_TRUE(sr_idle_sync_unrestorable(state, "p", kNow));

  // A stored document that is no object is restored as an empty wheel.
  SpinRoyaleState odd;
  slot(odd, "p", &SrPreset::player_sync) = J("[1]");
  slot(odd, "p", &SrPreset::match) = SrMatch{J("{}"), 0, 5, 0, true, false, false};
  EXPECT_EQ(json::dump(sr_write_game_state(odd, "p", 9)->second),
            R"({"players":[],"hydrated":true,"timestamp":9,"gameState":{"isRunning":true,"isPaused":false,"timeLeft":5}})");

  // Cuts still owed after an elimination result the page showed.
  SpinRoyaleState guarded;
  guarded.guard_on = true;
  slot(guarded, "p", &SrPreset::match) = SrMatch{J("{}"), 0, 5, 2, true, false, false};
  Pick pick;
  // Extras are pairs of user and slot; the page gets just the slot ids, in this order. No sync is
  // stored here, so the active match alone is enough to get a document.
  pick.extras = {{"u2", "s2"}, {"u3", "s3"}};
  pick.result_seen = true;
  slot(guarded, "p", &SrPreset::guard).pick = pick;
  EXPECT_EQ(sr_write_game_state(guarded, "p", 9)->second["gameState"]["pendingExtraCutSliceIds"], J(R"(["s2","s3"])"));
}

}  // namespace
}  // namespace cv
