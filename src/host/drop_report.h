// The `log` line that tells the host how many messages a bounded queue let
// go, the oldest first, and of which kinds: "dropped the oldest 3 message(s)
// for the host (event: 2, log: 1): too much waited while it was not reading".
// It is a tally, which no queue drops in turn.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "host/sidecar_message.h"

namespace cv {

// `kinds`: each with a `kind` name and a `count`, in the order to tell.
template <typename Kinds>
SidecarMessage drop_report(std::uint64_t dropped, const Kinds& kinds, std::string_view whom, std::string_view why) {
  std::string text = "dropped the oldest " + std::to_string(dropped) + " message(s) for ";
  text.append(whom);
  bool first = true;
  for (const auto& k : kinds) {
    text += first ? " (" : ", ";
    text.append(k.kind).append(": ").append(std::to_string(k.count));
    first = false;
  }
  if (!first) text += ")";
  text.append(": ").append(why);
  return report::Log{"warn", std::move(text), true};
}

}  // namespace cv
