/*
 * Gives single JSON lines to deserialize_host_message and checks the message that comes out or the
 * exact error text. A line is an object with a `type` tag or an array that begins with the tag,
 * and the tag picks the alternative of the message variant. Refused lines stand in a table that
 * runs as one parameterised test, and accepted lines have tests of their own that read the fields
 * back. The two sides complement each other: many accepted forms sit right beside a refused one.
 */
#include "host/host_message.h"

#include <gtest/gtest.h>

#include <string>

#include "common/json_writer.h"

namespace cv {
namespace {

// Part of the expected text for an unknown tag, so spelling, order and punctuation all count. The
// order is also that of the lines in EveryTagReadsInArrayFormWithItsFields; a new tag belongs at
// the same place in both.
const std::string kAllTags =
    "one of `configure`, `connect`, `disconnect`, `forward_event`, `set_live`, `emit_cloud`, "
    "`resolve_conflict`, `ensure_socket_open`, `streamerbot_ack`, `cloud_vouch_result`, "
    "`set_sr_guard`, `overlay_broadcast`, `game_control`, `game_query`, `chat_send`, "
    "`probe_native`, `relay_configure`, `relay_fire`, `relay_probe`, `mod_action`, "
    "`webcast_fetch`, `apple_music`, `atlas_want`, `ping`, `shutdown`";

struct BadLine {
  // Becomes the last part of the test's name, so it must be unique in the table and use only
  // letters, digits and underscores.
  std::string name;
  std::string line;
  // Compared as a whole. Columns count from 1 and name the last character read: in {"id":1} the
  // closing brace is column 8, where the tag is known to be missing. A repeated tag is reported at
  // column 21, the end of the second "type" key, before its value is read.
  std::string error;
};

// googletest finds this by argument-dependent lookup, so it must stay in the namespace of BadLine.
// A failing row then shows its line.
void PrintTo(const BadLine& c, std::ostream* os) { *os << c.line; }

class HostLineErrors : public ::testing::TestWithParam<BadLine> {};

TEST_P(HostLineErrors, GivesTheExactText) {
  auto parsed = deserialize_host_message(GetParam().line);
  // Stops the row when a message came out, since comparing error texts would then only add noise.
  ASSERT_FALSE(parsed.message.has_value());
  EXPECT_EQ(parsed.error, GetParam().error);
}

// Numbers are judged by how they are written: 1.0 is no u64 although it is whole.
// 18446744073709551616 is one above the u64 maximum, so it is read as floating point and has the
// wrong type; 9223372036854775808 still fits u64, so for an i64 field it is an integer with a
// wrong value. Array lengths leave out the tag, so ["set_live",true] has length 1. An array that
// is too short names the struct it was meant for, one that is too long only the number of
// elements.
INSTANTIATE_TEST_SUITE_P(
    Table, HostLineErrors,
    ::testing::Values(
        // Found while the text is read: with a position.
        BadLine{"tag_missing", R"({"id":1})", "missing field `type` at line 1 column 8"},
        BadLine{"tag_missing_in_array", R"([])", "missing field `type` at line 1 column 2"},
        BadLine{"tag_duplicate", R"({"type":"ping","type":"ping","id":1})", "duplicate field `type` at line 1 column 21"},
        BadLine{"tag_unknown", R"({"type":"Ping","id":1})", "unknown variant `Ping`, expected " + kAllTags + " at line 1 column 14"},
        BadLine{"tag_number", R"({"type":5})", "invalid type: integer `5`, expected variant identifier at line 1 column 9"},
        BadLine{"tag_null", R"({"type":null})", "invalid type: null, expected variant identifier at line 1 column 12"},
        BadLine{"bare_string", R"("ping")", "invalid type: string \"ping\", expected internally tagged enum HostMessage at line 1 column 6"},
        BadLine{"bare_number", R"(7)", "invalid type: integer `7`, expected internally tagged enum HostMessage at line 1 column 1"},
        BadLine{"second_object", R"({"type":"ping","id":1}{"type":"ping","id":1})", "trailing characters at line 1 column 23"},
        BadLine{"trailing_comma", R"({"type":"ping","id":1,})", "trailing comma at line 1 column 23"},
        BadLine{"line_cut_short", R"({"type":"ping","id":)", "EOF while parsing a value at line 1 column 20"},
        // Found while fields are converted: no position.
        BadLine{"id_missing", R"({"type":"ping"})", "missing field `id`"},
        BadLine{"id_duplicate", R"({"type":"ping","id":1,"id":2})", "duplicate field `id`"},
        // Of several problems, the first member's as the line has them; absent fields last.
        BadLine{"value_before_absent_field", R"({"type":"set_live","room_id":5})", "invalid type: integer `5`, expected a string"},
        BadLine{"duplicate_before_value", R"({"type":"forward_event","data":1,"data":2,"event_type":5})", "duplicate field `data`"},
        BadLine{"value_before_duplicate", R"({"type":"forward_event","event_type":5,"data":1,"data":2})", "invalid type: integer `5`, expected a string"},
        BadLine{"id_negative", R"({"type":"ping","id":-1})", "invalid value: integer `-1`, expected u64"},
        BadLine{"id_float", R"({"type":"ping","id":1.0})", "invalid type: floating point `1.0`, expected u64"},
        BadLine{"id_float_exponent", R"({"type":"ping","id":5e0})", "invalid type: floating point `5.0`, expected u64"},
        BadLine{"id_string", R"({"type":"ping","id":"1"})", "invalid type: string \"1\", expected u64"},
        BadLine{"id_too_large", R"({"type":"ping","id":18446744073709551616})", "invalid type: floating point `1.8446744073709552e19`, expected u64"},
        BadLine{"id_boolean", R"({"type":"ping","id":true})", "invalid type: boolean `true`, expected u64"},
        BadLine{"id_array", R"({"type":"ping","id":[1]})", "invalid type: sequence, expected u64"},
        BadLine{"id_object", R"({"type":"ping","id":{}})", "invalid type: map, expected u64"},
        BadLine{"username_number", R"({"type":"connect","username":7})", "invalid type: integer `7`, expected a string"},
        BadLine{"enforce_number", R"({"type":"set_sr_guard","enforce":1})", "invalid type: integer `1`, expected a boolean"},
        BadLine{"rank_type_too_large", R"({"type":"webcast_fetch","id":1,"kind":"k","rank_type":9223372036854775808})", "invalid value: integer `9223372036854775808`, expected i64"},
        BadLine{"rank_type_too_small", R"({"type":"webcast_fetch","id":1,"kind":"k","rank_type":-9223372036854775809})", "invalid type: floating point `-9.223372036854776e18`, expected i64"},
        BadLine{"upload_string", R"({"type":"atlas_want","upload":"x"})", "invalid type: string \"x\", expected a sequence"},
        BadLine{"upload_number_item", R"({"type":"atlas_want","upload":["x",1]})", "invalid type: integer `1`, expected a string"},
        BadLine{"data_missing", R"({"type":"forward_event","event_type":"x"})", "missing field `data`"},
        BadLine{"id_string_after_escaped_text", R"({"type":"chat_send","text":"a\"\n\t\\\u0001\u007f","id":"x"})", "invalid type: string \"x\", expected u64"},
        BadLine{"action_duplicate_after_escaped_text", R"({"type":"resolve_conflict","action":"a\"\n\t\\\u0001\u0000'","action":1})", "duplicate field `action`"},
        BadLine{"id_string_shown_escaped", R"({"type":"probe_native","id":"q\"\n\t\\\u0001\u0000'"})", "invalid type: string \"q\\\"\\n\\t\\\\\\u{1}\\0'\", expected u64"},
        // Array form.
        BadLine{"array_ping_without_id", R"(["ping"])", "invalid length 0, expected struct variant HostMessage::Ping with 1 element"},
        BadLine{"array_ping_too_long", R"(["ping",5,6])", "invalid length 2, expected 1 element in sequence"},
        BadLine{"array_set_live_too_short", R"(["set_live",true])", "invalid length 1, expected struct variant HostMessage::SetLive with 2 elements"},
        BadLine{"array_game_query_too_short", R"(["game_query",1,"e"])", "invalid length 2, expected struct variant HostMessage::GameQuery with 5 elements"},
        BadLine{"array_disconnect_with_field", R"(["disconnect",1])", "invalid length 1, expected 0 elements in sequence"},
        BadLine{"array_atlas_want_too_long", R"(["atlas_want",[],[],false,1])", "invalid length 4, expected 3 elements in sequence"},
        BadLine{"array_tag_number", R"([5])", "invalid type: integer `5`, expected variant identifier at line 1 column 2"},
        // Configuration.
        BadLine{"config_null", R"({"type":"configure","config":null})", "invalid type: null, expected struct SidecarConfig"},
        BadLine{"config_string", R"({"type":"configure","config":"x"})", "invalid type: string \"x\", expected struct SidecarConfig"},
        BadLine{"config_port_too_large", R"({"type":"configure","config":{"overlay_port":70000}})", "invalid value: integer `70000`, expected u16"},
        BadLine{"config_port_negative", R"({"type":"configure","config":{"overlay_port":-1}})", "invalid value: integer `-1`, expected u16"},
        BadLine{"config_cloud_url_number", R"({"type":"configure","config":{"cloud_url":1}})", "invalid type: integer `1`, expected a string"},
        BadLine{"config_manifest_array", R"({"type":"configure","config":{"overlay_manifest":[]}})", "invalid type: sequence, expected a map"},
        BadLine{"config_manifest_number_value", R"({"type":"configure","config":{"overlay_manifest":{"a":1}}})", "invalid type: integer `1`, expected a string"},
        BadLine{"config_server_id_duplicate", R"({"type":"configure","config":{"server_id":"a","server_id":"b"}})", "duplicate field `server_id`"},
        BadLine{"config_array_too_short", R"({"type":"configure","config":[null,null,null,null]})", "invalid length 4, expected struct SidecarConfig with 9 elements"},
        BadLine{"config_array_too_long", R"({"type":"configure","config":[null,null,null,null,null,null,null,null,null,null]})", "invalid length 10, expected 9 elements in sequence"},
        // Relay records.
        BadLine{"relay_games_array", R"({"type":"relay_configure","games":[]})", "invalid type: sequence, expected a map"},
        BadLine{"relay_game_number", R"({"type":"relay_configure","games":{"g":1}})", "invalid type: integer `1`, expected struct GameEntry"},
        BadLine{"relay_bindings_missing", R"({"type":"relay_configure","games":{"g":{"target":{"protocol":"tcp","port":1}}}})", "missing field `bindings`"},
        BadLine{"relay_game_array_too_short", R"({"type":"relay_configure","games":{"g":[{"protocol":"tcp","port":1}]}})", "invalid length 1, expected struct GameEntry with 2 elements"},
        BadLine{"relay_port_missing", R"({"type":"relay_configure","games":{"g":{"target":{"protocol":"tcp"},"bindings":[]}}})", "missing field `port`"},
        BadLine{"relay_port_too_large", R"({"type":"relay_configure","games":{"g":{"target":{"protocol":"tcp","port":65536},"bindings":[]}}})", "invalid value: integer `65536`, expected u16"},
        BadLine{"relay_host_null", R"({"type":"relay_configure","games":{"g":{"target":{"protocol":"tcp","host":null,"port":1},"bindings":[]}}})", "invalid type: null, expected a string"},
        BadLine{"relay_target_string", R"({"type":"relay_configure","games":{"g":{"target":"x","bindings":[]}}})", "invalid type: string \"x\", expected struct GameTarget"},
        BadLine{"relay_target_array_too_short", R"({"type":"relay_configure","games":{"g":{"target":["tcp"],"bindings":[]}}})", "invalid length 1, expected struct GameTarget with 3 elements"},
        BadLine{"relay_gift_id_negative", R"({"type":"relay_configure","games":{"g":{"target":["tcp","h",1],"bindings":[{"gift_id":-5,"effect_id":"e"}]}}})", "invalid value: integer `-5`, expected u64"},
        BadLine{"relay_gift_id_string", R"({"type":"relay_configure","games":{"g":{"target":["tcp","h",1],"bindings":[{"gift_id":"5","effect_id":"e"}]}}})", "invalid type: string \"5\", expected u64"},
        BadLine{"relay_binding_array_too_short", R"({"type":"relay_configure","games":{"g":{"target":["tcp","h",1],"bindings":[[5]]}}})", "invalid length 1, expected struct Binding with 4 elements"},
        BadLine{"relay_effect_id_duplicate", R"({"type":"relay_configure","games":{"g":{"target":["tcp","h",1],"bindings":[{"gift_id":5,"effect_id":"e","effect_id":"f"}]}}})", "duplicate field `effect_id`"},
        BadLine{"relay_binding_number", R"({"type":"relay_configure","games":{"g":{"target":["tcp","h",1],"bindings":[7]}}})", "invalid type: integer `7`, expected struct Binding"}),
    [](const ::testing::TestParamInfo<BadLine>& info) { return info.param.name; });

