// The structured log on standard error.
#pragma once

namespace cv {

// Colour unless NO_COLOR holds a non-empty value; level from CORVANTIS_LOG
// (comma-separated directives such as "debug" or "relay=trace"), "info"
// when it is absent or does not parse.
void install_logger();

}  // namespace cv
