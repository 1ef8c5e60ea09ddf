/*
 * Checks how five kinds of saved game text are read and written: board links, Spin Royale state,
 * its history, Disc Drop state and the champion boards. Small builders make JSON with one field
 * changed, and tables of such texts go through one dispatcher that picks the parser and keeps only
 * success or the failure text. The reader tests pin down which texts are accepted, which values
 * come out and how a refusal is worded. The writer tests compare the output byte for byte, then
 * read written text back and write it again, so field order and number formats count as part of
 * the file format.
 */
#include "games/snapshots.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace cv {
namespace {

// Selects the parser a table row is meant for, so that rows for different result types can share
// one table. A new kind needs an enumerator here and a case in read_as.
enum class Type { BoardLinks, Sr, SrHistory, Dd, Champions };

// How reading `text` as `type` went.
Result<void> read_as(Type type, const std::string& text) {
  // Each parser returns its own value type, so only the failure is passed on and the parsed value
  // is dropped. Tests that need the values call the parser directly.
  switch (type) {
    case Type::BoardLinks: return ok_unless(parse_board_links(text).failure());
    case Type::Sr: return ok_unless(parse_spin_royale_snapshot(text).failure());
    case Type::SrHistory: return ok_unless(parse_spin_royale_history(text).failure());
    case Type::Dd: return ok_unless(parse_disc_drop_snapshot(text).failure());
    case Type::Champions: return ok_unless(parse_disc_drop_champions(text).failure());
  }
  // Reached only when `type` holds none of the enumerators, since each case above returns.
  return Failure{"no such type"};
}

// For rows that ask only whether a text is accepted; the wording of a refusal is checked through
// problem_of.
bool parses(Type type, const std::string& text) { return read_as(type, text).ok(); }

// Meant for texts the reader refuses: it takes the error without first checking that there is one.
std::string problem_of(Type type, const std::string& text) { return read_as(type, text).error(); }

// A complete Disc Drop match with `field` replaced (or removed when `value`
// is empty), to probe one field at a time.
std::string dd_with(const std::string& field, const std::string& value) {
  // The values are raw JSON text, so a string carries its own quotes, as in "t" or "JOIN". The
  // names stand in the order the writer puts them out, and a probe keeps its field's place in that
  // order.
  const std::pair<const char*, const char*> fields[] = {
      {"token", R"("t")"}, {"settings", "{}"}, {"is_active", "true"}, {"is_paused", "false"},
      {"phase", R"("JOIN")"}, {"round", "0"}, {"time_left", "0"}, {"join_time_left", "60"},
      {"entries", R"([["u",1]])"}, {"eliminated_this_round", "[]"}, {"slot_layout", R"(["SAFE"])"},
      {"ball_assignments", "[]"}, {"buyback_ends_at", "null"}, {"participant_count", "0"},
      {"started_at", "5"}};
  // The opening brace is already one character, which is why the comma test below compares the
  // size with 1 and not with 0.
  std::string match = "{";
  for (const auto& [name, v] : fields) {
    // A name that matches no field leaves the match complete, which is how dd_with("", "") gives
    // the valid base case.
    std::string text = name == field ? value : v;
    // Skipping comes before the comma is added; the other way round, a removed field would leave
    // two commas in a row and the text would fail as bad JSON instead of for the missing field.
    if (name == field && value.empty()) continue;
    if (match.size() > 1) match += ",";
    match += "\"" + std::string(name) + "\":" + text;
  }
  match += "}";
  // The outer object is valid and holds one match, so a refusal can only come from the probed
  // field. `dismissed` is left out because the reader does not require it.
  return R"({"version":1,"saved_at":1,"matches":[)" + match + R"(],"ball_syncs":[]})";
}

// One board "p" with one champion whose members are given as raw text, which lets a row repeat a
// key or leave one out; a Json value could not hold the same key twice.
std::string champion_with(const std::string& members) {
  return R"({"version":1,"boards":[["p",[{)" + members + R"(}]]]})";
}

// Accepts or refuses whole texts, one rule per row: required and optional fields, integer ranges,
// pair lengths and repeated keys.
TEST(SnapshotReaders, FollowTheFieldRules) {
  struct Case {
    const char* what;
    Type type;
    std::string text;
    bool ok;
  };
  // Integers are judged by how they are written and by range: 2.0 is refused for `round` although
  // it is whole, -9223372036854775808 just fits an i64, and one less does not. A known field given
  // twice is refused, while an unknown key or a key inside free-form settings may repeat. Spin
  // Royale's top-level fields may be missing, but Disc Drop's `version` and `saved_at` may not.
  const Case cases[] = {
      {"empty object as Spin Royale", Type::Sr, "{}", true},
      {"empty object as history", Type::SrHistory, "{}", true},
      {"empty object as board links", Type::BoardLinks, "{}", true},
      {"empty object as Disc Drop", Type::Dd, "{}", false},
      {"empty object as champions", Type::Champions, "{}", false},
      {"white space around the value", Type::Sr, " \n{} \t", true},
      {"text after the value", Type::Sr, "{} {}", false},
      {"not JSON", Type::Sr, "{", false},
      {"not an object", Type::Sr, "[]", false},
      {"Disc Drop without dismissed", Type::Dd, R"({"version":1,"saved_at":2,"matches":[],"ball_syncs":[]})", true},
      {"Disc Drop without saved_at", Type::Dd, R"({"version":1,"matches":[],"ball_syncs":[]})", false},
      {"version above u32", Type::Dd, R"({"version":4294967296,"saved_at":2,"matches":[],"ball_syncs":[]})", false},
      {"negative saved_at", Type::Dd, R"({"version":1,"saved_at":-1,"matches":[],"ball_syncs":[]})", false},
      {"complete match", Type::Dd, dd_with("", ""), true},
      {"buyback_ends_at absent", Type::Dd, dd_with("buyback_ends_at", ""), true},
      {"buyback_ends_at set", Type::Dd, dd_with("buyback_ends_at", "-7"), true},
      {"started_at absent", Type::Dd, dd_with("started_at", ""), false},
      {"settings absent", Type::Dd, dd_with("settings", ""), false},
      {"round 2.0", Type::Dd, dd_with("round", "2.0"), false},
      {"round 1e300", Type::Dd, dd_with("round", "1e300"), false},
      {"round below i64", Type::Dd, dd_with("round", "-9223372036854775809"), false},
      {"round i64 min", Type::Dd, dd_with("round", "-9223372036854775808"), true},
      {"round above i64", Type::Dd, dd_with("round", "9223372036854775808"), false},
      {"is_active as 1", Type::Dd, dd_with("is_active", "1"), false},
      {"phase as number", Type::Dd, dd_with("phase", "3"), false},
      {"entry pair of one", Type::Dd, dd_with("entries", R"([["u"]])"), false},
      {"entry pair of three", Type::Dd, dd_with("entries", R"([["u",1,2]])"), false},
      {"entry count as text", Type::Dd, dd_with("entries", R"([["u","1"]])"), false},
      {"ball sync pair", Type::Dd, R"({"version":1,"saved_at":1,"matches":[],"ball_syncs":[["t",null]]})", true},
      {"ball sync pair of one", Type::Dd, R"({"version":1,"saved_at":1,"matches":[],"ball_syncs":[["t"]]})", false},
      {"champion complete", Type::Champions, champion_with(R"("userId":"u","name":"n","avatar":"a","wins":2,"lastWonAt":3)"), true},
      {"champion avatar null", Type::Champions, champion_with(R"("userId":"u","name":"n","avatar":null,"wins":2,"lastWonAt":3)"), true},
      {"champion avatar absent", Type::Champions, champion_with(R"("userId":"u","name":"n","wins":2,"lastWonAt":3)"), true},
      {"champion without wins", Type::Champions, champion_with(R"("userId":"u","name":"n","lastWonAt":3)"), false},
      {"champion wins 2.0", Type::Champions, champion_with(R"("userId":"u","name":"n","wins":2.0,"lastWonAt":3)"), false},
      {"champion wins twice", Type::Champions, champion_with(R"("userId":"u","name":"n","wins":2,"wins":2,"lastWonAt":3)"), false},
      {"unknown key twice", Type::Champions, champion_with(R"("userId":"u","x":1,"x":2,"name":"n","wins":2,"lastWonAt":3)"), true},
      {"version twice", Type::Champions, R"({"version":1,"version":1,"boards":[]})", false},
      {"coins as integer", Type::Sr, R"({"guard":{"p":{"credits":{"u":{"coins":2}}}}})", true},
      {"coins as text", Type::Sr, R"({"guard":{"p":{"credits":{"u":{"coins":"2"}}}}})", false},
      {"min_instant_win null", Type::Sr, R"({"guard":{"p":{"min_instant_win":null}}})", true},
      {"pick null", Type::Sr, R"({"guard":{"p":{"pick":null}}})", true},
      {"pick extras of three", Type::Sr, R"({"guard":{"p":{"pick":{"extras":[["a","b","c"]]}}}})", false},
      {"history pair arity", Type::Sr, R"({"guard":{"p":{"instant_history":[[1]]}}})", false},
      {"nested duplicate field", Type::Sr, R"({"matches":{"p":{"is_active":true,"is_active":false}}})", false},
      {"duplicate inside settings", Type::Sr, R"({"matches":{"p":{"settings":{"a":1,"a":2}}}})", true},
      {"history players negative", Type::SrHistory, R"({"rings":{"p":[{"players":-1}]}})", false},
      {"board choice", Type::BoardLinks, R"({"k":{"themeId":"t","presetToken":"p"}})", true},
      {"board choice without themeId", Type::BoardLinks, R"({"k":{"presetToken":"p"}})", false},
      {"board params not an object", Type::BoardLinks, R"({"k":{"themeId":"t","presetToken":"p","params":[]}})", false},
  };
  // An EXPECT lets the remaining rows run after a mismatch, and the message gives both the row's
  // name and its text.
  for (const auto& c : cases) EXPECT_EQ(parses(c.type, c.text), c.ok) << c.what << ": " << c.text;
}

// Acceptance alone would not show what a lenient rule turns into, so this looks at the values
// behind repeated keys, nulls and absent fields.
TEST(SnapshotReaders, ReadValuesAsWritten) {
  auto sr = parse_spin_royale_snapshot(
      R"({"matches":{"p":{"settings":{"a":1,"a":2}}},"guard":{"p":{"credits":{"u":{"coins":2}},"min_instant_win":null,"max_min_bid":null}}})");
  ASSERT_TRUE(sr);
  // Of two equal keys inside settings the last one wins: a is 1 and then 2, and 2 is kept.
  EXPECT_EQ(sr->matches.at("p").settings, (Json{{"a", 2}}));
  const GuardSnapshot& guard = sr->guard.at("p");
  EXPECT_EQ(guard.credits.at("u").coins, 2.0);
  // The same null means two things depending on the field: here it is an optional with no value,
  // while for the plain number below it becomes 0.
  EXPECT_FALSE(guard.min_instant_win);
  EXPECT_EQ(guard.max_min_bid, 0.0);  // a non-finite value was written as null

  auto dd = parse_disc_drop_snapshot(dd_with("buyback_ends_at", ""));
  ASSERT_TRUE(dd);
  // An absent optional field and an absent list are both accepted and come out empty, so a caller
  // cannot tell them from fields that were written as null or [].
  EXPECT_FALSE(dd->matches.at(0).buyback_ends_at);
  EXPECT_TRUE(dd->dismissed.empty());

  auto refused = parse_disc_drop_snapshot(dd_with("started_at", ""));
  EXPECT_FALSE(refused);
  // Looks for the field's name within the message only; the exact wording is held by the next
  // test.
  EXPECT_NE(refused.error().find("started_at"), std::string::npos) << refused.error();
}

// The whole failure text, as the store sets a file aside with it and the
// restore tells the host: one row per kind of problem, at every depth.
TEST(SnapshotReaders, TellEachProblemInTheSameWords) {
  // The first two rows come from the JSON parser itself and carry a position, while the others
  // come from the field readers. A problem inside a list names the list's field, so a bad pair
  // within `entries` is reported as `entries` with no index.
  const std::pair<std::string, const char*> cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"[]", "expected an object"},
      {dd_with("round", "1.5"), "field `round`: expected an integer"},
      {dd_with("round", "9223372036854775808"), "field `round`: expected an i64"},
      {dd_with("is_active", "1"), "field `is_active`: expected a boolean"},
      {dd_with("token", "7"), "field `token`: expected a string"},
      {dd_with("entries", R"([["u"]])"), "field `entries`: expected a pair of two elements"},
      {dd_with("entries", R"([["u","1"]])"), "field `entries`: expected an integer"},
      {dd_with("slot_layout", R"({"a":"SAFE"})"), "field `slot_layout`: expected a list"},
      {dd_with("buyback_ends_at", "true"), "field `buyback_ends_at`: expected an integer"},
      {R"({"version":4294967296,"saved_at":1,"matches":[],"ball_syncs":[]})", "field `version`: expected a u32"},
      {R"({"version":-1,"saved_at":1,"matches":[],"ball_syncs":[]})", "field `version`: expected an unsigned integer"},
      {R"({"version":1,"saved_at":1,"matches":[7],"ball_syncs":[]})", "field `matches`: expected an object"},
      {R"({"version":1,"saved_at":1,"matches":[],"ball_syncs":[],"dismissed":[1]})", "field `dismissed`: expected a string"},
  };
  for (const auto& [text, problem] : cases) EXPECT_EQ(problem_of(Type::Dd, text), problem) << text;
  struct Other {
    Type type;
    std::string text;
    const char* problem;
  };
  // For nested maps the innermost field is named and not the path to it: a bad `coins` under
  // guard, p, credits and u is reported as `coins` alone. A bad value directly under a map key has
  // no field to name, so the text has no prefix.
  const Other others[] = {
      {Type::BoardLinks, R"({"k":{"themeId":"t","presetToken":"p","params":[]}})", "field `params`: expected an object"},
      {Type::BoardLinks, R"({"k":[]})", "expected an object"},
      {Type::Sr, R"({"matches":{"p":{"settings":{},"is_active":"yes"}}})", "field `is_active`: expected a boolean"},
      {Type::Sr, R"({"guard":{"p":{"credits":{"u":{"coins":"2"}}}}})", "field `coins`: expected a number"},
      {Type::SrHistory, R"({"rings":{"p":[{"players":-1}]}})", "field `players`: expected an unsigned integer"},
      {Type::SrHistory, R"({"rings":[]})", "field `rings`: expected a map"},
      {Type::Champions, champion_with(R"("userId":"w","wins":1.5)"), "missing field `name`"},
      {Type::Champions, champion_with(R"("userId":"w","name":"n","avatar":"a","wins":1.5,"lastWonAt":3)"),
       "field `wins`: expected an unsigned integer"},
  };
  for (const auto& [type, text, problem] : others) EXPECT_EQ(problem_of(type, text), problem) << text;
}

