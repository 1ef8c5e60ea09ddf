/*
 * Builds the entries board of one preset from its Spin Royale report: one row per player, ranked,
 * with totals, a phase and, for an empty board, a reason. The payload function picks the report,
 * folds its player list into rows, then derives everything else from those rows. The settings
 * payload is separate and draws on the preset's cached settings before those of its match. Both
 * only read the state they are given.
 */
#include "overlay/game_host/spin_royale/sr_entries.h"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/lenient_json.h"
#include "games/spin_royale/spin_royale.h"

namespace cv::overlay::game {

namespace {

struct Row {
  std::string key;
  std::optional<std::string> name;
  std::optional<std::string> pic;
  std::optional<std::string> color;
  // How many items of the report's player list were folded into this row.
  std::uint64_t entries = 0;
  double coins = 0;
  double total = 0;

  const std::string& shown() const { return name ? *name : key; }
};

bool truthy(const Json* value) { return lenient::truthy(value, lenient::Truth::Script); }

std::optional<std::string> nonempty_string(const Json* value) {
  if (!value || !value->is_string() || value->get_ref<const std::string&>().empty()) return std::nullopt;
  return value->get<std::string>();
}

// Folds the player list into one row per key, in order of first appearance, then sets totals and
// sorts. A report without a player array gives no rows.
std::vector<Row> build_rows(const Json& report) {
  std::vector<Row> rows;
  const Json* players = lenient::member(report, "players");
  if (!players || !players->is_array()) return rows;
  std::unordered_map<std::string, std::size_t> index;
  for (const Json& player : *players) {
    const Json* user_id = lenient::member(player, "userId");
    const Json* name = lenient::member(player, "name");
    // Without a truthy userId the name is the key, so such players with the same name share one
    // row.
    const Json* id = truthy(user_id) ? user_id : name;
    if (!truthy(id)) continue;
    std::string key = sr_json_text(id);
    if (key.empty()) continue;
    // The map holds positions, not pointers, because `rows` may reallocate as it grows.
    auto [it, fresh] = index.try_emplace(key, rows.size());
    if (fresh) {
      Row row;
      row.key = std::move(key);
      // The first entry decides the colour; name and picture below follow the latest entry that
      // has one.
      row.color = nonempty_string(lenient::member(player, "color"));
      rows.push_back(std::move(row));
    }
    Row& row = rows[it->second];
    ++row.entries;
    if (truthy(name)) {
      if (std::string text = sr_json_text(name); !text.empty()) row.name = std::move(text);
    }
    if (auto pic = nonempty_string(lenient::member(player, "pic"))) row.pic = std::move(pic);
    // The largest value, not the sum: entries with 50 and 80 coins give 80.
    row.coins = std::max(row.coins, json_f64_finite_or_zero(lenient::member(player, "coins")));
  }
  const Json* accumulator = lenient::member(report, "coinAccumulator");
  for (Row& row : rows) {
    const double accumulated = json_f64_finite_or_zero(lenient::member(accumulator, row.key));
    // A positive accumulated amount wins even when it is smaller than the row's coins.
    row.total = accumulated > 0 ? accumulated : row.coins;
  }
  std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
    if (a.entries != b.entries) return a.entries > b.entries;
    if (a.total != b.total) return a.total > b.total;
    if (a.shown() != b.shown()) return a.shown() < b.shown();
    // Keys are unique among the rows, so this last tie-break leaves no two rows equal and the
    // ranks stay stable between calls.
    return a.key < b.key;
  });
  return rows;
}

// The first matching flag wins, so a completed round reads "ended" even while other flags are set.
// The row count matters only once no earlier flag holds: after a spin, two rows give "running" and
// none gives "idle".
std::string_view phase_of(const Json& report, bool no_rows) {
  const Json* game = lenient::member(report, "gameState");
  if (!game || !game->is_object()) return "idle";
  auto flag = [game](std::string_view key) { return truthy(lenient::member(*game, key)); };
  if (flag("roundComplete")) return "ended";
  if (flag("showingWinner")) return "winner";
  if (flag("isSpinning") || flag("_waitingForServerSpin")) return "spinning";
  if (flag("isRunning")) return "running";
  if (flag("hasSpun")) return no_rows ? "idle" : "running";
  return no_rows ? "idle" : "gathering";
}

