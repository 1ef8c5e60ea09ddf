// What a Spin Royale operation hands back: output items the overlay server
// turns into emits once the operation has changed the state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/json.h"
#include "games/snapshots.h"

namespace cv::spin_royale {

struct StartFresh {
  std::string token;
  Json settings;
};
struct StartKeepRoster {
  std::string token;
  Json settings;
};
struct StartAnotherRound {
  std::string token;
  Json settings;
};
struct Paused {
  std::string token;
};
struct Resumed {
  std::string token;
};
struct ServerSpin {
  double rotation = 0;  // degrees
  std::uint64_t timestamp = 0;
  std::optional<Pick> picks;
  std::string token;
  std::uint64_t pick_stamp = 0;  // the guard's spin stamp when the picks were decided (sr_pick_stamp)
};
struct Command {
  Json args = Json::object();
  std::string token;
  std::string name;
};
struct RosterCleared {
  std::string token;
};
struct WinnerNotice {
  std::uint64_t timestamp = 0;
  std::string token;
  std::string server_id;
  std::optional<std::string> username;
  std::optional<std::string> display_name;
  std::string avatar;
  std::optional<std::string> message;
};
// Handled by the output runner itself (a match-end notice to the cloud).
struct NotifyMatchEnd {
  bool send = false;
  Json payload;
};

}  // namespace cv::spin_royale

namespace cv {

using SpinRoyaleOutput =
    std::variant<spin_royale::StartFresh, spin_royale::StartKeepRoster, spin_royale::StartAnotherRound,
                 spin_royale::Paused, spin_royale::Resumed, spin_royale::ServerSpin, spin_royale::Command,
                 spin_royale::RosterCleared, spin_royale::WinnerNotice, spin_royale::NotifyMatchEnd>;
using SpinRoyaleOutputs = std::vector<SpinRoyaleOutput>;

}  // namespace cv
