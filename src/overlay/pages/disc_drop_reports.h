// What the Disc Drop page's win report does to the match, apart from the
// socket work, so the item the runner gets can be checked on its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "games/disc_drop.h"

namespace cv::overlay::pages {

// Ends an active match at once with `winner` as its only survivor and saves
// the record; the match-end item for the preset's pages, or nothing when the
// preset has no active match.
DiscDropOutputs finish_disc_drop_by_instant_win(DiscDropState& dd, std::string_view token,
                                                const std::optional<std::string>& winner, std::uint64_t now);

}  // namespace cv::overlay::pages
