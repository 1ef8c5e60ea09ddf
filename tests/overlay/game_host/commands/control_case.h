// One case of a game control table, run on a host without sockets: the
// command to preset "p1" with the state set up before it, the emits to the
// preset's pages and the host events it causes, and a check of the state
// after. `State` is the part of the host's state the set-up and the check
// are given.
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "../host_sent.h"

namespace cv::overlay::game::test {

template <typename State>
struct GameControlCase {
  std::string name;
  std::string engine;
  std::string method;
  Json args;
  std::function<void(State&)> setup;
  std::vector<PageEmit> pages;
  std::vector<HostEvent> host;
  std::function<void(State&)> check;
};

template <typename State>
void PrintTo(const GameControlCase<State>& c, std::ostream* os) {
  *os << c.name;
}

// An emit to the pages of preset `token`.
inline PageEmit to(std::string token, std::string event, Json payload) {
  return PageEmit{"room:preset:" + token, std::move(event), std::move(payload)};
}
inline PageEmit control(std::string token, Json payload) {
  return to(std::move(token), "overlay:control", std::move(payload));
}

}  // namespace cv::overlay::game::test
