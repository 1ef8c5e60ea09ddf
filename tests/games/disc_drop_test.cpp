/*
 * Checks the disc drop game: reading loose page numbers and settings, seeded slot layouts, round
 * flow, operator controls, page views, persistence and the turning of outputs into emits. Most
 * tests build a DiscDropState by hand, call one function that changes the match stored under a
 * token, and compare both the state left behind and the returned outputs. The dirty flag and
 * last_saved_at link the game functions to saving: changes set the flag, and a successful save
 * clears it. Time is passed in as an argument, so clocks, timestamps and age limits can be checked
 * exactly.
 */
#include "games/disc_drop.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "common/json_reader.h"
#include "common/json_writer.h"
#include "games/page_events.h"
#include "saved_at_once.h"
#include "store/store.h"
#include "temp_state_dir.h"

namespace cv {
namespace {

namespace fs = std::filesystem;
using testing_support::TempStateDir;

// A fixed time in milliseconds; the expected timestamps and timer ends below are worked out from
// it.
constexpr std::uint64_t kNow = 1'700'000'000'000;

Json parse_json(const char* text) { return *json::parse(text); }

// One letter per slot, S for safe and E for eliminated, so that a layout can be compared as a
// short string.
std::string layout_text(const std::vector<SlotKind>& layout) {
  std::string s;
  for (SlotKind k : layout) s += k == SlotKind::Safe ? 'S' : 'E';
  return s;
}

// Every emit of a list of outputs, as "token|event|payload" lines.
std::vector<std::string> emits_of(const DiscDropOutputs& outputs, std::uint64_t now = kNow) {
  std::vector<std::string> lines;
  for (const auto& output : outputs) {
    // One output can expand to several emits, and the lines keep their order, so comparisons also
    // check the sending order.
    for (const auto& e : disc_drop_output_emits(output, now)) {
      // An emit without a preset token is marked <host>, which keeps it distinct from one sent to
      // a token.
      lines.push_back(e.preset_token.value_or("<host>") + "|" + e.event + "|" + json::dump(e.payload));
    }
  }
  return lines;
}

// An active match in the buyback phase; fields not set here keep their defaults, so a test must
// set entries, round or timers itself when it depends on them.
DiscDropMatch running_match(const char* settings = "{}") {
  DiscDropMatch m;
  m.settings = parse_json(settings);
  m.is_active = true;
  m.phase = std::string(kDdPhaseBuyback);
  return m;
}

TEST(DiscDropNumbers, ReadLikeAPageScript) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // Text is trimmed, blank text is 0, and the whole remainder must be a decimal number, so "1e"
  // and "0x10" give NaN. Null and arrays also give NaN, unlike JavaScript's Number(), which turns
  // null and [] into 0. Text beyond the double range, such as "1e400", becomes infinity.
  const std::pair<const char*, double> cases[] = {
      {"null", nan}, {"[]", nan}, {"{}", nan}, {"true", 1}, {"false", 0}, {"3.5", 3.5},
      {R"(" 2.5 ")", 2.5}, {R"("")", 0}, {R"("   ")", 0}, {R"("1e3")", 1000}, {R"("+4")", 4},
      {R"("1.")", 1}, {R"(".5")", 0.5}, {R"("-0.25")", -0.25}, {R"("inf")", inf}, {R"("-Infinity")", -inf},
      {R"("NaN")", nan}, {R"("1e400")", inf}, {R"("0x10")", nan}, {R"("1_0")", nan}, {R"("abc")", nan},
      {R"("1e")", nan}, {R"("e5")", nan}, {R"(".")", nan}, {R"("1.5.")", nan}, {R"("- 1")", nan},
      {"1e300", 1e300}, {"-9223372036854775808", -9223372036854775808.0},
      // Unicode white space trims like ASCII: no-break space, ideographic space.
      {"\"\u00a05\"", 5}, {"\"\u30007\u3000\"", 7}, {"\"\u00a0\"", 0},
  };
  for (const auto& [text, expected] : cases) {
    double got = disc_drop_to_number(parse_json(text));
    // NaN compares unequal to itself, so it needs its own branch; there the or-zero variant must
    // turn it into 0.
    if (std::isnan(expected)) {
      EXPECT_TRUE(std::isnan(got)) << text;
      EXPECT_EQ(disc_drop_number_or_zero(parse_json(text)), 0) << text;
    } else {
      EXPECT_EQ(got, expected) << text;
    }
  }
  EXPECT_TRUE(std::isnan(disc_drop_to_number(Json())));  // absent

