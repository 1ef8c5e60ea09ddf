// The wheel page's documents as its script reads them: the paths into a
// document, and the rules its texts follow. The values themselves are read by
// the rules of common/lenient_js.h. Nothing here fails, whatever shape the
// JSON has.
#pragma once

#include <string>
#include <string_view>

#include "common/json.h"
#include "common/lenient_js.h"  // the number and text readings of page values
#include "common/lenient_json.h"
#include "games/game_json.h"     // the payloads built from them

namespace cv {

// The member's truth as the page's script sees it (lenient::Truth::Script).
bool sr_json_truthy_field(const Json* object, std::string_view key);
// The same of doc["gameState"][name].
bool sr_game_state_flag(const Json* doc, std::string_view name);

// doc["user"][key].
const Json* sr_user_field(const Json* doc, std::string_view key);

// A JSON integer when x is whole and |x| < 2^53, else a float; null when not finite.
Json json_number_from_f64(double x);

// 2 to 24 characters, each a digit, a lower-case ASCII letter, '.' or '_'.
bool is_short_slug(std::string_view text);
// The text without zero-width, bidi-control, filler and other invisible code points.
std::string strip_invisible_chars(std::string_view text);

}  // namespace cv