// Lines that must read, with what they must read as.
TEST(HostLine, TagMayFollowFieldsAndUnknownKeysAreIgnored) {
  // The id comes before the tag, so fields have to be kept until the tag says what they mean. An
  // unknown key may even appear twice, while a repeated known field is an error.
  auto p = deserialize_host_message(R"({"id":7,"extra":[1,{"a":2}],"extra":3,"type":"ping"})");
  ASSERT_TRUE(p.message) << p.error;
  EXPECT_EQ(std::get<cmd::Ping>(*p.message).id, 7u);

  // Disconnect has no fields, so here id is just an unknown key and its text is not checked as a
  // number.
  p = deserialize_host_message(R"({"type":"disconnect","id":"anything","x":{}})");
  ASSERT_TRUE(p.message) << p.error;
  EXPECT_TRUE(std::holds_alternative<cmd::Disconnect>(*p.message));

  // Blanks around the line are allowed. After the tag, the values fill the fields by position, so
  // 5 is the id.
  p = deserialize_host_message("  [\"ping\", 5]\t");
  ASSERT_TRUE(p.message) << p.error;
  EXPECT_EQ(std::get<cmd::Ping>(*p.message).id, 5u);
}

TEST(HostLine, DefaultsAndOptionals) {
  auto p = deserialize_host_message(R"({"type":"atlas_want"})");
  ASSERT_TRUE(p.message) << p.error;
  // Refers into `p`, so it must not be used after `p` is assigned again below.
  const auto& want = std::get<cmd::AtlasWant>(*p.message);
  EXPECT_TRUE(want.upload.empty());
  EXPECT_TRUE(want.refresh.empty());
  EXPECT_FALSE(want.pause);

  // A left-out token, a null one and an array that ends early must all read the same. The array
  // gives three of five values, which is enough because token and args may be absent; with two it
  // is refused in the table.
  for (const char* line : {R"({"type":"game_query","id":1,"engine":"e","method":"m"})",
                           R"({"type":"game_query","id":1,"engine":"e","method":"m","token":null})",
                           R"(["game_query",1,"e","m"])"}) {
    p = deserialize_host_message(line);
    ASSERT_TRUE(p.message) << line << ": " << p.error;
    const auto& q = std::get<cmd::GameQuery>(*p.message);
    EXPECT_FALSE(q.token.has_value());
    EXPECT_TRUE(q.args.is_null());
  }

  // In object form room_id may be left out. In array form the same omission is an error, and the
  // place has to be filled with null.
  p = deserialize_host_message(R"({"type":"set_live","is_live":true})");
  ASSERT_TRUE(p.message) << p.error;
  EXPECT_FALSE(std::get<cmd::SetLive>(*p.message).room_id.has_value());

  // A null counts as a value for data, whereas leaving the key out gives the missing field error.
  p = deserialize_host_message(R"({"type":"forward_event","event_type":"x","data":null})");
  ASSERT_TRUE(p.message) << p.error;
  EXPECT_TRUE(std::get<cmd::ForwardEvent>(*p.message).data.is_null());

  // The array stops after four values, so form takes its default of false.
  p = deserialize_host_message(R"(["mod_action",3,"/p",{"a":1},"POST"])");
  ASSERT_TRUE(p.message) << p.error;
  EXPECT_FALSE(std::get<cmd::ModAction>(*p.message).form);
}

