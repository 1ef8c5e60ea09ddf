/*
 * Refreshes a file's kept rows from its list of touched presets, and rebuilds them from every
 * preset when that cannot be relied on.
 */
#include "games/spin_royale/kept_update.h"

namespace cv {

void sr_update_kept(SpinRoyaleState& state, SrKeptFile SrKeptFiles::*file, bool SrSaveMarks::*listed,
                    SrEntriesOf entries_of) {
  SrKeptFile& kept = state.kept.*file;
  if (!kept.rewrite_all) {
    for (const std::string& token : kept.touched) {
      auto it = state.presets.find(token);
      if (it == state.presets.end()) {
        kept.entries.erase(token);
        continue;
      }
      bool& mark = it->second.save_marks.*listed;
      if (!mark) continue;  // listed twice (dropped and made again): written already
      mark = false;
      kept.entries.put(token, entries_of(token, it->second));
    }
    kept.touched.clear();
    // Catches a preset that was added without being listed: three rows against four presets fall
    // through to the rebuild below.
    if (kept.entries.size() == state.presets.size()) return;
  }
  kept.entries.clear();
  for (auto& [token, preset] : state.presets) {
    preset.save_marks.*listed = false;
    kept.entries.put(token, entries_of(token, preset));
  }
  kept.touched.clear();
  kept.rewrite_all = false;
}

}  // namespace cv
