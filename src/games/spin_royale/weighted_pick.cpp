/*
 * Draws one slice by walking the weights until a random target falls inside one, then, for
 * multi-elimination, draws further slices from those left. The settings choose a weighting for the
 * whole wheel, each slice's coins become a weight under it, and unusable totals are repaired
 * before the walk. The random source is read once for the landed slice and once more for each
 * extra, in that order, so a fixed source gives a repeatable pick.
 */
#include "games/spin_royale/weighted_pick.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "common/lenient_json.h"
#include "games/game_json.h"
#include "games/spin_royale/sync_doc.h"

namespace cv {
namespace {

// The largest draw: a draw of 1 would run past the last slice.
constexpr double kMaxDraw = 0.999999999;

// The lower bound needs no draw of its own; the upper one keeps the product with the total below
// that total.
double clamped_draw(const SrRandom& random) { return std::clamp(random_unit_f64(random), 0.0, kMaxDraw); }

enum class Weighting { Uniform, ByAmount, Inverse };

// Square and multiple modes override the proportional setting. A total that is zero, negative or
// NaN fails the comparison and also gives equal weights.
Weighting weighting_of(const Json& settings, const std::vector<WheelSlice>& slices) {
  if (lenient::flag(settings, "isSquareMode") || lenient::flag(settings, "isMultipleMode")) return Weighting::Uniform;
  double total = 0;
  for (const WheelSlice& s : slices) total += s.coins;
  if (total > 0 && lenient::flag(settings, "isProportional")) {
    // In an elimination round the landed slice is the one cut, so more coins mean a smaller chance
    // of landing.
    return lenient::flag(settings, "inverseMode") || lenient::flag(settings, "isEliminationMode")
               ? Weighting::Inverse
               : Weighting::ByAmount;
  }
  return Weighting::Uniform;
}

// Inverse turns 4 coins into 0.25, and anything below 1 into 1, which avoids dividing by zero.
// Negative, NaN or infinite results become 0, so one bad amount cannot spoil the sum.
double weight_of(Weighting kind, double coins) {
  double w = 1;
  if (kind == Weighting::ByAmount) w = coins;
  if (kind == Weighting::Inverse) w = 1 / (std::isnan(coins) ? 1 : std::max(coins, 1.0));
  return std::isfinite(w) && w > 0 ? w : 0;
}

}  // namespace

double random_unit_f64(const SrRandom& random) { return static_cast<double>(random() >> 11) * 0x1p-53; }

std::uint64_t setting_positive_count(const Json& settings, std::string_view key) {
  const Json* v = lenient::member(settings, key);
  std::uint64_t n = 1;
  if (v && v->is_string()) {
    const std::string& text = v->get_ref<const std::string&>();
    std::uint64_t parsed = 0;
    // "12abc" gives 12, while "-3" and " 5" give 1 because parsing stops at the first character.
    // "0" parses, and the last line raises it to 1.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    // from_chars takes no sign, so only a leading run of digits parses.
    if (ec == std::errc() && end != text.data()) n = parsed;
  } else if (v && v->is_number()) {
    // Negatives are raised to 0 before the cast, which would otherwise turn them into huge counts.
    n = static_cast<std::uint64_t>(std::max<std::int64_t>(lenient::i64_or(settings, key, lenient::Int::Setting, 1), 0));
  }
  return std::max<std::uint64_t>(n, 1);
}

std::optional<Pick> sr_weighted_pick(const Json& sync, const Json& settings, std::uint64_t issued_ms,
                                     const SrRandom& random) {
  return sr_weighted_pick(sr_wheel_slices(sync), settings, issued_ms, random);
}

std::optional<Pick> sr_weighted_pick(const std::vector<WheelSlice>& slices, const Json& settings,
                                     std::uint64_t issued_ms, const SrRandom& random) {
  if (slices.empty()) return std::nullopt;
  const bool elimination = lenient::flag(settings, "isEliminationMode");
  if (elimination) {
    const std::string& first = slices.front().user_id;
    const bool one_user =
        std::all_of(slices.begin(), slices.end(), [&](const WheelSlice& s) { return s.user_id == first; });
    if (one_user) return std::nullopt;
  }

  const Weighting kind = weighting_of(settings, slices);
  std::vector<double> weights;
  weights.reserve(slices.size());
  double total = 0;
  for (const WheelSlice& s : slices) total += weights.emplace_back(weight_of(kind, s.coins));
  if (std::isinf(total)) {
    // Weights near the double range add up past it, and a target of infinity
    // would land on the last slice whatever the draw: scale them down first.
    const double largest = *std::max_element(weights.begin(), weights.end());
    total = 0;
    for (double& w : weights) total += (w /= largest);
  }
  // Reached when no weight is usable, as when every slice under inverse weighting has infinite
  // coins; all slices then get an equal chance.
  if (!(total > 0)) {
    std::fill(weights.begin(), weights.end(), 1.0);
    total = static_cast<double>(weights.size());
  }

  // With weights 1, 3, 6 and a draw of 0.35 the target is 3.5: the first slice leaves 2.5, which
  // is below 3, so the second is drawn. If rounding lets the target outlast the walk, the last
  // slice stands.
  double target = total * clamped_draw(random);
  std::size_t drawn = slices.size() - 1;
  for (std::size_t i = 0; i < slices.size(); ++i) {
    if (target < weights[i]) {
      drawn = i;
      break;
    }
    target -= weights[i];
  }

  Pick pick;
  pick.landed_user = slices[drawn].user_id;
  pick.landed_slot = slices[drawn].id;
  pick.issued_ms = issued_ms;
  pick.elimination = elimination;

  if (elimination && lenient::flag(settings, "multiEliminationEnabled")) {
    const std::uint64_t count = setting_positive_count(settings, "multiEliminationCount");
    const std::uint64_t threshold = setting_positive_count(settings, "multiEliminationThreshold");
    const std::uint64_t n = slices.size();
    if (n > threshold) {
      // The threshold is how many slices must remain: 10 slices, count 8 and threshold 4 give k =
      // 6. The landed slice is one of them, so 5 extras follow.
      const std::uint64_t k = std::min(count, n - threshold);
      if (k >= 2) {
        std::vector<const WheelSlice*> candidates;
        candidates.reserve(slices.size() - 1);
        for (std::size_t i = 0; i < slices.size(); ++i) {
          if (i != drawn) candidates.push_back(&slices[i]);
        }
        const std::uint64_t cuts = std::min({k - 1, n - 2, static_cast<std::uint64_t>(candidates.size())});
        // Extras are drawn with equal chances whatever their coins, and each leaves the candidates
        // so that it cannot be drawn twice.
        for (std::uint64_t c = 0; c < cuts; ++c) {
          const double size = static_cast<double>(candidates.size());
          const std::size_t j = std::min(static_cast<std::size_t>(clamped_draw(random) * size), candidates.size() - 1);
          pick.extras.emplace_back(candidates[j]->user_id, candidates[j]->id);
          candidates.erase(candidates.begin() + static_cast<std::ptrdiff_t>(j));
        }
      }
    }
  }
  return pick;
}

}  // namespace cv
