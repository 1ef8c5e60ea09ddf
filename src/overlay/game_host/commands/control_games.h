// The host's game controls applied to one game's state: plain functions the
// control handler calls, returning the output items its runner performs
// afterwards.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "games/spin_royale/outputs.h"
#include "overlay/game_host/state.h"

namespace cv::overlay::game {

// What every control reads of its command, derived once.
struct ControlFrame {
  std::string_view method;
  std::string_view token;
  const Json& args;
  Json settings;          // args["settings"] of any type; {} when absent
  std::int64_t seconds;   // args["seconds"] when a JSON integer; else 0
  std::int64_t count;     // args["count"] under the same rule
  std::uint64_t now;
};

ControlFrame control_frame(std::string_view method, std::string_view token, const Json& args, std::uint64_t now);

// "reset" and "resetMatch" name the same control.
bool is_reset_method(std::string_view method);

SpinRoyaleOutputs spin_royale_control(SpinRoyaleState& game, const ControlFrame& frame);
ThroneKingOutputs throne_king_control(ThroneKingGame& game, const ControlFrame& frame);
GuessOutputs guess_control(GuessTheNumber& game, const ControlFrame& frame);
DiscDropOutputs disc_drop_control(DiscDropState& game, const ControlFrame& frame);
CoinMatchOutputs coin_match_control(CoinMatchBundle& bundle, LocalOverlayState& local, const ControlFrame& frame);
// Battle Score knows only "reset".
void battle_score_control(BattleScoreEngine& engine, const ControlFrame& frame);

// The chat vouch keywords of a "setVouchKeywords" command: lower-case a to z,
// 2 to 32 letters, no repeats, "vouch" always among them.
std::vector<std::string> vouch_keywords_from(const Json& args);

}  // namespace cv::overlay::game