// Of several problems in one object, a file tells the first field's in the
// order the fields are written, whatever order the file has its keys in.
TEST(SnapshotReaders, TellTheFirstProblemInFieldOrder) {
  // In the third row `ball_syncs` has the wrong type and `matches` is missing, yet the repeated
  // `version` is told because it is the first field in written order.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"saved_at":"x","matches":[],"ball_syncs":[]})", "missing field `version`"},
      {R"({"ball_syncs":[],"saved_at":"x","version":1,"matches":[]})", "field `saved_at`: expected an unsigned integer"},
      {R"({"ball_syncs":1,"version":1,"version":1,"saved_at":2})", "duplicate field `version`"},
      {R"({"ball_syncs":[],"matches":[],"saved_at":2})", "missing field `version`"},
  };
  for (const auto& [text, problem] : cases) {
    // The readers must therefore gather an object's keys before judging them; stopping at the
    // first bad key in the text would report `saved_at` in the first row.
    auto refused = parse_disc_drop_snapshot(text);
    EXPECT_FALSE(refused);
    EXPECT_NE(refused.error().find(problem), std::string::npos) << text << " gave " << refused.error();
  }
}

// Compares whole texts, so a renamed, moved or newly added field fails here, as does a change in
// how a number is printed.
TEST(SnapshotWriters, WriteFieldsInOrderWithFloatsMarked) {
  DdSnapshot dd;
  // `version` is not set here, yet the text must carry 1. Other fields left alone, such as
  // `time_left` and `started_at`, must still be written with their defaults.
  dd.saved_at = 7;
  DdMatchSnapshot m;
  m.token = "t";
  // The keys are deliberately not in alphabetical order: free-form settings must keep the order
  // they were given in, with b before a.
  m.settings = Json{{"b", 1}, {"a", 2.5}};
  m.phase = "BUYBACK";
  m.round = -1;
  m.entries = {{"u", 3}};
  m.slot_layout = {"SAFE", "ELIMINATED"};
  m.buyback_ends_at = 9;
  dd.matches.push_back(m);
  dd.ball_syncs.push_back({"t", Json{{"players", Json::array()}}});
  dd.dismissed = {"x"};
  EXPECT_EQ(serialize_snapshot(dd),
            R"({"version":1,"saved_at":7,"matches":[{"token":"t","settings":{"b":1,"a":2.5},"is_active":false,)"
            R"("is_paused":false,"phase":"BUYBACK","round":-1,"time_left":0,"join_time_left":0,"entries":[["u",3]],)"
            R"("eliminated_this_round":[],"slot_layout":["SAFE","ELIMINATED"],"ball_assignments":[],)"
            R"("buyback_ends_at":9,"participant_count":0,"started_at":0}],"ball_syncs":[["t",{"players":[]}]],)"
            R"("dismissed":["x"]})");

  Snapshot champions;
  // A champion without an avatar is written with an explicit null and not left out, although the
  // reader accepts both forms.
  champions.boards.push_back({"p", {Champion{"u", "N", std::nullopt, 2, 3}}});
  EXPECT_EQ(serialize_snapshot(champions),
            R"({"version":1,"boards":[["p",[{"userId":"u","name":"N","avatar":null,"wins":2,"lastWonAt":3}]]]})");

  SrSnapshot sr;
  GuardSnapshot guard;
  // One number of each kind: a whole double gets a fraction mark (2.0), 1e21 keeps its exponent,
  // and NaN, which JSON cannot hold, becomes null. In the gift pair the first number is an integer
  // and stays 5, while the amount is written as 1.0.
  guard.credits["u"] = Credit{2.0, 0.25, 1e21, std::numeric_limits<double>::quiet_NaN(), {{5, 1.0}}};
  sr.guard["p"] = guard;
  EXPECT_EQ(serialize_snapshot(sr),
            R"({"matches":{},"player_syncs":{},"player_syncs_prev":{},"saved_at":0,"guard":{"p":{"credits":{"u":)"
            R"({"coins":2.0,"max_single":0.25,"gift_total":1e21,"manual_total":null,"gifts":[[5,1.0]]}},)"
            R"("pick":null,"last_pick":null,"instant_winner":null,"after_result":false,"cold_boot_live":false,)"
            R"("min_instant_win":null,"max_min_bid":0.0,"instant_history":[],"min_bid_history":[],)"
            R"("round_rules":null,"baseline_judged":false,"spun_this_match":false}}})");
}

