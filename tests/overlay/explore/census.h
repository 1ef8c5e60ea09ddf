// The census of the game strand's waits: in census mode (CV_EXPLORE_CENSUS
// names a file) each explored scenario runs only undisturbed and appends the
// lines of game code where its points wait, which the census test then sets
// against every call of the seam it finds in the sources.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "overlay/game_host/wait_site.h"

namespace cv::overlay::game::explore {

// The repo the program was built from (its src/ is what the census scans).
std::string census_source_dir();

// The file the census mode appends to, when the census runs this program.
std::optional<std::string> census_file();

// "<file relative to the repo's src/>:<line>"; nothing for a wait outside
// src/ (a test's own).
std::optional<std::string> census_site(const WaitSite& where);

// Appends one line per site of `sites` under src/: "<scenario>\t<site>".
void census_record(const std::string& path, const std::string& scenario, const std::vector<WaitSite>& sites);

}  // namespace cv::overlay::game::explore
