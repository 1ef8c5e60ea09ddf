// Brings one store file's kept entries up to the presets before a save.
#pragma once

#include <string_view>

#include "games/kept_entries.h"
#include "games/spin_royale/state.h"

namespace cv {

// A preset's entries in the file, as written from scratch.
using SrEntriesOf = KeptEntries::Entries (*)(std::string_view token, const SrPreset& preset);

// Writes again the entries of the presets on the file's list and takes away
// those of the presets gone; the whole file when nothing is kept yet, or
// when the count of rows kept and of presets differ (a preset came or went
// past the lookups). Clears the list.
void sr_update_kept(SpinRoyaleState& state, SrKeptFile SrKeptFiles::*file, bool SrSaveMarks::*listed,
                    SrEntriesOf entries_of);

}  // namespace cv
