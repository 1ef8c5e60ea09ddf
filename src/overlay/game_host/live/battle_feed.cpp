/*
 * Routes the three battle event names into the Battle Score engine and broadcasts what comes out.
 * take_battle_event reads the time, battle_feed changes the engine and hands back at most one
 * output, and broadcast_battle_update sends it. A start event that gives an output also trims the
 * engine's records to the bound.
 */
#include "overlay/game_host/live/battle_feed.h"

#include <algorithm>
#include <string>
#include <vector>

#include "common/clock.h"
#include "overlay/game_host/dispatch.h"

namespace cv::overlay::game {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kBattleStart = "linkMicBattle";
constexpr std::string_view kBattleArmies = "linkMicArmies";
constexpr std::string_view kBattlePunishFinish = "linkMicBattlePunishFinish";

// Drops the records of the streamers updated longest ago, never `keep`'s.
void bound_battle_hosts(BattleScoreEngine& engine, const std::string& keep) {
  if (engine.battles.size() <= kMaxBattleHosts) return;
  std::vector<std::pair<std::int64_t, std::string>> by_age;
  // The names are copied into the list, so the erasing below does not disturb it. Pairs sort by
  // time first, then by name when times are equal.
  for (const auto& [host, battle] : engine.battles) {
    if (host != keep) by_age.emplace_back(battle.updated_at, host);
  }
  std::sort(by_age.begin(), by_age.end());
  // With 66 records and a bound of 64 the two oldest go, each from all three maps, so no hold or
  // match record outlives its battle.
  const std::size_t drop = engine.battles.size() - kMaxBattleHosts;
  for (std::size_t i = 0; i < drop && i < by_age.size(); ++i) {
    engine.battles.erase(by_age[i].second);
    engine.hold_until.erase(by_age[i].second);
    engine.match_records.erase(by_age[i].second);
  }
}

}  // namespace

bool is_battle_event(std::string_view name) {
  return name == kBattleStart || name == kBattleArmies || name == kBattlePunishFinish;
}

BattleOutput battle_feed(BattleScoreEngine& engine, std::string_view name, const Json& data, std::uint64_t now) {
  if (name == kBattleStart) {
    BattleOutput out = battle_on_link_mic_battle(engine, data, now);
    // The host just updated stays even if its time is the oldest.
    if (out) bound_battle_hosts(engine, out->host);
    return out;
  }
  if (name == kBattleArmies) return battle_on_link_mic_armies(engine, data, now);
  if (name == kBattlePunishFinish) return battle_on_punish_finish(engine, data, now);
  return std::nullopt;
}

asio::awaitable<void> take_battle_event(OverlayServerState& state, std::string_view name, const Json& data) {
  std::vector<BattleOutputItem> items;
  {
    auto& engine = state.battle_score;
    if (BattleOutput out = battle_feed(engine, name, data, game_now(state))) items.push_back(std::move(*out));
  }
  co_await broadcast_battle_update(state, std::move(items));
}

}  // namespace cv::overlay::game
