// The presets whose match clock the tick may count, kept between ticks so
// an idle tick does no work per preset: the presets with an active match as
// of the tick's last look, and the presets touched since, which it looks at
// again (every change to a preset touches it first).
#pragma once

#include <functional>
#include <set>
#include <string>
#include <vector>

namespace cv {

struct SrClockIndex {
  std::set<std::string, std::less<>> active;  // tokens, in the presets' order
  // Touched since the tick last looked (a preset listed once while its mark
  // is set), or dropped since.
  std::vector<std::string> touched;
  // The list outgrew its bound (no tick for a while, presets made and
  // dropped again and again): the tick looks at every preset.
  bool look_at_all = false;
};

}  // namespace cv
