#include "freshness.h"

#include <algorithm>
#include <tuple>

#include "common/lenient_json.h"
#include "explorer.h"
#include "games/coin_match.h"
#include "games/coin_match_emits.h"
#include "games/disc_drop.h"
#include "games/page_events.h"
#include "games/spin_royale/entries.h"
#include "games/spin_royale/spins.h"
#include "games/spin_royale/state.h"
#include "overlay/game_host/connect/profile_card.h"

namespace cv::overlay::game::explore {

void FreshnessCheck::note_decided(std::string_view kind, std::string_view token, const Json& document) {
  auto it = decided_.find(KeyView(kind, token));
  if (it == decided_.end()) it = decided_.emplace(Key(kind, token), std::vector<Decided>()).first;
  std::vector<Decided>& versions = it->second;
  if (!versions.empty() && versions.back().document == document) return;
  versions.push_back(Decided{next_version_++, document});
}

void FreshnessCheck::note_derived(std::string_view kind, std::string_view token, const Json& source,
                                  const std::function<Json(const Json&)>& shown) {
  auto it = sources_.find(KeyView(kind, token));
  if (it != sources_.end() && it->second == source) return;
  if (it == sources_.end()) {
    sources_.emplace(Key(kind, token), source);
  } else {
    it->second = source;
  }
  note_decided(kind, token, shown(source));
}

std::optional<std::string> FreshnessCheck::on_received(std::string_view page, std::string_view token,
                                                       std::string_view kind, const Json& document) {
  auto decided = decided_.find(KeyView(kind, token));
  if (decided == decided_.end()) return std::nullopt;
  std::optional<std::uint64_t> oldest;
  std::uint64_t newest = 0;
  for (const Decided& d : decided->second) {
    if (d.document != document) continue;
    if (!oldest) oldest = d.version;
    newest = d.version;
  }
  if (!oldest) return std::nullopt;
  auto held_at = held_.find(KeyView(kind, page));
  if (held_at == held_.end()) held_at = held_.emplace(Key(kind, page), 0).first;
  std::uint64_t& held = held_at->second;
  if (newest < held) {
    return "page " + std::string(page) + " got " + std::string(kind) + " of version " + std::to_string(newest) +
           " after version " + std::to_string(held) + ": " + document.dump();
  }
  held = std::max(held, *oldest);
  return std::nullopt;
}

// ---- The kinds the world checks ----

namespace {

constexpr const char* kSettingsKind = "settings";
constexpr const char* kCountKind = "the presence count";
constexpr const char* kDiscDropBoardKind = "the Disc Drop leaderboard";
constexpr const char* kSpinRoyaleBoardKind = "the Spin Royale leaderboard";
constexpr const char* kSpinRoyalePickKind = "the Spin Royale pick";
constexpr const char* kCoinMatchStateKind = "the Coin Match state";
constexpr const char* kCoinMatchClockKind = "the Coin Match clock";

// Settings as a page shows them: the countdown is the match clock's, not the preset's.
Json shown_settings(const Json& entry) {
  Json shown = Json::object();
  shown["settings"] = settings_without_countdown(lenient::member_or_null(entry, "settings"));
  shown["customization"] = lenient::member_or_null(entry, "customization");
  return shown;
}

// A Disc Drop leaderboard as a page shows it: its rows and total, not the
// moment it was built nor the counts that follow from the rows.
Json shown_disc_drop_board(const Json& board) {
  Json shown = Json::object();
  shown["players"] = lenient::member_or_null(board, "players");
  shown["queuePlayers"] = lenient::member_or_null(board, "queuePlayers");
  shown["totalCoins"] = lenient::member_or_null(board, "totalCoins");
  return shown;
}

// A Spin Royale leaderboard as a preview shows it: all but the moment it was built.
Json shown_spin_royale_board(Json board) {
  if (board.is_object()) board.erase("timestamp");
  return board;
}

// A spin command's pick as the page spins to it: all but the wheel's turn
// and the moment it was sent.
Json shown_spin_royale_pick(Json command) {
  if (!command.is_object()) return command;
  command.erase("targetRotation");
  command.erase("timestamp");
  return command;
}

bool carries_spin_royale_pick(const Received& got) {
  if (got.event != game_events::kOverlayControl) return false;
  const Json* command = lenient::member(got.payload, "command");
  const Json* picks = lenient::member(got.payload, "serverPicks");
  return command && *command == Json("spin") && picks && *picks == Json(true);
}

// A Coin Match clock push as a page shows it: all but the moment it was
// built and the result that rides on the last one.
Json shown_coin_match_clock(Json sync) {
  if (!sync.is_object()) return sync;
  sync.erase("serverTime");
  sync.erase("matchResult");
  return sync;
}

// Whether two matches show the same: every field the state and its clock
// push are built from, compared where they stand, with no document built.
bool same_coin_match(const CoinMatchState& a, const CoinMatchState& b) {
  const auto shown = [](const CoinMatchState& m) {
    return std::tie(m.preset_token, m.type, m.winner, m.current_king, m.settings, m.started_at, m.ended_at,
                    m.total_coins, m.time_left, m.snipe_delay_count, m.snipe_delay_remaining, m.running, m.paused,
                    m.frozen, m.phase);
  };
  if (shown(a) != shown(b) || a.participants.size() != b.participants.size()) return false;
  for (std::size_t i = 0; i < a.participants.size(); ++i) {
    if (a.participants.at_index(i) != b.participants.at_index(i)) return false;
  }
  return true;
}

// The clock push the engine builds from the match as it stands.
Json coin_match_clock_now(const CoinMatchBundle& bundle, const std::string& token) {
  std::optional<CoinMatchOutput> clock = coin_match_state_output(bundle, token, std::nullopt, 0);
  if (!clock) return Json();
  GameEmits emits = coin_match_output_emits(*clock);
  return emits.empty() ? Json() : shown_coin_match_clock(std::move(emits.front().payload));
}

}  // namespace

void ExploreWorld::note_documents(const std::string& token) {
  if (auto it = state_->preset_settings.find(token); it != state_->preset_settings.end()) {
    freshness_.note_derived(kSettingsKind, token, it->second, shown_settings);
  }
  std::uint64_t count = 0;
  if (auto it = state_->overlay_counts.find(token); it != state_->overlay_counts.end()) count = it->second;
  freshness_.note_decided(kCountKind, token, Json(count));
  // The board follows the last player sync the preset kept; with none (a
  // reset forgot it), the empty board.
  const auto& syncs = state_->disc_drop.ball_syncs;
  const auto sync = syncs.find(token);
  static const Json kNoSync;
  freshness_.note_derived(kDiscDropBoardKind, token, sync == syncs.end() ? kNoSync : sync->second,
                          [&token](const Json& kept) {
                            return shown_disc_drop_board(disc_drop_player_sync_entries(kept, token, 0));
                          });
  // The Spin Royale board follows the wheel the preset keeps: a sync the
  // guard rejected never becomes it, one only observed does.
  const SrPreset* wheel = sr_find_preset(state_->spin_royale, token);
  freshness_.note_derived(kSpinRoyaleBoardKind, token, wheel && wheel->player_sync ? *wheel->player_sync : kNoSync,
                          [&token](const Json& kept) { return shown_spin_royale_board(build_spin_entries(kept, token, 0)); });
  // A Spin Royale pick is ordered by the spin stamp the guard's record gives
  // each pick it draws or adopts; a new round forgets the pick, never the stamp.
  if (const SrGuardRecord* guard = sr_find_guard(state_->spin_royale, token); guard && guard->last_pick) {
    freshness_.note_derived(kSpinRoyalePickKind, token, Json(guard->last_pick_stamp), [guard](const Json&) {
      return shown_spin_royale_pick(sr_spin_command(0, guard->last_pick, 0));
    });
  }
  // The Coin Match state is the match as the engine keeps it, and its clock
  // push follows from it: both are built only when the match changed.
  const auto& matches = state_->coin_match.matches;
  if (const auto match = matches.find(token); match != matches.end()) {
    auto [seen, first] = coin_match_seen_.try_emplace(token, match->second);
    if (first || !same_coin_match(seen->second, match->second)) {
      seen->second = match->second;
      freshness_.note_decided(kCoinMatchStateKind, token, coin_match_state_json(state_->coin_match, token).value_or(Json()));
      freshness_.note_decided(kCoinMatchClockKind, token, coin_match_clock_now(state_->coin_match, token));
    }
  }
}

void ExploreWorld::check_fresh(const std::string& socket, const std::string& token, const Received& got) {
  note_documents(token);
  std::optional<std::string> stale;
  // The preset's settings carry its customization; a match's own settings do not.
  if (got.event == game_events::kOverlaySettings && got.payload.is_object() && got.payload.contains("customization")) {
    stale = freshness_.on_received(socket, token, kSettingsKind, shown_settings(got.payload));
  } else if (got.event == game_events::kPresetOverlayCount) {
    const Json* count = lenient::member(got.payload, "count");
    if (count && count->is_number_unsigned()) stale = freshness_.on_received(socket, token, kCountKind, *count);
  } else if (got.event == game_events::kDiscDropLeaderboardEvent) {
    stale = freshness_.on_received(socket, token, kDiscDropBoardKind, shown_disc_drop_board(got.payload));
  } else if (got.event == game_events::kSrLeaderboard) {
    stale = freshness_.on_received(socket, token, kSpinRoyaleBoardKind, shown_spin_royale_board(got.payload));
  } else if (carries_spin_royale_pick(got)) {
    stale = freshness_.on_received(socket, token, kSpinRoyalePickKind, shown_spin_royale_pick(got.payload));
  } else if (got.event == game_events::kOverlayState) {
    stale = freshness_.on_received(socket, token, kCoinMatchStateKind, got.payload);
  } else if (got.event == game_events::kCoinMatchStarted) {
    stale = freshness_.on_received(socket, token, kCoinMatchStateKind, lenient::member_or_null(got.payload, "state"));
  } else if (got.event == game_events::kOverlaySync && lenient::member(got.payload, "mainTimeLeft")) {
    // Throne King's clock push shares the event; only Coin Match's has a main clock.
    stale = freshness_.on_received(socket, token, kCoinMatchClockKind, shown_coin_match_clock(got.payload));
  }
  if (stale) violation(*stale);
}

void ExploreWorld::check_shows_preset_settings(const std::string& token) {
  auto held = state_->preset_settings.find(token);
  if (held == state_->preset_settings.end() || preset_has_active_game(*state_, token)) return;
  // A seed the cloud refused or let time out leaves its pages as they were.
  for (const SidecarMessage& message : host_messages()) {
    const auto* log = std::get_if<report::Log>(&message);
    if (log && log->message.find("seed failed") != std::string::npos) return;
  }
  const Json now = shown_settings(held->second);
  for (const auto& [id, page] : pages_by_id_) {
    if (page.token != token || !pages_->is_live(id)) continue;
    std::optional<Json> last;
    bool told_started = false;
    for (const Received& got : pages_->received(id)) {
      const Json* command = got.event == game_events::kOverlayControl ? lenient::member(got.payload, "command") : nullptr;
      told_started |= command && *command == Json("start");
      if (got.event == game_events::kOverlaySettings && got.payload.is_object() && got.payload.contains("customization")) {
        last = shown_settings(got.payload);
      }
    }
    if (!told_started && last != now) {
      violation("page " + id + " does not show the settings the host holds for " + token +
                (last ? ": it shows " + last->dump() : ": it got none"));
    }
  }
}

}  // namespace cv::overlay::game::explore
