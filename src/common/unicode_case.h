// Unicode lower-casing for names that arrive from outside (viewer handles,
// gift names, a dashboard's manual players): full case mapping, not per byte,
// and the same whatever the machine's language.
#pragma once

#include <string>
#include <string_view>

namespace cv {

// Full Unicode lower-casing of UTF-8 text. Ill-formed UTF-8 never fails: bad
// bytes are kept as they are. Without ICU on the machine only ASCII letters
// are lowered.
std::string lower_unicode(std::string_view text);

}  // namespace cv
