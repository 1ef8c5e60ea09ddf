// Disc Drop page events: the page runs the physics and reports joins, synced
// rosters, round results and wins; the host keeps the authoritative match,
// relays the reports to the preset's other pages and tells the host.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <utility>
#include <vector>

#include "common/clock.h"
#include "common/lenient_json.h"
#include "common/saturating.h"
#include "common/lenient_js.h"
#include "games/host_events.h"
#include "games/page_events.h"
#include "overlay/game_host/dispatch.h"
#include "overlay/game_host/page_way/host_send.h"
#include "overlay/game_host/store_files/save_writers.h"
#include "overlay/pages/handlers.h"
#include "overlay/pages/disc_drop_reports.h"
#include "overlay/pages/page_document.h"

namespace cv::overlay::pages {

namespace {


// A rebuilt match never counts more players than a slot layout can hold.
constexpr std::int64_t kMaxRebuiltPlayers = 512;
constexpr std::int64_t kDefaultBuybackSeconds = 30;

using game::preset_room;

Handler relay(State& state, const PageEvent& event, std::string_view name, Json payload) {
  co_await state.pages->emit_room_except(preset_room(event.token), event.socket_id, std::string(name),
                                         std::move(payload));
}

DiscDropMatch* find_match(DiscDropState& dd, std::string_view token) {
  auto it = dd.matches.find(token);
  return it == dd.matches.end() ? nullptr : &it->second;
}

DiscDropMatch* find_active_match(DiscDropState& dd, std::string_view token) {
  DiscDropMatch* match = find_match(dd, token);
  return match && match->is_active ? match : nullptr;
}

// The text of a key when it is present; a present value of another type is
// none and does not fall back to the next key.
std::optional<std::string> text_of_first_present(const Json& object, std::string_view first,
                                                 std::string_view second) {
  const Json* value = lenient::member(object, first);
  if (!value) value = lenient::member(object, second);
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

// "entryCounts": positive counts under non-empty keys, numbers or decimal texts, floored.
EntryCounts parse_entry_counts(const Json& payload) {
  EntryCounts counts;
  const Json* object = lenient::member(payload, "entryCounts");
  if (!object || !object->is_object()) return counts;
  for (auto it = object->begin(); it != object->end(); ++it) {
    if (it.key().empty()) continue;
    std::optional<double> number;
    if (it.value().is_number()) number = it.value().get<double>();
    else if (it.value().is_string()) number = parse_decimal_literal(it.value().get_ref<const std::string&>());
    if (!number || !std::isfinite(*number) || *number <= 0) continue;
    counts.emplace_back(it.key(), sat::trunc_i64(std::floor(*number)));
  }
  return counts;
}

std::vector<std::string> parse_eliminated(const Json& payload) {
  std::vector<std::string> ids;
  const Json* list = lenient::member(payload, "eliminated");
  if (!list) return ids;
  std::size_t cursor = 0;
  while (auto id = lenient::next_text(*list, cursor)) ids.push_back(std::move(*id));
  return ids;
}

// 30 when the setting is missing, 0 or not a number; never below 0.
std::int64_t buyback_window_seconds(const Json& settings) {
  const double x = disc_drop_to_number(lenient::member_or_null(settings, "buybackWindowSeconds"));
  if (x == 0 || std::isnan(x)) return kDefaultBuybackSeconds;
  return std::max<std::int64_t>(sat::trunc_i64(std::floor(x)), 0);
}

// After a restart or a lost snapshot the page still knows the roster: a
// round report from a preset that synced one brings its match back. Pages
// choose their tokens, so past kMaxKeptPageDocuments matches none is rebuilt.
std::optional<std::int64_t> rebuild_lost_match(DiscDropState& dd, std::string_view token, std::size_t counted,
                                               std::size_t eliminated, std::uint64_t now) {
  if (dd.matches.count(token) || dd.dismissed.count(token) || !dd.ball_syncs.count(token)) return std::nullopt;
  if (dd.matches.size() >= kMaxKeptPageDocuments) return std::nullopt;
  const auto players = static_cast<std::int64_t>(std::min<std::size_t>(std::max(counted, eliminated), kMaxRebuiltPlayers));
  if (players == 0) return std::nullopt;
  DiscDropMatch match;
  match.phase = kDdPhaseSettle;
  match.is_active = true;
  match.participant_count = players;
  match.started_at = sat::to_i64(now);
  dd.matches.insert_or_assign(std::string(token), std::move(match));
  return players;
}

// Opens the buyback window of an accepted round report; a window of 0 seconds
// closes the round at once.
DiscDropOutputs open_buyback(DiscDropState& dd, DiscDropMatch& match, std::string_view token, EntryCounts counts,
                             std::vector<std::string> eliminated, std::uint64_t now) {
  match.entries = std::move(counts);
  match.peak_entries = std::max(match.peak_entries, static_cast<std::int64_t>(match.entries.size()));
  match.eliminated_this_round = std::move(eliminated);
  match.phase = kDdPhaseBuyback;
  const std::int64_t seconds = buyback_window_seconds(match.settings);
  match.time_left = seconds;
  match.buyback_ends_at = sat::add(sat::to_i64(now), sat::mul(seconds, 1000));
  dd.tick_base = now;
  dd.dirty = true;
  if (seconds == 0) return start_celebration(dd, token, now);
  return {};
}

// Keeps the stored player syncs within kMaxKeptPageDocuments, the least recently
// synced first. Syncs restored from a snapshot have no sync time yet and go
// before any synced since.
void bound_ball_syncs(State& state, std::string_view token, std::uint64_t now) {
  {
    auto& used = state.dd_sync_used;
    used.insert_or_assign(std::string(token), now);
    if (used.size() > kMaxKeptPageDocuments) {
      auto oldest = std::min_element(used.begin(), used.end(),
                                     [](const auto& a, const auto& b) { return a.second < b.second; });
      used.erase(oldest);
    }
  }
  std::vector<std::string> others;
  {
    auto& dd = state.disc_drop;
    if (dd.ball_syncs.size() <= kMaxKeptPageDocuments) return;
    for (const auto& [key, sync] : dd.ball_syncs) {
      if (key != token) others.push_back(key);
    }
  }
  std::vector<std::pair<std::uint64_t, std::string>> by_age;
  {
    auto& used = state.dd_sync_used;
    for (auto& key : others) {
      auto it = used.find(key);
      by_age.emplace_back(it == used.end() ? 0 : it->second, std::move(key));
    }
  }
  std::sort(by_age.begin(), by_age.end());
  std::size_t evicted = 0;
  {
    auto& dd = state.disc_drop;
    for (const auto& [at, key] : by_age) {
      if (dd.ball_syncs.size() <= kMaxKeptPageDocuments) break;
      store_disc_drop_player_sync(dd, key, std::nullopt);
      ++evicted;
    }
  }
  auto& used = state.dd_sync_used;
  for (std::size_t i = 0; i < evicted; ++i) used.erase(by_age[i].second);
}

}  // namespace

Handler on_disc_drop_participants(State& state, PageEvent event) {
  const std::int64_t count =
      lenient::to_i64(lenient::member(event.payload, "count"), lenient::Int::Setting).value_or(0);
  auto& dd = state.disc_drop;
  if (DiscDropMatch* match = find_match(dd, event.token)) {
    match->participant_count = count;
    dd.dirty = true;
  }
  co_return;
}

Handler on_disc_drop_skip_timer(State& state, PageEvent event) {
  const std::uint64_t now = game_now(state);
  auto& dd = state.disc_drop;
  DiscDropMatch* match = find_active_match(dd, event.token);
  if (!match) co_return;
  // The tick closes the window on its next counted second.
  if (match->phase == kDdPhaseJoin) {
    match->join_time_left = 0;
  } else if (match->phase == kDdPhaseBuyback) {
    match->time_left = 0;
    match->buyback_ends_at = sat::to_i64(now);
  }
  dd.dirty = true;
}

Handler on_disc_drop_ball_event(State& state, PageEvent event) {
  const std::string name = event.name;
  co_await relay(state, event, name, std::move(event.payload));
}

Handler on_disc_drop_player_sync(State& state, PageEvent event) {
  if (!page_document_fits(event.payload)) co_return;
  const std::uint64_t now = game_now(state);
  bool held = false;
  auto& marks = state.dd_sync_marks;
  if (auto it = marks.find(event.token); it != marks.end()) {
    held = now < it->second;
    if (!held) marks.erase(it);  // spent: nothing reads it again
  }
  // A sync sent before the page saw the reset would bring the old roster back.
  if (held) {
    store_disc_drop_player_sync(state.disc_drop, event.token, std::nullopt);
    co_return;
  }
  store_disc_drop_player_sync(state.disc_drop, event.token, event.payload);
  bound_ball_syncs(state, event.token, now);
  Json board = disc_drop_player_sync_entries(event.payload, event.token, now);
  Json host_board = board;
  co_await relay(state, event, game_events::kDiscDropPlayerSync, std::move(event.payload));
  // A host reset while the sync went out forgot it and sent the empty board,
  // or another page's roster replaced it and sent its own: this roster's
  // board must not follow either.
  const auto kept = state.disc_drop.ball_syncs.find(event.token);
  if (kept == state.disc_drop.ball_syncs.end() ||
      disc_drop_player_sync_entries(kept->second, event.token, now) != host_board) {
    co_return;
  }
  co_await relay(state, event, game_events::kDiscDropLeaderboardEvent, std::move(board));
  game::relay_host_event(state, std::string(game_events::kDiscDropLeaderboardHostEvent), std::move(host_board));
}

Handler on_disc_drop_round_ended(State& state, PageEvent event) {
  const std::uint64_t now = game_now(state);
  EntryCounts counts = parse_entry_counts(event.payload);
  std::vector<std::string> eliminated = parse_eliminated(event.payload);
  std::optional<std::int64_t> rebuilt;
  DiscDropOutputs outputs;
  {
    auto& dd = state.disc_drop;
    rebuilt = rebuild_lost_match(dd, event.token, counts.size(), eliminated.size(), now);
    DiscDropMatch* match = find_active_match(dd, event.token);
    if (match && (match->phase == kDdPhasePreDrop || match->phase == kDdPhaseDrop || match->phase == kDdPhaseSettle)) {
      outputs = open_buyback(dd, *match, event.token, std::move(counts), std::move(eliminated), now);
    }
    game::hand_saves(state);
  }
  // Decided with the round's end, before the relay waits.
  game::DecidedDiscDrop decided = game::decide_disc_drop_outputs(state, std::move(outputs));
  if (rebuilt) {
    std::fprintf(stderr,
                 "[sidecar] discDrop roundEnded for an unknown match (%lld players) — server state was lost; "
                 "rebuilding from the overlay roster\n",
                 static_cast<long long>(*rebuilt));
  }
  Json host_data{{"presetToken", event.token}, {"data", event.payload}};
  co_await relay(state, event, game_events::kDiscDropRoundEnded, std::move(event.payload));
  game::relay_host_event(state, std::string(game_events::kHostRoundEnded), std::move(host_data));
  co_await game::send_disc_drop_outputs(state, std::move(decided));
}

Handler on_disc_drop_respawn(State& state, PageEvent event) {
  const std::optional<std::string> id = text_of_first_present(event.payload, "playerId", "userId");
  if (id && !id->empty()) {
    auto& dd = state.disc_drop;
    DiscDropMatch* match = find_active_match(dd, event.token);
    if (match && match->phase == kDdPhaseBuyback) {
      std::erase(match->eliminated_this_round, *id);
      auto entry = std::find_if(match->entries.begin(), match->entries.end(),
                                [&](const auto& e) { return e.first == *id; });
      if (entry == match->entries.end()) match->entries.emplace_back(*id, 1);
      else entry->second = std::max<std::int64_t>(sat::add(entry->second, std::int64_t{1}), 1);
      dd.dirty = true;
    }
  }
  co_await relay(state, event, game_events::kDiscDropRespawn, std::move(event.payload));
}

DiscDropOutputs finish_disc_drop_by_instant_win(DiscDropState& dd, std::string_view token,
                                                const std::optional<std::string>& winner, std::uint64_t now) {
  DiscDropMatch* match = find_active_match(dd, token);
  if (!match) return {};
  match->phase = kDdPhaseCelebration;
  match->is_active = false;
  match->buyback_ends_at.reset();
  Json survivors = Json::array();
  if (winner) survivors.push_back(*winner);
  Json payload = Json::object();
  payload["round"] = match->round;
  payload["survivors"] = std::move(survivors);
  payload["winnerId"] = winner ? Json(*winner) : Json(nullptr);
  payload["finalLeaderboard"] = Json::array();
  payload["isInstantWin"] = true;
  dd.saves.put(persist_disc_drop_now(dd, now));
  DiscDropOutputs outputs;
  outputs.push_back(DiscDropOutput{DiscDropOutput::Emit{std::move(payload), std::string(token),
                                                        std::string(game_events::kDiscDropMatchEndEvent)}});
  return outputs;
}

Handler on_disc_drop_instant_win(State& state, PageEvent event) {
  const std::optional<std::string> winner =
      text_of_first_present(lenient::member_or_null(event.payload, "winner"), "userId", "uniqueId");
  DiscDropOutputs outputs = finish_disc_drop_by_instant_win(state.disc_drop, event.token, winner, game_now(state));
  game::hand_saves(state);
  co_await game::run_disc_drop_outputs(state, std::move(outputs));
}

}  // namespace cv::overlay::pages
