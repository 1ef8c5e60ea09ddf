// The `log` line that tells the host how many messages a bounded queue let
// go, the oldest first, and of which kinds: "dropped the oldest 3 message(s)
// for the host (event: 2, log: 1): too much waited while it was not reading",
// or, when the host went on reading meanwhile, "...: the host reads slower
// than events come". It is a tally, which no queue drops in turn.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "host/sidecar_message.h"

namespace cv {

// Why the messages went, as a drop report says it.
inline constexpr std::string_view kHostNotReading = "too much waited while it was not reading";
inline constexpr std::string_view kHostReadsSlower = "the host reads slower than events come";

// Whether the host took anything while a queue meant for it went on
// dropping: told, each time output goes through to the host, how many the
// queue has dropped since its last report. Drops that all came while one
// write waited are the host not reading; drops that went on across output
// the host took are a host that reads, only slower than events come.
class HostReadWitness {
 public:
  void took(std::uint64_t dropped) {
    if (seen_ != 0 && dropped > seen_) read_while_dropping_ = true;
    seen_ = dropped;
  }
  // Whether the host read while the drops so far went on; starts afresh,
  // as the queue's count does once reported.
  bool take_read_while_dropping() {
    seen_ = 0;
    return std::exchange(read_while_dropping_, false);
  }

 private:
  std::uint64_t seen_ = 0;
  bool read_while_dropping_ = false;
};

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