  EXPECT_EQ(json::dump(disc_drop_json_number(3.0)), "3");
  EXPECT_EQ(json::dump(disc_drop_json_number(-0.0)), "0");
  EXPECT_EQ(json::dump(disc_drop_json_number(2.5)), "2.5");
  // 9007199254740991 is 2^53 - 1, the last whole number written as an integer here; one more is
  // written as a floating value. Negative zero loses its sign, and values that are not finite
  // become null because JSON has no form for them.
  EXPECT_EQ(json::dump(disc_drop_json_number(9007199254740991.0)), "9007199254740991");
  EXPECT_EQ(json::dump(disc_drop_json_number(9007199254740992.0)), "9007199254740992.0");
  EXPECT_EQ(json::dump(disc_drop_json_number(inf)), "null");
  EXPECT_EQ(json::dump(disc_drop_json_number(nan)), "null");
}

TEST(DiscDropSettings, SlotCountsAndJoinWindow) {
  // Zero, a missing member and unreadable text all give the default of 2. Other numbers lose their
  // fraction and are raised to at least 1, so 0.5 and -3 both give 1. Values too big for the
  // integer type stop at its maximum instead of overflowing in the cast.
  const std::pair<const char*, std::int64_t> slots[] = {
      {R"({})", 2}, {R"({"safeSlots":0})", 2}, {R"({"safeSlots":"x"})", 2}, {R"({"safeSlots":"1.5"})", 1},
      {R"({"safeSlots":1.9})", 1}, {R"({"safeSlots":1})", 1}, {R"({"safeSlots":0.5})", 1},
      {R"({"safeSlots":-3})", 1}, {R"({"safeSlots":7.8})", 7}, {R"({"safeSlots":700})", 700},
      {R"({"safeSlots":1e300})", std::numeric_limits<std::int64_t>::max()},
      {R"({"safeSlots":"-inf"})", 1}, {R"([])", 2},
  };
  for (const auto& [settings, expected] : slots) EXPECT_EQ(slot_count_setting(parse_json(settings), "safeSlots"), expected) << settings;

  // Once minutes or seconds is present, joinWindowSeconds is ignored, even if the value present is
  // null or unreadable. Each part loses its fraction before they are added: 1.9 minutes and 30.7
  // seconds give 60 + 30 = 90. Negative parts count as 0, so -2 minutes and 5 seconds give 5. In
  // joinWindowSeconds, 0 means the default of 60 while -5 gives 0.
  const std::pair<const char*, std::int64_t> windows[] = {
      {R"({"minutes":null})", 0}, {R"({"joinWindowSeconds":0})", 60}, {R"({"joinWindowSeconds":-5})", 0},
      {R"({"minutes":1.9,"seconds":30.7})", 90}, {R"({})", 60}, {R"({"joinWindowSeconds":"45.9"})", 45},
      {R"({"seconds":"abc","joinWindowSeconds":20})", 0}, {R"({"minutes":-2,"seconds":5})", 5},
      {R"({"minutes":1e300,"seconds":1e300})", std::numeric_limits<std::int64_t>::max()},
      {R"({"minutes":"inf"})", std::numeric_limits<std::int64_t>::max()}, {R"("text")", 60},
  };
  for (const auto& [settings, expected] : windows) EXPECT_EQ(join_window_seconds(parse_json(settings)), expected) << settings;
}

// The layouts are pinned per seed, so a change to the generator or to the order of its draws shows
// up here. A negative count acts as 0, which leaves a single E for -4 safe and 1 eliminated.
TEST(DiscDropLayout, KnownSeedsGiveKnownLayouts) {
  struct Case {
    std::int64_t safe, eliminated;
    std::uint32_t seed;
    const char* layout;
  };
  const Case cases[] = {
      {3, 2, 1, "SEESS"},  {3, 2, 38, "SESSE"},     {3, 2, 69, "SSESE"}, {2, 2, 38, "SESE"},
      {5, 5, 38, "ESSSSEEESE"}, {1, 0, 38, "S"}, {2, 1, 4294967295u, "ESS"}, {0, 0, 1, ""},
      {-4, 1, 7, "E"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(layout_text(shuffled_slot_layout(c.safe, c.eliminated, c.seed)), c.layout)
        << c.safe << "/" << c.eliminated << " seed " << c.seed;
  }
  // Each kind is capped at 512 on its own, so 700 safe slots and a huge eliminated count give 512
  // + 512 = 1024 and cannot exhaust memory.
  auto big = shuffled_slot_layout(700, std::numeric_limits<std::int64_t>::max(), 3);
  EXPECT_EQ(big.size(), 1024u);
  EXPECT_EQ(std::count(big.begin(), big.end(), SlotKind::Safe), 512);
}

TEST(DiscDropRounds, NextRoundUsesTheRoundSeedAndEmitsTheLayout) {
  TempStateDir dir;
  DiscDropState state;
  state.matches["p"] = running_match(R"({"safeSlots":3,"eliminatedSlots":0})");  // 0 counts as 2
  // Leftovers from an earlier round, which starting the next one must clear.
  state.matches["p"].eliminated_this_round = {"a"};
  state.matches["p"].ball_assignments = {{"a", 1}};
  auto out = start_pre_drop(state, "p");
  const DiscDropMatch& m = state.matches["p"];
  EXPECT_EQ(m.round, 1);
  EXPECT_EQ(m.phase, "PRE_DROP");
  // The same layout as 3 safe and 2 eliminated slots with seed 38 in the layout test; round 2
  // below matches seed 69.
  EXPECT_EQ(layout_text(m.slot_layout), "SESSE");  // seed 38
  EXPECT_TRUE(m.eliminated_this_round.empty());
  EXPECT_TRUE(m.ball_assignments.empty());
  EXPECT_TRUE(state.dirty);
  EXPECT_EQ(emits_of(out), std::vector<std::string>{
                               R"(p|discDrop:roundStart|{"round":1,"slotLayout":[{"kind":"SAFE"},{"kind":"ELIMINATED"},)"
                               R"({"kind":"SAFE"},{"kind":"SAFE"},{"kind":"ELIMINATED"}],"ballAssignments":[]})"});
  start_pre_drop(state, "p");
  EXPECT_EQ(layout_text(state.matches["p"].slot_layout), "SSESE");  // seed 69

  // At the integer maximum the round number stays put, since adding one would be signed overflow.
  state.matches["p"].round = std::numeric_limits<std::int64_t>::max();
  start_pre_drop(state, "p");
  EXPECT_EQ(state.matches["p"].round, std::numeric_limits<std::int64_t>::max());
  // An unknown token gives no outputs, so a caller can pass one without checking first.
  EXPECT_TRUE(start_pre_drop(state, "missing").empty());
}

TEST(DiscDropRounds, RoundEndCelebratesOnlyALastSurvivorOfARealMatch) {
  struct Case {
    const char* what;
    EntryCounts entries;
    std::vector<std::string> eliminated;
    std::int64_t peak;
    bool celebrates;
  };
  // Survivors are the entries whose ids are not in eliminated_this_round. A celebration needs
  // exactly one of them and a peak above 1, so a lone player who never had an opponent just goes
  // on to another round. With nobody left the match also continues.
  const Case cases[] = {
      {"one survivor of many", {{"a", 1}, {"b", 2}}, {"b"}, 2, true},
      {"one survivor, never two entries", {{"a", 1}}, {}, 1, false},
      {"no survivor", {{"a", 1}, {"b", 2}}, {"a", "b"}, 2, false},
      {"two survivors", {{"a", 1}, {"b", 2}, {"c", 1}}, {"c"}, 3, false},
  };
  for (const auto& c : cases) {
    TempStateDir dir;
    DiscDropState state;
    DiscDropMatch m = running_match();
    m.entries = c.entries;
    m.eliminated_this_round = c.eliminated;
    m.peak_entries = c.peak;
    m.round = 4;
    // Set in each case so that the check below shows the timer being cleared on both paths.
    m.buyback_ends_at = 123;
    state.matches["p"] = m;
    auto out = start_celebration(state, "p", kNow);
    testing_support::save_left_saves(state);
    const DiscDropMatch& after = state.matches["p"];
    EXPECT_FALSE(after.buyback_ends_at) << c.what;
    if (c.celebrates) {
      EXPECT_EQ(after.phase, "CELEBRATION") << c.what;
      EXPECT_FALSE(after.is_active) << c.what;
      // The payload keeps the finished round number, 4, and names the sole survivor as winnerId.
      // This is the event and member that champion_winner looks for when a win is credited.
      EXPECT_EQ(emits_of(out), std::vector<std::string>{R"(p|discDrop:matchEnd|{"round":4,"survivors":["a"],"winnerId":"a"})"});
      EXPECT_TRUE(fs::exists(dir.file("disc-drop"))) << "saved at once: " << c.what;
      EXPECT_FALSE(state.dirty);
    } else {
      // Without a celebration the call moves straight into the next round: the number goes from 4
      // to 5, and the one output is the round start.
      EXPECT_EQ(after.phase, "PRE_DROP") << c.what;
      EXPECT_EQ(after.round, 5) << c.what;
      EXPECT_TRUE(after.is_active) << c.what;
      ASSERT_EQ(out.size(), 1u);
      EXPECT_EQ(std::get<DiscDropOutput::Emit>(out[0].item).event, game_events::kDiscDropRoundStartEvent) << c.what;
    }
  }
}

TEST(DiscDropControl, PauseResumeAndEnd) {
  TempStateDir dir;
  DiscDropState state;
  state.matches["p"] = running_match();
  EXPECT_EQ(emits_of(pause_disc_drop(state, "p")), std::vector<std::string>{R"(p|overlay:control|{"command":"pause"})"});
  EXPECT_TRUE(state.matches["p"].is_paused);
  EXPECT_TRUE(state.dirty);
  EXPECT_EQ(emits_of(resume_disc_drop(state, "p")), std::vector<std::string>{R"(p|overlay:control|{"command":"resume"})"});
  EXPECT_FALSE(state.matches["p"].is_paused);

  // Without a match, the item still goes out and nothing else changes.
  state.dirty = false;
  EXPECT_EQ(pause_disc_drop(state, "q").size(), 1u);
  EXPECT_FALSE(state.dirty);
  // Uses count because reading through matches["q"] would itself create the match.
  EXPECT_EQ(state.matches.count("q"), 0u);

  // Ending switches the match off but keeps it in the map, with its phase still BUYBACK.
  auto out = end_disc_drop_match(state, "p", kNow);
  testing_support::save_left_saves(state);
  EXPECT_FALSE(state.matches["p"].is_active);
  EXPECT_EQ(state.matches["p"].phase, "BUYBACK");
  EXPECT_EQ(emits_of(out), std::vector<std::string>{R"(p|overlay:control|{"command":"end"})"});
  EXPECT_EQ(state.last_saved_at, kNow);
  EXPECT_TRUE(fs::exists(dir.file("disc-drop")));
  // As with pause, ending an unknown token still returns its one command item.
  EXPECT_EQ(end_disc_drop_match(state, "nobody", kNow).size(), 1u);
}

TEST(DiscDropControl, SettingsMergeAndBuybackReArm) {
  struct Case {
    const char* what;
    const char* phase;
    const char* update;
    std::int64_t time_left;
    std::optional<std::int64_t> ends_at;
  };
  // The timer is re-armed only in the buyback phase and only when the update brings a finite
  // window that differs from the current 30. The window loses its fraction first, so 12.7 gives 12
  // seconds and an end at kNow + 12,000 ms. Text "30" equals the number 30 and changes nothing. A
  // negative window becomes 0 and ends at once, and a huge one stops at the integer maximum for
  // both the seconds left and the end time.
  const Case cases[] = {
      {"new window in buyback", "BUYBACK", R"({"buybackWindowSeconds":12.7})", 12, kNow + 12'000},
      {"same window", "BUYBACK", R"({"buybackWindowSeconds":"30"})", 5, std::nullopt},
      {"not in buyback", "DROP", R"({"buybackWindowSeconds":12})", 5, std::nullopt},
      {"negative window", "BUYBACK", R"({"buybackWindowSeconds":-4})", 0, kNow},
      {"window not finite", "BUYBACK", R"({"buybackWindowSeconds":"inf"})", 5, std::nullopt},
      {"window absent", "BUYBACK", R"({"safeSlots":1})", 5, std::nullopt},
      {"settings not an object", "BUYBACK", R"([1])", 5, std::nullopt},
      {"huge window", "BUYBACK", R"({"buybackWindowSeconds":1e300})", std::numeric_limits<std::int64_t>::max(),
       std::numeric_limits<std::int64_t>::max()},
  };
  for (const auto& c : cases) {
    DiscDropState state;
    DiscDropMatch m = running_match(R"({"buybackWindowSeconds":30,"safeSlots":4})");
    m.phase = c.phase;
    // A starting value of 5, with no end time set, makes an untouched timer easy to tell from a
    // re-armed one.
    m.time_left = 5;
    state.matches["p"] = m;
    merge_disc_drop_settings(state, "p", parse_json(c.update), kNow);
    const DiscDropMatch& after = state.matches["p"];
    EXPECT_EQ(after.time_left, c.time_left) << c.what;
    EXPECT_EQ(after.buyback_ends_at, c.ends_at) << c.what;
    // The state is marked for saving in every case, even when the update is not an object.
    EXPECT_TRUE(state.dirty) << c.what;
  }

  DiscDropState state;
  state.matches["p"] = running_match(R"({"a":1,"b":2})");
  // The merge works member by member: "a" is replaced, "b" stays and "c" is added.
  merge_disc_drop_settings(state, "p", parse_json(R"({"c":3,"a":9})"), kNow);
  EXPECT_EQ(json::dump(state.matches["p"].settings), R"({"a":9,"b":2,"c":3})");
  auto snap = disc_drop_settings_snapshot(state, "p");
  ASSERT_TRUE(snap);
  EXPECT_EQ(snap->first, state.matches["p"].settings);
  EXPECT_TRUE(snap->second);
  EXPECT_FALSE(disc_drop_settings_snapshot(state, "q"));
  // Merging into an unknown token must not create a match.
  merge_disc_drop_settings(state, "q", parse_json(R"({"a":1})"), kNow);
  EXPECT_EQ(state.matches.count("q"), 0u);
}

TEST(DiscDropViews, StateJsonListsActiveMatchesWithTheirClock) {
  DiscDropState state;
  // The two clocks differ, 40 for joining and 7 for the phase, so the output shows which one was
  // read.
  auto add = [&](const char* token, const char* phase, bool active) {
    DiscDropMatch m = running_match();
    m.phase = phase;
    m.is_active = active;
    m.join_time_left = 40;
    m.time_left = 7;
    m.participant_count = 3;
    state.matches[token] = m;
  };
  add("a", "JOIN", true);
  add("b", "BUYBACK", true);
  add("c", "PRE_DROP", true);
  add("d", "JOIN", false);
  // JOIN reports the join clock, BUYBACK the phase clock, and PRE_DROP reports 0 although
  // time_left is 7. The inactive match "d" is left out.
  EXPECT_EQ(json::dump(disc_drop_state_json(state)),
            R"([{"presetToken":"a","isPaused":false,"timeLeft":40,"participantCount":3},)"
            R"({"presetToken":"b","isPaused":false,"timeLeft":7,"participantCount":3},)"
            R"({"presetToken":"c","isPaused":false,"timeLeft":0,"participantCount":3}])");
}

TEST(DiscDropViews, LeaderboardKeepsPlayersStillInAndTheQueue) {
  // A non-null eliminated settles the question by itself, so "c" stays despite isEliminated being
  // true; a null or missing one defers to isEliminated, which drops "e" and "g". Empty arrays
  // count as true, which drops "f". The queue rows exercise the fallbacks: uniqueId before userId,
  // userName before name, and the id when there is no name.
  const Json sync = parse_json(R"({
    "players": [
      {"id": "a", "entries": "2.5", "pic": "pa", "avatar": "xa"},
      {"id": "b", "eliminated": true},
      {"id": "c", "eliminated": false, "isEliminated": true, "avatar": "ac", "entries": 1},
      {"id": "d", "eliminated": "", "pic": null},
      {"id": "e", "eliminated": null, "isEliminated": 1},
      {"id": "f", "eliminated": [], "entries": 100},
      {"id": "g", "isEliminated": {}},
      {"id": "h", "eliminated": 0, "entries": 1e300},
      "loose"
    ],
    "pendingQueue": [
      {"uniqueId": "q1", "userId": "ignored", "userName": "Q One", "entries": 3, "avatar": "qa"},
      {"uniqueId": null, "userId": 77, "name": true, "entries": "x"},
      {"userName": null, "uniqueId": "q3", "entries": 2.5, "pic": "qp"},
      7
    ]})");
  // Kept players retain their members, and a missing pic is filled from avatar or set to null. The
  // loose text is kept and counted, giving 5 players. Entries are summed as numbers, with text
  // "2.5" read as 2.5, but 1e300 swallows the small terms. Queue rows are rebuilt from scratch, so
  // the bare 7 becomes a row with empty texts and 0 entries.
  EXPECT_EQ(json::dump(disc_drop_player_sync_entries(sync, "tok", kNow)),
            R"({"presetDbId":"tok","presetToken":"tok","players":[)"
            R"({"id":"a","entries":"2.5","pic":"pa","avatar":"xa"},)"
            R"({"id":"c","eliminated":false,"isEliminated":true,"avatar":"ac","entries":1,"pic":"ac"},)"
            R"({"id":"d","eliminated":"","pic":null},)"
            R"({"id":"h","eliminated":0,"entries":1e300,"pic":null},"loose"],)"
            R"("totalPlayers":5,"playerCount":5,"totalCoins":1e300,"queuePlayers":[)"
            R"({"userId":"q1","name":"Q One","entries":3,"pic":"qa"},)"
            R"({"userId":"77","name":"true","entries":0,"pic":null},)"
            R"({"userId":"q3","name":"q3","entries":2.5,"pic":"qp"},)"
            R"({"userId":"","name":"","entries":0,"pic":null}],)"
            R"("queueCount":4,"timestamp":1700000000000})");

  // A players member that is not an array acts as an empty list, and the payload still has its
  // full set of members.
  EXPECT_EQ(json::dump(disc_drop_player_sync_entries(parse_json(R"({"players":{}})"), "t", 1)),
            R"({"presetDbId":"t","presetToken":"t","players":[],"totalPlayers":0,"playerCount":0,)"
            R"("totalCoins":0,"queuePlayers":[],"queueCount":0,"timestamp":1})");
}

// Odd values in a page's player sync: a flag counts the way a page script
// tests it, an id is spelled out, and any other shape reads as nothing.
TEST(DiscDropViews, PlayerSyncsReadOddValuesLeniently) {
  struct Eliminated {
    const char* value;  // nullptr: the member is missing
    bool kept;
  };
  // Any non-empty text is true, so "0" eliminates a player while the number 0 does not. Arrays and
  // objects are true even when empty. The value 18446744073709551615 exceeds a signed 64-bit
  // integer, so unsigned numbers must be handled as well.
  const Eliminated flags[] = {
      {nullptr, true}, {"null", true},  {"\"0\"", false}, {"\"\"", true},  {"-1", false},
      {"0", true},     {"0.0", true},   {"0.5", false},    {"18446744073709551615", false},
      {"true", false}, {"false", true}, {"[]", false},     {"{}", false},
  };
  for (const auto& [value, kept] : flags) {
    // The value is spliced in as raw JSON, which is why the text cases in the table carry their
    // own quotes.
    const std::string player = value ? std::string(R"({"id":"x","eliminated":)") + value + "}" : R"({"id":"x"})";
    const Json board = disc_drop_player_sync_entries(parse_json(("{\"players\":[" + player + "]}").c_str()), "t", 1);
    EXPECT_EQ(board["playerCount"], kept ? 1 : 0) << player;
  }

  struct Id {
    const char* value;
    const char* text;
  };
  // Text passes through, while numbers and booleans are spelled out, the largest unsigned value
  // without losing digits. Null, arrays and objects give empty text.
  const Id ids[] = {
      {nullptr, ""},      {"null", ""},     {"\"12\"", "12"},
      {"-5", "-5"},       {"2.5", "2.5"},   {"18446744073709551615", "18446744073709551615"},
      {"true", "true"},   {"[]", ""},       {"{}", ""},
  };
  for (const auto& [value, text] : ids) {
    const std::string waiting = value ? std::string(R"({"uniqueId":)") + value + "}" : "{}";
    const Json board = disc_drop_player_sync_entries(parse_json(("{\"pendingQueue\":[" + waiting + "]}").c_str()), "t", 1);
    EXPECT_EQ(board["queuePlayers"][0]["userId"], text) << waiting;
    // These rows have no name, so the name falls back to the same spelled-out id.
    EXPECT_EQ(board["queuePlayers"][0]["name"], text) << waiting;
  }

  for (const char* document : {"null", "[]", "\"players\"", "7", R"({"players":null,"pendingQueue":"x"})"}) {
    const Json board = disc_drop_player_sync_entries(parse_json(document), "t", 1);
    EXPECT_EQ(board["playerCount"], 0) << document;
    EXPECT_EQ(board["queueCount"], 0) << document;
  }
}

TEST(DiscDropViews, PlayerSyncsAreStoredAndRemoved) {
  DiscDropState state;
  store_disc_drop_player_sync(state, "p", parse_json(R"({"players":[]})"));
  EXPECT_TRUE(state.dirty);
  EXPECT_EQ(disc_drop_player_sync_for(state, "p"), parse_json(R"({"players":[]})"));
  // Reset so that the next check shows that removal, like storing, marks the state for saving.
  state.dirty = false;
  // Passing no sync erases the stored one, so the lookup below finds nothing.
  store_disc_drop_player_sync(state, "p", std::nullopt);
  EXPECT_TRUE(state.dirty);
  EXPECT_FALSE(disc_drop_player_sync_for(state, "p"));
}

TEST(DiscDropPersistence, SavesAndRestoresWithinTheHour) {
  TempStateDir dir;
  DiscDropState state;
  DiscDropMatch m = running_match(R"({"safeSlots":3})");
  m.entries = {{"a", 2}, {"b", 1}};
  m.eliminated_this_round = {"b"};
  m.slot_layout = {SlotKind::Safe, SlotKind::Eliminated};
  m.ball_assignments = {{"a", 0}};
  m.round = 3;
  // This 99 must not survive a restore: the time left is worked out again from buyback_ends_at,
  // which is 25,900 ms ahead.
  m.time_left = 99;
  m.join_time_left = 4;
  m.buyback_ends_at = static_cast<std::int64_t>(kNow) + 25'900;
  m.participant_count = 2;
  m.started_at = 5;
  // Unlike the other counts, this 9 does not come back; the restored match has a peak of 2.
  m.peak_entries = 9;
  state.matches["p"] = m;
  state.ball_syncs["p"] = parse_json(R"({"players":[{"id":"a"}]})");
  state.dismissed = {"gone"};
  ASSERT_TRUE(testing_support::saved_at_once(state, persist_disc_drop_now(state, kNow)));
  EXPECT_FALSE(state.dirty);

  auto loaded = load_snapshot<DdSnapshot>(kDiscDropStore);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->saved_at, kNow);

  struct Case {
    const char* what;
    std::uint64_t now;
    bool restores_matches;
  };
  // The age limit includes exactly 3,600,000 ms and excludes one more. A save time later than now
  // also drops the matches, so a clock that was set back cannot revive them.
  const Case cases[] = {
      {"just after", kNow + 100, true},
      {"exactly one hour", kNow + 3'600'000, true},
      {"over an hour", kNow + 3'600'001, false},
      {"saved in the future", kNow - 1, false},
  };
  for (const auto& c : cases) {
    DiscDropState back = restore_disc_drop_state(loaded, c.now);
    // Dismissed ids come back whatever the age of the snapshot; matches and ball syncs depend on
    // it.
    EXPECT_EQ(back.dismissed, (std::set<std::string, std::less<>>{"gone"})) << c.what;
    // The tick clock starts at the restore time, so the time spent shut down is not counted as one
    // long tick.
    EXPECT_EQ(back.tick_base, c.now) << c.what;
    EXPECT_EQ(back.last_saved_at, 0u) << c.what;
    EXPECT_FALSE(back.dirty) << c.what;
    EXPECT_EQ(back.matches.size(), c.restores_matches ? 1u : 0u) << c.what;
    EXPECT_EQ(back.ball_syncs.size(), c.restores_matches ? 1u : 0u) << c.what;
  }

  DiscDropState back = restore_disc_drop_state(loaded, kNow + 100);
  const DiscDropMatch& r = back.matches.at("p");
  EXPECT_EQ(r.time_left, 25);  // (25,900 - 100) ms left, whole seconds
  EXPECT_EQ(r.peak_entries, 2);
  EXPECT_EQ(dd_match_snapshot_entry("p", r).slot_layout, (std::vector<std::string>{"SAFE", "ELIMINATED"}));
  DiscDropMatch expected = m;
  expected.time_left = 25;
  expected.peak_entries = 2;
  // Both matches are turned back into snapshot entries and serialized, which compares their saved
  // fields in one step. The expected copy differs from the original just in the recomputed time
  // left and peak.
  EXPECT_EQ(serialize_snapshot(DdSnapshot{1, 0, {dd_match_snapshot_entry("p", r)}, {}, {}}),
            serialize_snapshot(DdSnapshot{1, 0, {dd_match_snapshot_entry("p", expected)}, {}, {}}));

  // A restored final round can still end in a celebration.
  auto out = start_celebration(back, "p", kNow + 200);
  EXPECT_EQ(back.matches.at("p").phase, "CELEBRATION");
  ASSERT_EQ(out.size(), 1u);

  // A buyback end already past gives 0; an unknown slot text reads as eliminated.
  loaded->matches[0].buyback_ends_at = static_cast<std::int64_t>(kNow) - 5;
  loaded->matches[0].slot_layout = {"SAFE", "weird"};
  DiscDropState late = restore_disc_drop_state(loaded, kNow + 10);
  EXPECT_EQ(late.matches.at("p").time_left, 0);
  EXPECT_EQ(layout_text(late.matches.at("p").slot_layout), "SE");
  // Timer ends at the far ends of the range neither wrap nor trap.
  loaded->matches[0].buyback_ends_at = std::numeric_limits<std::int64_t>::max();
  // Restoring at the save time puts the age at 0, so the age limit does not interfere and the
  // result is the remaining milliseconds divided by 1000.
  EXPECT_EQ(restore_disc_drop_state(loaded, loaded->saved_at).matches.at("p").time_left,
            (std::numeric_limits<std::int64_t>::max() - static_cast<std::int64_t>(kNow)) / 1000);
  // Subtracting the current time from the smallest integer would overflow, so this end must be
  // treated as already past.
  loaded->matches[0].buyback_ends_at = std::numeric_limits<std::int64_t>::min();
  EXPECT_EQ(restore_disc_drop_state(loaded, loaded->saved_at).matches.at("p").time_left, 0);
  // An unknown version discards the matches even though the snapshot is recent enough.
  loaded->version = 2;
  EXPECT_TRUE(restore_disc_drop_state(loaded, kNow + 10).matches.empty());
  EXPECT_TRUE(restore_disc_drop_state(std::nullopt, kNow).matches.empty());
}

TEST(DiscDropPersistence, EmptyStateRemovesTheFileAndFailuresStayDirty) {
  TempStateDir dir;
  DiscDropState state;
  state.dismissed = {"x"};
  ASSERT_TRUE(testing_support::saved_at_once(state, save_disc_drop_state(state, kNow)));
  ASSERT_TRUE(fs::exists(dir.file("disc-drop")));
  state.dismissed.clear();
  // With nothing left to store, the save removes the file; that counts as a success and moves
  // last_saved_at forward.
  ASSERT_TRUE(testing_support::saved_at_once(state, save_disc_drop_state(state, kNow + 1)));
  EXPECT_FALSE(fs::exists(dir.file("disc-drop")));
  EXPECT_EQ(state.last_saved_at, kNow + 1);

  // Leaves no state directory to resolve, so the saves below fail.
  dir.appdata().set("");
  dir.home().unset();
  state.dismissed = {"x"};
  state.dirty = true;
  EXPECT_FALSE(testing_support::saved_at_once(state, save_disc_drop_state(state, kNow + 2)));
  EXPECT_TRUE(state.dirty);
  // A failed save_disc_drop_state keeps the time of the last success, while persist_disc_drop_now
  // below records its attempt. Both leave the state dirty so that the change is tried again.
  EXPECT_EQ(state.last_saved_at, kNow + 1);
  EXPECT_FALSE(testing_support::saved_at_once(state, persist_disc_drop_now(state, kNow + 3)));
  EXPECT_TRUE(state.dirty);
  EXPECT_EQ(state.last_saved_at, kNow + 3);  // the attempt time, so the tick waits before retrying
}

TEST(DiscDropRunner, EachItemBecomesItsEmits) {
  using O = DiscDropOutput;
  const Json settings = parse_json(R"({"safeSlots":3})");
  struct Case {
    DiscDropOutput output;
    std::vector<std::string> emits;
    std::optional<std::uint64_t> hold;
  };
  // Start becomes three emits in a fixed order: reset, settings, start. A command's payload is
  // laid over its name, so a "command" member inside the payload replaces the name sent, while a
  // payload that is not an object is ignored. The hold of 800 ms follows the item's own name,
  // "reset", even when the payload says "other". A leaderboard reset goes to the preset and to the
  // host, without a hold.
  const Case cases[] = {
      {{O::Start{settings, "p"}},
       {R"(p|overlay:control|{"command":"reset"})", R"(p|overlay:settings|{"settings":{"safeSlots":3}})",
        R"(p|overlay:control|{"command":"start","settings":{"safeSlots":3}})"},
       std::nullopt},
      {{O::Paused{"p"}}, {R"(p|overlay:control|{"command":"pause"})"}, std::nullopt},
      {{O::Resumed{"p"}}, {R"(p|overlay:control|{"command":"resume"})"}, std::nullopt},
      {{O::Emit{parse_json(R"({"winnerId":"a"})"), "p", "discDrop:matchEnd"}}, {R"(p|discDrop:matchEnd|{"winnerId":"a"})"}, std::nullopt},
      {{O::Command{Json::object(), "p", "end"}}, {R"(p|overlay:control|{"command":"end"})"}, std::nullopt},
      {{O::Command{parse_json(R"({"x":1,"command":"other"})"), "p", "reset"}}, {R"(p|overlay:control|{"command":"other","x":1})"}, kNow + 800},
      {{O::Command{parse_json("[1]"), "p", "reset"}}, {R"(p|overlay:control|{"command":"reset"})"}, kNow + 800},
      {{O::ResetLeaderboard{"p"}},
       {R"(p|discDrop:leaderboard|{"presetDbId":"p","presetToken":"p","players":[],"totalPlayers":0,"playerCount":0,"queuePlayers":[],"queueCount":0,"totalCoins":0,"timestamp":1700000000000})",
        R"(<host>|overlay-discdrop-leaderboard|{"presetDbId":"p","presetToken":"p","players":[],"totalPlayers":0,"playerCount":0,"queuePlayers":[],"queueCount":0,"totalCoins":0,"timestamp":1700000000000})"},
       std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(emits_of({c.output}), c.emits) << c.output.item.index();
    EXPECT_EQ(disc_drop_sync_hold_until(c.output, kNow), c.hold) << c.output.item.index();
  }
  // The hold stops at the largest value; adding 800 to it would wrap round to 799, a time long
  // past.
  EXPECT_EQ(disc_drop_sync_hold_until({O::Command{Json::object(), "p", "reset"}}, ~0ull), ~0ull);
}

}  // namespace
}  // namespace cv
