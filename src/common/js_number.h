// Numbers written the way a browser script writes them, for texts that must
// match what the pages and the studio's own scripts produce.
#pragma once

#include <string>

namespace cv {

// Number.prototype.toString() in base 10.
std::string js_number_to_string(double x);

}  // namespace cv