// In free JSON a repeated key is no error. The later value replaces the earlier one where it
// stood, so z becomes 3 and stays ahead of a, and the nested k becomes 2.
TEST(HostLine, FreeJsonKeepsOrderAndLaterDuplicateInPlace) {
  auto p = deserialize_host_message(
      R"({"type":"emit_cloud","event":"e","data":{"z":1,"a":{"k":1,"k":2},"z":3}})");
  ASSERT_TRUE(p.message) << p.error;
  EXPECT_EQ(json::dump(std::get<cmd::EmitCloud>(*p.message).data), R"({"z":3,"a":{"k":2}})");
}

TEST(HostLine, ConfigureForms) {
  auto p = deserialize_host_message(R"({"type":"configure","config":{}})");
  ASSERT_TRUE(p.message) << p.error;
  const auto& empty = std::get<cmd::Configure>(*p.message).config;
  // Each operand asks whether the optional holds a value, so a port of 0 would count as given.
  EXPECT_FALSE(empty.cloud_url || empty.overlay_port || empty.overlay_manifest);

  // All nine fields by position: the port is the fifth value, the key the eighth and the manifest
  // the ninth. The manifest's keys are data, not fields, so the repeated a.js is allowed and its
  // later value stays.
  p = deserialize_host_message(
      R"({"type":"configure","config":["u","t","s","n",4137,"tok","dir","ab",{"a.js":"d1","a.js":"d2"}]})");
  ASSERT_TRUE(p.message) << p.error;
  const auto& c = std::get<cmd::Configure>(*p.message).config;
  EXPECT_EQ(*c.cloud_url, "u");
  EXPECT_EQ(*c.overlay_port, 4137);
  EXPECT_EQ(*c.overlay_key_hex, "ab");
  EXPECT_EQ(c.overlay_manifest->at("a.js"), "d2");

  // Five values are the fewest an array may have; four are refused in the table. The fields after
  // the fifth stay empty.
  p = deserialize_host_message(R"({"type":"configure","config":[null,null,null,null,null]})");
  ASSERT_TRUE(p.message) << p.error;
  EXPECT_FALSE(std::get<cmd::Configure>(*p.message).config.overlay_token.has_value());
}

