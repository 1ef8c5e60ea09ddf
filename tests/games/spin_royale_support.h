// Fixtures shared by the Spin Royale tests: page documents in each phase, a
// fixed random source, and output items spelled as text.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "common/json_reader.h"
#include "common/json_writer.h"
#include "games/spin_royale/spin_royale.h"
#include "sr_preset_access.h"

namespace cv::sr_test {

inline constexpr std::uint64_t kNow = 1'700'000'000'000;

inline Json J(const char* text) { return *json::parse(text); }

inline SrRandom fixed_random(std::uint64_t n = 0) {
  return [n] { return n; };
}

// Page documents by phase; every one has a player unless it says otherwise.
inline const char* kRunningSync = R"({"players":[{"id":"s1","userId":"u1","coins":5}],"gameState":{"isRunning":true}})";
inline const char* kPausedSync =
    R"({"players":[{"id":"s1","userId":"u1","coins":5}],"gameState":{"isRunning":true,"isPaused":true}})";
inline const char* kCompleteSync = R"({"players":[{"id":"s1","userId":"u1","coins":5}],"gameState":{"roundComplete":true}})";
inline const char* kIdleSync =
    R"({"players":[{"id":"s1","userId":"u1","coins":5},{"id":"s2","userId":"u2","coins":7}],"gameState":{}})";
inline const char* kIdleEmptySync = R"({"players":[],"gameState":{"hasSpun":true}})";

// Kind name of an output item, as the tests compare lists of them.
inline std::string kind_of(const SpinRoyaleOutput& item) {
  static const char* const kNames[] = {"StartFresh", "StartKeepRoster", "StartAnotherRound", "Paused",
                                       "Resumed",    "ServerSpin",      "Command",           "RosterCleared",
                                       "WinnerNotice", "NotifyMatchEnd"};
  std::string name = kNames[item.index()];
  if (const auto* c = std::get_if<spin_royale::Command>(&item)) name += ":" + c->name;
  return name;
}

inline std::vector<std::string> kinds(const SpinRoyaleOutputs& items) {
  std::vector<std::string> out;
  for (const auto& item : items) out.push_back(kind_of(item));
  return out;
}

// Every emit as "token|event|payload" ("<host>" for the host side).
inline std::vector<std::string> emit_lines(const SpinRoyaleOutputs& items) {
  std::vector<std::string> lines;
  for (const GameEmit& e : spin_royale_output_emits(items)) {
    lines.push_back(e.preset_token.value_or("<host>") + "|" + e.event + "|" + json::dump(e.payload));
  }
  return lines;
}

// What no engine function sets or reads, kept in one place so the tests
// follow a change of the state's layout in one edit.
inline void leave_alone(SpinRoyaleState& state, const std::string& token) {
  slot(state, token, &SrPreset::excluded) = true;
}
inline std::size_t logged_picks(const SpinRoyaleState& state, const std::string& token) {
  return has(state, token, &SrPreset::pick_log) ? get(state, token, &SrPreset::pick_log).size() : 0;
}

inline std::vector<std::string> history_reasons(const SpinRoyaleState& state, const std::string& token) {
  std::vector<std::string> reasons;
  if (has(state, token, &SrPreset::history)) {
    for (const auto& entry : get(state, token, &SrPreset::history)) reasons.push_back(entry.reason);
  }
  return reasons;
}

}  // namespace cv::sr_test
