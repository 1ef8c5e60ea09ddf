// Battle Score follows a streamer-versus-streamer battle in the connected room
// from the three battle live events: who fights whom, the score of each side,
// the time left, and the result with a running count against the same line-up.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "common/json.h"
#include "games/game_emit.h"
#include "games/ordered_map.h"

namespace cv {

struct BattleUser {
  std::string id;
  std::string display_id;
  std::string nickname;
  std::string avatar;  // image address
};

struct BattleTeamScore {
  std::uint64_t team_index = 0;
  std::int64_t total_score = 0;
};

// Times are ms since the epoch.
struct BattleState {
  bool in_battle = false;
  std::optional<std::string> host_username;
  std::optional<std::string> host_user_id;
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;
  std::int64_t duration_ms = 0;
  std::int64_t remaining_ms = 0;
  std::int64_t self_score = 0;
  std::int64_t opponent_score = 0;
  std::vector<BattleTeamScore> teams;
  std::optional<std::string> result;  // "win", "loss" or "draw"
  std::int64_t ended_at = 0;
  bool active = false;
  bool ended = false;
  std::vector<BattleUser> host_team;
  std::vector<BattleUser> opponent_team;
  std::string host_nickname;
  std::string host_avatar;
  std::string opponent_nickname;
  std::string opponent_avatar;
  std::int64_t wins = 0;
  std::int64_t losses = 0;
  std::string match_key;  // the opposing line-up
  std::int64_t updated_at = 0;
};

struct BattleMatchRecord {
  std::string match_key;
  std::int64_t wins = 0;
  std::int64_t losses = 0;
};

// Keyed by the streamer's user name as the events carry it.
struct BattleScoreEngine {
  std::map<std::string, BattleState, std::less<>> battles;
  std::map<std::string, std::int64_t, std::less<>> hold_until;  // finish a still-running battle after this
  std::map<std::string, BattleMatchRecord, std::less<>> match_records;
};

struct BattleOutputItem {
  std::string host;
  BattleState state;
};
// Zero or one item.
using BattleOutput = std::optional<BattleOutputItem>;

inline constexpr std::int64_t kBattleDefaultLengthMs = 60'000;
inline constexpr std::int64_t kBattleHoldGraceMs = 5'000;

// `v` null means absent; zero, NaN and unreadable texts give 0.
std::int64_t battle_to_i64(const Json* v);
std::string string_or_fallback(std::string_view text, std::optional<std::string_view> fallback);
std::string battle_user_id(const Json& user);
BattleUser battle_user_fields(const Json& user);
// (start, end, total) in ms.
std::tuple<std::int64_t, std::int64_t, std::int64_t> battle_timing(const Json* settings);
OrderedMap<BattleUser> parse_battle_armies(const Json& data);

BattleOutput battle_on_link_mic_battle(BattleScoreEngine& engine, const Json& data, std::uint64_t now);
BattleOutput battle_on_link_mic_armies(BattleScoreEngine& engine, const Json& data, std::uint64_t now);
BattleOutput battle_on_punish_finish(BattleScoreEngine& engine, const Json& data, std::uint64_t now);
BattleOutput record_battle_result(BattleScoreEngine& engine, std::string_view host, std::uint64_t now);
void update_battle_match_key(BattleScoreEngine& engine, std::string_view host, BattleState& state);
void hold_battle_until(BattleScoreEngine& engine, std::string_view host, std::int64_t t, std::uint64_t now);
BattleOutput battle_state_output(BattleScoreEngine& engine, std::string_view host, std::uint64_t now);

Json battle_state_json(const BattleState& state);
// The battle update every overlay page receives.
GameEmit battle_update_emit(const BattleOutputItem& item);

}  // namespace cv