TEST(HostLine, RelayRecords) {
  // Game "a" comes twice, first as an object and then as an array. The second replaces the first
  // entirely, so two games remain and port 81 wins over 9000. The key x in the first target is
  // ignored.
  auto p = deserialize_host_message(R"({"type":"relay_configure","games":{
      "a":{"target":{"protocol":"tcp","port":9000,"x":1},"bindings":[]},
      "b":{"target":{"protocol":"http","host":"","port":80},
           "bindings":[{"gift_id":5655,"effect_id":"boom","param":null},[1,"e","p",{"k":1}]]},
      "a":[["http","127.0.0.2",81],[]]}})");
  ASSERT_TRUE(p.message) << p.error;
  const auto& games = std::get<cmd::RelayConfigure>(*p.message).games;
  ASSERT_EQ(games.size(), 2u);
  EXPECT_EQ(games.at("a").target, (GameTarget{"http", "127.0.0.2", 81}));
  const auto& b = games.at("b");
  // An empty host that was given is kept; the default is only for a host that was left out.
  EXPECT_EQ(b.target.host, "");
  ASSERT_EQ(b.bindings.size(), 2u);
  // The first binding is an object without param_id and the second an array with all four values,
  // so the two forms can stand side by side in one list.
  EXPECT_EQ(b.bindings[0].gift_id, 5655u);
  EXPECT_FALSE(b.bindings[0].param_id.has_value());
  EXPECT_TRUE(b.bindings[0].param.is_null());
  EXPECT_EQ(*b.bindings[1].param_id, "p");
  EXPECT_EQ(json::dump(b.bindings[1].param), R"({"k":1})");

  p = deserialize_host_message(
      R"({"type":"relay_configure","games":{"g":{"target":{"protocol":"tcp","port":1},"bindings":[]}}})");
  ASSERT_TRUE(p.message) << p.error;
  // The key was left out, so the loopback default applies. An explicit null is refused in the
  // table instead.
  EXPECT_EQ(std::get<cmd::RelayConfigure>(*p.message).games.at("g").target.host, "127.0.0.1");
}

