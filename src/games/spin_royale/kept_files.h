// What the two Spin Royale store files were last written from, kept between
// saves with the presets touched since, so a save writes again only those
// presets' entries and finds them without walking every preset.
#pragma once

#include <string>
#include <vector>

#include "games/kept_entries.h"

namespace cv {

struct SrKeptFile {
  KeptEntries entries;  // a row per preset, as of the last save
  // Presets touched since (a preset listed once while its mark is set) and
  // presets dropped since, by token.
  std::vector<std::string> touched;
  // The file is written again from every preset: nothing is kept yet, or
  // the list grew past the presets there are (nothing saves for a while).
  bool rewrite_all = true;
};

struct SrKeptFiles {
  SrKeptFile snapshot;  // matches, player syncs, previous syncs, guard
  SrKeptFile history;
};

}  // namespace cv