// Comparing texts instead of structs needs no equality operators and still catches a field that is
// written but not read back, provided its value here differs from the default.
TEST(SnapshotWriters, EveryTypeReadsBackToTheSameText) {
  BoardLinks links;
  links["k"] = BoardChoice{"theme", "tok", Json{{"x", Json::array({1, "y"})}}, 99};
  std::string text = serialize_snapshot(links);
  ASSERT_TRUE(parse_board_links(text));
  EXPECT_EQ(serialize_snapshot(*parse_board_links(text)), text);

  SrSnapshot sr;
  sr.matches["p"] = SrMatchSnapshot{Json{{"autoSpin", true}}, true, false, -5, 12};
  sr.player_syncs["p"] = Json{{"players", Json::array()}};
  sr.player_syncs_prev["p"] = Json(nullptr);
  // The largest 64-bit unsigned value; it would not survive a detour through a double or a signed
  // integer.
  sr.saved_at = 18446744073709551615ull;
  GuardSnapshot guard;
  // The guard's optional fields and lists are filled here, because an empty one would come out the
  // same even if the reader skipped it.
  guard.pick = Pick{"u", "s", {{"a", "b"}}, 3, true, false, true, "sock"};
  guard.last_pick = guard.pick;
  guard.instant_winner = "w";
  guard.min_instant_win = 1.5;
  guard.max_min_bid = 7;
  guard.instant_history = {{1, 2.5}};
  guard.min_bid_history = {{2, 3.0}};
  guard.round_rules = Json{{"r", 1}};
  guard.after_result = guard.cold_boot_live = guard.baseline_judged = guard.spun_this_match = true;
  sr.guard["p"] = guard;
  text = serialize_snapshot(sr);
  // Asserted first because the next line dereferences the result, which holds no value after a
  // refusal.
  ASSERT_TRUE(parse_spin_royale_snapshot(text));
  EXPECT_EQ(serialize_snapshot(*parse_spin_royale_snapshot(text)), text);

  SrHistoryFile history;
  // Two entries show that the ring keeps its order, and the null payload in the second must come
  // back as null and not as an empty object.
  history.rings["p"] = {SrHistoryEntry{"id1", 5, "spin", 3, 9, 12.75, Json{{"players", 3}}},
                        SrHistoryEntry{"id0", 4, "manual", 0, 0, 0, Json(nullptr)}};
  history.saved_at = 6;
  text = serialize_snapshot(history);
  ASSERT_TRUE(parse_spin_royale_history(text));
  EXPECT_EQ(serialize_snapshot(*parse_spin_royale_history(text)), text);
}

}  // namespace
}  // namespace cv
