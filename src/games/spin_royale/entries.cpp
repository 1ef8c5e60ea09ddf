/*
 * Turns one wheel document into the JSON view of its entries, and picks out of a settings object
 * the parts shown beside it. The view builder reads the slices straight from the document, while
 * helpers gather the queue, the viewers still collecting coins and the coins paid for real.
 * Nothing here keeps state or changes the document; a list of the wrong type reads as empty, so
 * the view has the same keys for a half-filled document.
 */
#include "games/spin_royale/entries.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

#include "common/json_writer.h"
#include "common/lenient_json.h"
#include "games/spin_royale/coerce.h"

namespace cv {
namespace {

constexpr std::string_view kManualPrefix = "manual_";

// JSON has no infinity or NaN, and a sum of large finite amounts can still overflow, so such a
// total becomes 0.
double finite_or_zero(double x) { return std::isfinite(x) ? x : 0; }

// What the page paid with real coins: gross spending less the part added by hand.
double paid_coins(const Json& doc) {
  const Json* gross = lenient::member(doc, "grossSpent");
  if (!gross || !gross->is_object()) return 0;
  const Json* manual = lenient::member(doc, "manualSpent");
  const bool has_manual = manual && manual->is_object();
  double sum = 0;
  for (auto it = gross->begin(); it != gross->end(); ++it) {
    const double g = sr_coin_value(&it.value());
    double m = 0;
    // When manualSpent is an object it alone decides the manual part, even for "manual_" keys; the
    // prefix counts only without it.
    if (has_manual) m = sr_coin_value(lenient::member(manual, it.key()));
    else if (std::string_view(it.key()).starts_with(kManualPrefix)) m = g;
    // Clamped per key, so a manual part above one viewer's gross can't eat into another's: gross
    // 10 and 5 with manual 4 and 8 gives 6 + 0 = 6.
    sum += std::max(g - m, 0.0);
  }
  // Rounded down once, after summing: 1.5 + 1.5 counts as 3, not 2.
  return finite_or_zero(std::floor(sum));
}

Json queue_players(const Json& doc) {
  Json out = Json::array();
  const Json* queue = lenient::member(doc, "pendingQueue");
  if (!queue || !queue->is_array()) return out;
  for (const Json& item : *queue) {
    const Json* pic = lenient::member(item, "pic");
    out.push_back(
        json_object(json_member("userId", sr_json_text(lenient::first_non_null(item, {"uniqueId", "userId"}))),
                    json_member("name", sr_json_text(lenient::first_non_null(item, {"userName", "name", "uniqueId"}))),
                    json_member("coins", sr_coin_value(lenient::member(item, "coins"))),
                    json_member("pic", pic ? *pic : Json(nullptr))));
  }
  return out;
}

Json accumulating_players(const Json& doc, const Json& players) {
  Json out = Json::array();
  const Json* acc = lenient::member(doc, "coinAccumulator");
  if (!acc || !acc->is_object()) return out;
  std::set<std::string, std::less<>> on_wheel;
  // Uses the userId, or the name when that is missing, to match the accumulator's keys and keep a
  // viewer on the wheel from being listed twice.
  for (const Json& p : players) on_wheel.insert(sr_json_text(lenient::first_non_null(p, {"userId", "name"})));
  const Json* meta = lenient::member(doc, "coinAccumulatorMeta");
  std::vector<std::pair<double, Json>> rows;
  for (auto it = acc->begin(); it != acc->end(); ++it) {
    const double coins = sr_coin_value(&it.value());
    // Written as a negated test so that NaN is skipped along with zero and negative amounts.
    if (!(coins > 0) || on_wheel.contains(it.key())) continue;
    const Json* user_meta = lenient::member(meta, it.key());
    auto pic = lenient::nonempty_text(lenient::member(user_meta, "pic"));
    rows.emplace_back(
        coins,
        json_object(json_member("userId", it.key()),
                    json_member("name", lenient::nonempty_text(lenient::member(user_meta, "name")).value_or(it.key())),
                    json_member("coins", coins),
                    json_member("pic", pic ? Json(*pic) : Json(nullptr))));
  }
  // Largest amount first; equal amounts keep the accumulator's key order, so ties don't swap
  // places between calls.
  std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  for (auto& [coins, row] : rows) out.push_back(std::move(row));
  return out;
}

}  // namespace

Json build_spin_entries(const Json& doc, std::string_view token, std::uint64_t now) {
  const Json* listed = lenient::member(doc, "players");
  // Static because the reference below must outlive this statement; it lets a missing list share
  // the code path without copying a present one.
  static const Json kNoPlayers = Json::array();
  const Json& players = listed && listed->is_array() ? *listed : kNoPlayers;
  double total = 0;
  for (const Json& p : players) total += sr_coin_value(lenient::member(p, "coins"));
  Json queue = queue_players(doc);
  // Read before the queue is moved from: the arguments below are evaluated in no fixed order.
  const std::size_t queue_count = queue.size();
  const Json* game_state = lenient::member(doc, "gameState");

  return json_object(json_member("presetDbId", token),
                     json_member("presetToken", token),
                     json_member("players", players),
                     json_member("totalPlayers", players.size()),
                     json_member("playerCount", players.size()),
                     json_member("totalCoins", finite_or_zero(total)),
                     json_member("paidCoins", paid_coins(doc)),
                     json_member("queuePlayers", std::move(queue)),
                     json_member("queueCount", queue_count),
                     json_member("accumulatingPlayers", accumulating_players(doc, players)),
                     json_member("gameState", game_state ? *game_state : Json(nullptr)),
                     json_member("timestamp", now));
}

std::optional<Json> sr_entries_settings_subset(const Json& settings) {
  if (!settings.is_object()) return std::nullopt;
  Json subset = Json::object();
  for (auto it = settings.begin(); it != settings.end(); ++it) {
    std::string_view key = it.key();
    // The length test must come first, as it guards key[7]: "entriesFont" passes, "entries" and
    // "entriesfont" do not.
    if (key.size() > 7 && key.starts_with("entries") && key[7] >= 'A' && key[7] <= 'Z') subset[it.key()] = it.value();
  }
  return subset;
}

std::optional<Json> sr_board_style(const Json& settings) {
  const Json* style = lenient::member(settings, "boardStyle");
  if (!style) return std::nullopt;
  // An explicit null gives an empty string, which keeps it distinct from an absent style.
  if (style->is_null()) return Json("");
  if (style->is_string()) return Json(sr_json_text_field(style->get_ref<const std::string&>()));
  return Json(json::dump(*style));
}

std::string srentries_room(std::string_view token) { return "srentries:" + std::string(token); }

}  // namespace cv