// Ties the tags to the order of the variant: the message from the first line must have index 0,
// the next 1, and so on. A new message type needs its line at the matching place, or the checks
// after it fail. Arrays that stop early also show which trailing fields are optional.
TEST(HostLine, EveryTagReadsInArrayFormWithItsFields) {
  const char* lines[] = {
      R"(["configure",{}])", R"(["connect","u"])", R"(["disconnect"])",
      R"(["forward_event","e",null])", R"(["set_live",true,null])", R"(["emit_cloud","e",1])",
      R"(["resolve_conflict","a"])", R"(["ensure_socket_open"])", R"(["streamerbot_ack",1,true])",
      R"(["cloud_vouch_result",1,false,{}])", R"(["set_sr_guard",true])", R"(["overlay_broadcast","m"])",
      R"(["game_control","e","m","t"])", R"(["game_query",1,"e","m"])", R"(["chat_send",1,"hi"])",
      R"(["probe_native",1])", R"(["relay_configure",{}])", R"(["relay_fire",1,"g","e"])",
      R"(["relay_probe",1,"g"])", R"(["mod_action",1,"/p",null,"GET"])", R"(["webcast_fetch",1,"k"])",
      R"(["apple_music",1,"op"])", R"(["atlas_want"])", R"(["ping",1])", R"(["shutdown"])"};
  std::size_t index = 0;
  for (const char* line : lines) {
    auto p = deserialize_host_message(line);
    // Ends the whole test at the first line that can't be read, since the index would no longer
    // match the lines after it.
    ASSERT_TRUE(p.message) << line << ": " << p.error;
    EXPECT_EQ(p.message->index(), index++) << line;
  }
}

}  // namespace
}  // namespace cv
