// Throne King: viewers claim the throne with gifts and whoever holds it when
// the clock runs out wins. The overlay page does the claim arithmetic; this
// engine keeps one record per preset and turns controls into page commands.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "common/json.h"
#include "games/game_emit.h"

namespace cv {

enum class ThroneKingPhase : std::uint8_t { Idle = 0, Waiting = 1, Active = 2, SnipeDelay = 3, Ending = 4, Ended = 5 };

std::string_view throne_king_phase_name(ThroneKingPhase phase);

struct ThroneKingState {
  std::optional<std::uint64_t> end_at;  // the tick finishes the match once this is reached
  Json settings = Json::object();
  Json king;  // null while nobody holds the throne
  std::int64_t time_left = 0;  // seconds
  bool match_active = false;
  bool paused = false;
  bool snipe_delay_used = false;
  bool has_received_first_claim = false;
  ThroneKingPhase phase = ThroneKingPhase::Idle;
};

// Preset token -> record.
using ThroneKingMatches = std::map<std::string, ThroneKingState, std::less<>>;

namespace throne_king {
struct Start {
  std::string token;
  Json settings;
};
struct State {
  std::string token;
  Json king;
  std::optional<Json> result;
  std::int64_t time_left = 0;
  std::uint64_t server_time = 0;
  bool paused = false;
  ThroneKingPhase phase = ThroneKingPhase::Idle;
};
struct Paused {
  std::string token;
};
struct Resumed {
  std::string token;
};
struct Ended {
  std::string token;
  Json winner;
  std::uint64_t time = 0;
};
struct Command {
  std::string token;
  std::string name;
  Json args = Json::object();
};
}  // namespace throne_king

using ThroneKingOutput = std::variant<throne_king::Start, throne_king::State, throne_king::Paused,
                                      throne_king::Resumed, throne_king::Ended, throne_king::Command>;
using ThroneKingOutputs = std::vector<ThroneKingOutput>;

ThroneKingOutputs pause_throne_king(ThroneKingMatches& matches, std::string_view token);
ThroneKingOutputs resume_throne_king(ThroneKingMatches& matches, std::string_view token);
ThroneKingOutputs throne_king_state_output(const ThroneKingMatches& matches, std::string_view token,
                                           std::uint64_t now, std::optional<Json> result = std::nullopt);
void merge_throne_king_settings(ThroneKingMatches& matches, std::string_view token, const Json& settings);
// A copy of the settings and whether the match is active; nothing without a record.
std::optional<std::pair<Json, bool>> throne_king_settings_snapshot(const ThroneKingMatches& matches,
                                                                   std::string_view token);
// Ends the match (clock expiry, instant win) unless it has already ended.
ThroneKingOutputs finish_throne_king_match(ThroneKingMatches& matches, std::string_view token, std::uint64_t now);
// The host's "endMatch": finishes an active match and tells the page to stop.
ThroneKingOutputs end_throne_king_match(ThroneKingMatches& matches, std::string_view token, std::uint64_t now);
// "addTime" / "removeTime" by the sign of `seconds`.
ThroneKingOutput throne_king_timer_adjust_output(std::string_view token, std::int64_t seconds);

// The king object of a claim; `coin_keys` in priority order.
Json king_from_claim(const Json& claim, std::pair<std::string_view, std::string_view> coin_keys);

// One row per active match, for the state query.
std::vector<Json> throne_king_state_json(const ThroneKingMatches& matches);

// What the output runner dispatches for each item.
GameEmits throne_king_output_emits(const ThroneKingOutput& item);
GameEmits throne_king_output_emits(const ThroneKingOutputs& items);

}  // namespace cv
