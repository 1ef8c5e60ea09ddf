// Where game code waits: every awaitable call of the game strand's seam
// (PageIo, GameTimers and their thin wrappers) takes the line that calls it,
// so a test that steps the strand can tell which wait a run reached. The
// service passes it along and ignores it.
#pragma once

#include <source_location>

namespace cv::overlay::game {

// Taken as a trailing `WaitSite where = WaitSite::current()`: the default is
// read at the caller, on the line of the called function's name. A wrapper
// whose callers are the real waits passes its own `where` on.
using WaitSite = std::source_location;

}  // namespace cv::overlay::game