// Whether another preset with Spin Royale data has an overlay page open.
bool other_board_open(const SpinRoyaleState& sr, std::string_view token, const KeySet& connected) {
  auto open = [&](std::string_view other) { return other != token && connected.contains(other); };
  for (const auto& [t, preset] : sr.presets) {
    if ((preset.tracked || preset.match || preset.player_sync) && open(t)) return true;
  }
  return false;
}

Json row_json(const Row& row, std::size_t rank) {
  Json out = Json::object();
  out["key"] = row.key;
  out["name"] = row.shown();
  out["pic"] = json_text_or_null(row.pic);
  out["color"] = json_text_or_null(row.color);
  out["entries"] = row.entries;
  out["coins"] = json_number_from_f64(row.total);
  out["rank"] = rank;
  return out;
}

}  // namespace

Json sr_board_payload(OverlayServerState& state, std::string_view token, std::uint64_t now) {
  KeySet connected;
  {
    auto& counts = state.overlay_counts;
    // A preset may stay in the map with a count of zero, which is not an open page.
    for (const auto& [t, count] : counts) {
      if (count > 0) connected.insert(t);
    }
  }
  auto& sr = state.spin_royale;
  const Json* report = nullptr;
  // A preset that has only a page sync, neither tracked nor in a match, shows an empty board.
  if (const SrPreset* preset = sr_find_preset(sr, token); preset && (preset->tracked || preset->match)) {
    report = sr_stored_sync(sr, token);
  }
  const Json& doc = report ? *report : lenient::kNull;
  const std::vector<Row> rows = build_rows(doc);

  std::uint64_t entries = 0;
  double coins = 0;
  // Summed over every row, including those the limit below leaves out.
  for (const Row& row : rows) {
    entries += row.entries;
    coins += row.total;
  }
  Json totals = Json::object();
  totals["players"] = rows.size();
  totals["entries"] = entries;
  totals["coins"] = json_number_from_f64(coins);
  Json shown = Json::array();
  for (std::size_t i = 0; i < rows.size() && i < kSrEntriesMaxRows; ++i) shown.push_back(row_json(rows[i], i + 1));

  Json payload = Json::object();
  payload["v"] = 1;
  payload["at"] = now;
  payload["phase"] = phase_of(doc, rows.empty());
  payload["totals"] = std::move(totals);
  payload["rows"] = std::move(shown);
  payload["truncated"] = rows.size() > kSrEntriesMaxRows;
  // The reason is given only when the board is empty and this preset has no overlay page open; an
  // empty board with its page open carries none.
  if (rows.empty() && !connected.contains(token)) {
    payload["reason"] = other_board_open(sr, token, connected) ? "other_board" : "no_board";
  }
  return payload;
}

std::optional<Json> sr_entries_settings_payload(OverlayServerState& state, std::string_view token) {
  Json cached;
  {
    auto& settings = state.preset_settings;
    if (auto it = settings.find(token); it != settings.end()) cached = lenient::member_or_null(it->second, "settings");
  }
  Json match;
  {
    auto& sr = state.spin_royale;
    if (const SrMatch* m = sr_find_match(sr, token)) match = m->settings;
  }
  auto nonempty_subset = [](const Json& settings) -> std::optional<Json> {
    // An empty subset counts as none, so it cannot hide the match's settings.
    auto subset = sr_entries_settings_subset(settings);
    if (subset && subset->empty()) return std::nullopt;
    return subset;
  };
  std::optional<Json> subset = nonempty_subset(cached);
  if (!subset) subset = nonempty_subset(match);
  // Chosen apart from the subset: the subset can come from the cached settings and the style from
  // the match.
  std::optional<Json> style = sr_board_style(cached);
  if (!style) style = sr_board_style(match);
  if (!subset && !style) return std::nullopt;
  Json payload = subset ? std::move(*subset) : Json::object();
  if (style) payload["boardStyle"] = std::move(*style);
  return payload;
}

}  // namespace cv::overlay::game
