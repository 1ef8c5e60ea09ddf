// Guess the Number: viewers try to hit a hidden number by chat or by their
// gift count. This engine keeps one round per preset, carries the round's
// time limit across pauses and setting changes, and ends rounds.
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
#include "games/page_emits.h"

namespace cv {

struct GuessRound {
  std::optional<std::uint64_t> ends_at;             // the tick ends the round once this is reached
  std::optional<std::uint64_t> pause_remaining_ms;  // the limit left when paused with a running clock
  Json settings = Json::object();                   // "maxDuration", "guessMode", "targetNumber", ...
  Json leader;                                      // closest entry so far, or null
  Json winner;
  Json end_reason;
  std::uint64_t started_at = 0;  // start of the time limit
  std::uint64_t ended_at = 0;
  bool active = false;
  bool paused = false;
};

// A round's winner, remembered for a while so the winner's next gift can be
// shown on the stream.
struct GuessLastWinner {
  std::string unique_id;
  std::string user_id;
  std::string name;
  std::optional<std::string> avatar;
  std::uint64_t expires = 0;
};

struct GuessTheNumber {
  std::map<std::string, GuessRound, std::less<>> rounds;
  std::map<std::string, GuessLastWinner, std::less<>> last_winners;
};

namespace guess {
struct Start {
  std::string token;
  Json settings;
};
struct End {
  std::string token;
  std::string reason;
  Json winner;  // null when nobody won
  Json target;  // the number to show, or null
  std::uint64_t time = 0;
};
struct Command {
  std::string token;
  std::string name;  // "pause" or "resume"
};
using WinnerNotice = WinnerChatLine;
}  // namespace guess

using GuessOutput = std::variant<guess::Start, guess::End, guess::Command, guess::WinnerNotice>;
using GuessOutputs = std::vector<GuessOutput>;

inline constexpr std::uint64_t kGuessWinnerMemoryMs = 30'000;

GuessOutputs pause_guess_round(GuessTheNumber& game, std::string_view token, std::uint64_t now);
GuessOutputs resume_guess_round(GuessTheNumber& game, std::string_view token, std::uint64_t now);
GuessOutputs update_guess_settings(GuessTheNumber& game, std::string_view token, const Json& settings,
                                   std::uint64_t now);
std::optional<std::pair<Json, bool>> guess_settings_snapshot(const GuessTheNumber& game, std::string_view token);
GuessOutputs end_guess_round(GuessTheNumber& game, std::string_view token, std::string_view reason, Json winner,
                             std::uint64_t now);
GuessOutputs end_guess_round_manually(GuessTheNumber& game, std::string_view token, std::uint64_t now);

// A guess entry from a gift report; with `coins_fallback` "coins" stands in
// for a missing "totalCoins".
Json guess_entry_from_gift(const Json& gift, bool coins_fallback);
// `v` null means absent.
double guess_to_number(const Json* v);

GameEmits guess_output_emits(const GuessOutput& item);
GameEmits guess_output_emits(const GuessOutputs& items);

}  // namespace cv
