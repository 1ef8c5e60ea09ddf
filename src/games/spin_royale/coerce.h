// Values of page documents and settings read the way the wheel page's script
// reads them: numeric texts parse, empty arrays are truthy, missing values
// fall back. Nothing here fails, whatever shape the JSON has.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/lenient_json.h"
#include "games/game_json.h"  // sr_json_f64, sr_json_text

namespace cv {

// sr_json_f64 with NaN as 0.
double sr_json_f64_or_zero(const Json* v);
// A number's value when finite, else 0; texts are not parsed.
double json_f64_finite_or_zero(const Json* v);
// Coins as the engine counts them: sr_json_f64_or_zero, and 0 for an infinity,
// so that a "1e400" on a page never turns a sum into infinity.
double sr_coin_value(const Json* v);
// An amount of the settings ("minBid", "instantWin"): sr_json_f64 with NaN as
// 0 and an infinity held at the largest finite value, so that the thresholds
// the guard keeps survive a save.
double sr_settings_amount(const Json* v);

// Whole numbers from page data: truncated toward zero and saturated; a
// non-finite value counts as 0, so a "1e400" on a page is no huge count.
std::int64_t sr_page_i64(double x);
std::uint64_t sr_page_u64(double x);  // negatives 0

// The member's truth as the page's script sees it (lenient::Truth::Script).
bool sr_json_truthy_field(const Json* object, std::string_view key);
// The same of doc["gameState"][name].
bool sr_game_state_flag(const Json* doc, std::string_view name);

// The text without leading and trailing white space.
std::string sr_json_text_field(std::string_view text);
// The first value that is present and not null.
const Json* first_non_null(std::initializer_list<const Json*> values);
// The sr_json_text of the first value whose text is not blank; empty when none.
std::string json_first_text(std::initializer_list<const Json*> values);
std::optional<std::string> json_nonempty_text(const Json* v);
// doc["user"][key].
const Json* sr_user_field(const Json* doc, std::string_view key);

// A JSON integer when x is whole and |x| < 2^53, else a float; null when not finite.
Json json_number_from_f64(double x);

// 2 to 24 characters, each a digit, a lower-case ASCII letter, '.' or '_'.
bool is_short_slug(std::string_view text);
// The text without zero-width, bidi-control, filler and other invisible code points.
std::string strip_invisible_chars(std::string_view text);

}  // namespace cv
