/*
 * Carries out the host's broadcasts to the overlay pages, which give no answer back: a message
 * with unusable arguments or an unknown method simply ends. The dispatcher at the end picks a
 * handler by method name. New settings are cached, shown to the preset's pages and then merged
 * into the state of each game kept here. A dashboard control is flattened into one payload,
 * checked against the quarantine and noted by the Spin Royale guard before the pages receive it.
 * The remaining handlers only shape a payload and send it on.
 */
#include "overlay/game_host/commands/broadcasts.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string_view>

#include "common/clock.h"
#include "common/lenient_json.h"
#include "common/saturating.h"
#include "common/text.h"
#include "common/unicode_case.h"
#include "common/utf8.h"
#include "games/disc_drop.h"
#include "games/game_json.h"
#include "games/guess_the_number.h"
#include "games/page_events.h"
#include "games/spin_royale/coerce.h"
#include "games/spin_royale/control.h"
#include "games/spin_royale/guard_round.h"
#include "games/spin_royale/history.h"
#include "games/spin_royale/entries.h"
#include "games/spin_royale/state.h"
#include "games/spin_royale/sync_doc.h"
#include "games/throne_king.h"
#include "overlay/game_host/cloud/cloud_notices.h"
#include "overlay/game_host/cloud/cloud_requests.h"
#include "overlay/game_host/dispatch.h"
#include "overlay/game_host/live/live_fields.h"
#include "overlay/game_host/connect/profile_card.h"
#include "overlay/game_host/store_files/save_writers.h"
#include "overlay/game_host/spin_royale/sr_guard.h"

namespace cv::overlay::game {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kConfigPreviewEvent = "overlay:configPreview";
constexpr std::string_view kVouchBadgesEvent = "vouchBadgesToggled";
constexpr std::string_view kRemoveEntryPrefix = "removeEntry:";
constexpr std::string_view kManualIdPrefix = "manual_";
// A dashboard test holds the guard off the preset this long.
constexpr std::uint64_t kTestHoldMs = 900'000;
constexpr double kManualCoinsCap = 1'000'000;



using lenient::find_text;
using lenient::member_or_null;

// Keeps at most kMaxBroadcastSettings presets. A known token is replaced in place; a new one
// arriving at the limit pushes out whichever entry the map lists first, which need not be the
// oldest.
void remember_settings(OverlayServerState& state, const std::string& token, Json entry) {
  auto& cache = state.preset_settings;
  auto it = cache.find(token);
  if (it != cache.end()) {
    it->second = std::move(entry);
    return;
  }
  if (cache.size() >= kMaxBroadcastSettings) cache.erase(cache.begin());
  cache.emplace(token, std::move(entry));
}

asio::awaitable<void> settings(OverlayServerState& state, const Json& args) {
  const Json* token_member = lenient::member(args, "presetToken");
  if (!token_member || !token_member->is_string() || token_member->get_ref<const std::string&>().empty()) co_return;
  const std::string token = token_member->get<std::string>();
  // A missing member reads as null, and is cached and sent as null.
  const Json& s = member_or_null(args, "settings");
  const Json& c = member_or_null(args, "customization");

  Json cached = Json::object();
  cached["settings"] = s;
  cached["customization"] = c;
  remember_settings(state, token, std::move(cached));

  const std::string room = preset_room(token);
  Json shown = Json::object();
  // The settings event leaves out what settings_without_countdown strips; the preview event below
  // carries the settings as they came.
  shown["settings"] = settings_without_countdown(s);
  shown["customization"] = c;
  co_await state.pages->emit_room(room, std::string(game_events::kOverlaySettings), std::move(shown));
  Json preview = Json::object();
  preview["settings"] = s;
  preview["customization"] = c;
  co_await state.pages->emit_room(room, std::string(kConfigPreviewEvent), std::move(preview));

  std::optional<Json> entries = sr_entries_settings_subset(s);
  std::optional<Json> board_style = sr_board_style(s);
  if (((entries && !entries->empty()) || board_style) && !state.shutting_down.load()) {
    Json push = Json::object();
    // An empty object when only a board style came, so the page finds the settings member in every
    // push.
    push["settings"] = entries ? std::move(*entries) : Json::object();
    if (board_style) push["boardStyle"] = std::move(*board_style);
    co_await state.pages->emit_room(srentries_room(token), std::string(game_events::kSrEntriesSettings), std::move(push));
  }

  // The games' merges get an object whatever came: null or another type becomes {} and brings no
  // fields.
  const Json engine_settings = s.is_object() ? s : Json::object();
  {
    auto& sr = state.spin_royale;
    sr_update_settings(sr, token, engine_settings, game_now(state));
  }
  {
    auto& game = state.throne_king;
    merge_throne_king_settings(game.matches, token, engine_settings);
  }
  {
    auto& game = state.disc_drop;
    merge_disc_drop_settings(game, token, engine_settings, game_now(state));
  }
  GuessOutputs outputs;
  {
    auto& game = state.guess_the_number;
    outputs = update_guess_settings(game, token, engine_settings, game_now(state));
  }
  co_await run_guess_outputs(state, std::move(outputs));
}

// The viewer a dashboard's manual addition names: the target's id, else a
// handle after an at sign, else "manual_" and the name's words.
std::string manual_player_id(const Json& data) {
  if (const std::string* target = find_text(data, "targetUserId")) {
    std::string id = lower_unicode(trim_unicode(*target));
    // A target that is blank once trimmed falls through to the name.
    if (!id.empty()) return id;
  }
  const std::string* name_member = find_text(data, "playerName");
  const std::string stripped = strip_invisible_chars(name_member ? *name_member : std::string());
  const std::string_view name = trim_unicode(stripped);
  // An at sign anywhere in the name picks this branch, but only leading ones are cut: "@@Ann"
  // gives "ann". A handle that is no short slug gives an empty id and does not fall back to the
  // "manual_" form.
  if (name.find('@') != std::string_view::npos) {
    std::string_view handle = trim_unicode(name.substr(name.find_first_not_of('@') == std::string_view::npos
                                                           ? name.size()
                                                           : name.find_first_not_of('@')));
    std::string lowered = lower_unicode(handle);
    return is_short_slug(lowered) ? lowered : std::string();
  }
  std::string id(kManualIdPrefix);
  bool any = false;
  std::size_t pos = 0;
  std::size_t word_start = 0;
  // Skips empty words, so a run of white space leaves one underscore: "Big", three spaces and
  // "Wolf" end as "manual_big_wolf".
  auto end_word = [&](std::size_t word_end) {
    if (word_end <= word_start) return;
    if (any) id += '_';
    id += lower_unicode(name.substr(word_start, word_end - word_start));
    any = true;
  };
  while (pos < name.size()) {
    // utf8::next moves pos past the character, so the word ends at the kept start and the next one
    // begins at pos, whatever the byte length of the white space.
    const std::size_t at = pos;
    if (is_unicode_white_space(utf8::next(name, pos))) {
      end_word(at);
      word_start = pos;
    }
  }
  end_word(name.size());
  // Without a word the bare prefix is not returned, as it would give all such additions one shared
  // id.
  return any ? id : std::string();
}

std::optional<double> manual_coins(const Json& data) {
  const Json* coins = lenient::member(data, "playerCoins");
  if (!coins) return std::nullopt;
  if (coins->is_number()) return coins->get<double>();
  if (coins->is_string()) return parse_float_text(trim_unicode(coins->get_ref<const std::string&>()));
  return std::nullopt;
}

// A viewer the dashboard put on the wheel: credited, so the guard does not
// read the new cell as coins from nowhere.
void credit_manual_player(SpinRoyaleState& sr, const std::string& token, const Json& data, std::uint64_t now) {
  const std::string id = manual_player_id(data);
  if (id.empty()) return;
  const Json effective = sr_effective_settings(sr, token);
  SrGuardRecord& record = sr_guard_record(sr, token);
  // A full roster still refreshes viewers it knows but takes no new ones; the credits below keep
  // the same limit.
  if (record.roster.size() < kSrGuardMaxViewers || record.roster.contains(id)) {
    SrGuardRosterEntry& entry = record.roster[id];
    entry.seen_at = now;
    entry.manual = true;
  }
  // The credit's floor is the largest of the record's max_min_bid, the page's minBid and 1. A
  // minBid that reads as NaN is skipped.
  double floor = record.max_min_bid;
  const double page_min = sr_json_f64(lenient::member(effective, "minBid"));
  if (!std::isnan(page_min)) floor = std::max(floor, page_min);
  floor = std::max(floor, 1.0);
  double asked = floor;
  if (auto coins = manual_coins(data); coins && std::trunc(*coins) >= 1) asked = std::trunc(*coins);
  // With a floor of 10, 250.9 coins give 250, 3 give 10 and 5000000 give the cap of 1000000. The
  // floor is applied last, so a floor above the cap wins.
  const double amount = std::max(floor, std::min(asked, kManualCoinsCap));
  if (record.credits.size() >= kSrGuardMaxViewers && !record.credits.contains(id)) return;
  Credit& credit = record.credits[id];
  credit.coins += amount;
  credit.manual_total += amount;
  sr.dirty = true;
}

// What the guard learns from a dashboard control: the wheel's history, its
// removals and manual additions, test holds and the grace of a new round.
void sr_control_guard_step(SpinRoyaleState& sr, const std::string& token, const std::string& cmd, const Json& k,
                           const Json& data, bool reset_like, std::uint64_t now) {
  // Recorded first, while the stored sync still belongs to the round being ended; control sends
  // the command to the pages only after this step.
  if (cmd == "reset" || cmd == "fullReset") {
    sr_history_record_current(sr, token, "reset", now);
  } else if (cmd == "startAnotherRound") {
    const Json* stored = sr_stored_sync(sr, token);
    // Another round adds to the history only when the stored wheel had reached its complete phase.
    if (stored && sr_sync_phase(*stored) == kSrPhaseComplete) sr_history_record_current(sr, token, "reset", now);
  }
  if (cmd == "manualAddPlayer") {
    credit_manual_player(sr, token, data, now);
  } else if (cmd == "removePlayer") {
    const std::string* user = find_text(k, "targetUserId");
    sr_guard_note_removal(sr, token, user ? std::optional<std::string>(*user) : std::nullopt, std::nullopt, now);
  } else if (cmd == "removeEntry") {
    std::optional<std::string> slot;
    // The first of these keys with a non-null value wins. A number is used as its JSON text, so 17
    // becomes "17".
    for (std::string_view key : {"targetSliceId", "sliceId", "entryId"}) {
      const Json* id = lenient::member(k, key);
      if (!id || id->is_null()) continue;
      slot = id->is_string() ? id->get<std::string>() : id->dump();
      break;
    }
    sr_guard_note_removal(sr, token, std::nullopt, std::move(slot), now);
  } else if (cmd == "testOverlay" || cmd == "testAutoPlay") {
    sr_guard_record(sr, token).hold_until = sat::add(now, kTestHoldMs);
  } else if (cmd == "stopTest" || cmd == "reset" || cmd == "fullReset") {
    sr_guard_clear_hold(sr, token);
    sr_guard_begin_grace(sr, token, now);
  } else if (cmd == "start" || cmd == "startAnotherRound") {
    sr_guard_clear_hold(sr, token);
    if (reset_like) {
      if (SrPreset* preset = sr_find_preset(sr, token)) {
        // Ends the exclusion that apply_guard_mode gave presets already in play when enforcing
        // began. It waits for a reset-like start, so a wheel in mid-round stays unguarded until
        // its next round.
        preset->excluded = false;
        sr_drop_if_empty(sr, token);
      }
    }
  } else if (cmd == "end") {
    sr_guard_clear_hold(sr, token);
  }
}

// "start" and "startAnotherRound" only reset a wheel that is not mid-round.
bool is_reset_like(OverlayServerState& state, const std::string& token, std::string_view cmd) {
  if (cmd == "reset" || cmd == "fullReset" || cmd == "stopTest") return true;
  if (cmd != "start" && cmd != "startAnotherRound") return false;
  auto& sr = state.spin_royale;
  return sr_sync_phase(sr_current_sync(sr, token)) >= 2;
}

asio::awaitable<void> control(OverlayServerState& state, const Json& args) {
  const Json* token_member = lenient::member(args, "presetToken");
  const std::string token = token_member && token_member->is_string() ? token_member->get<std::string>() : "";
  Json k = overlay_control_payload(args);
  const Json& command = k["command"];
  const std::string cmd = command.is_string() ? command.get<std::string>() : "";
  if (cmd == "testMysteryEvent" || cmd == "devGrantShield") co_return;
  const bool reset_like = is_reset_like(state, token, cmd);
  // Controls for a quarantined preset stop here, before the guard or the pages see them.
  // Reset-like ones pass, because they release the quarantine below.
  if (!reset_like && is_preset_quarantined(state, token)) co_return;
  {
    auto& sr = state.spin_royale;
    sr_control_guard_step(sr, token, cmd, k, member_or_null(args, "data"), reset_like, game_now(state));
    // Guard changes are handed to the writers before the first wait below.
    hand_saves(state);
  }
  if (reset_like) {
    co_await release_quarantine(state, token);
    if (sr_guard_active_for(state, token)) {
      // Goes out before the control itself, so the pages know to wait for server picks when the
      // round resets.
      Json picks = Json::object();
      picks["enabled"] = true;
      co_await state.pages->emit_room(preset_room(token), std::string(game_events::kSrServerPicks), std::move(picks));
    }
  }
  co_await state.pages->emit_room(preset_room(token), std::string(game_events::kOverlayControl), std::move(k));
}

asio::awaitable<void> to_all(OverlayServerState& state, const Json& args) {
  const Json* event = lenient::member(args, "event");
  if (!event || !event->is_string() || event->get_ref<const std::string&>().empty()) co_return;
  co_await state.pages->emit_all(event->get<std::string>(), member_or_null(args, "data"));
}

std::optional<double> popup_duration(const Json& args) {
  const Json* v = lenient::member(args, "durationMs");
  if (!v) return std::nullopt;
  if (v->is_number()) return v->get<double>();
  if (v->is_string()) return parse_float_text(v->get_ref<const std::string&>());
  return std::nullopt;
}

asio::awaitable<void> admin_popup(OverlayServerState& state, const Json& args) {
  std::optional<std::int64_t> duration;
  // Missing, unreadable and infinite durations leave this empty; 2500.7 becomes 2500.
  if (auto ms = popup_duration(args); ms && std::isfinite(*ms)) duration = sat::trunc_i64(*ms);
  std::string text(lenient::text(args, "text"));
  co_await show_admin_popup(state, std::move(text), duration);
}

asio::awaitable<void> vouch_badges(OverlayServerState& state, const Json& args) {
  Json payload = Json::object();
  payload["enabled"] = json_truthy(lenient::member(args, "enabled"));
  if (const Json* total = lenient::member(args, "totalVouches"); total && total->is_number()) {
    payload["totalVouches"] = *total;
  }
  co_await state.pages->emit_all(std::string(kVouchBadgesEvent), std::move(payload));
}

}  // namespace

Json overlay_control_payload(const Json& args) {
  Json k = Json::object();
  const Json* command = lenient::member(args, "command");
  std::string_view slice;
  if (command && command->is_string()) {
    std::string_view text = command->get_ref<const std::string&>();
    if (text.starts_with(kRemoveEntryPrefix)) slice = trim_unicode(text.substr(kRemoveEntryPrefix.size()));
  }
  // "removeEntry: abc" becomes the command "removeEntry" with sliceId "abc". With nothing after
  // the colon the command goes through as given.
  if (!slice.empty()) {
    k["command"] = "removeEntry";
    k["sliceId"] = std::string(slice);
  } else {
    k["command"] = command ? *command : Json(nullptr);
  }
  if (const Json* data = lenient::member(args, "data"); data && data->is_object()) {
    // Copied last, so a data field with the same name replaces one set above.
    for (auto it = data->begin(); it != data->end(); ++it) k[it.key()] = it.value();
  }
  return k;
}

// Method and args are taken by value and live in this coroutine's frame, so the handlers can keep
// references to args across their waits.
asio::awaitable<void> handle_overlay_broadcast(OverlayServerState& state, std::string method, Json args) {
  if (method == "settings") {
    co_await settings(state, args);
  } else if (method == "control") {
    co_await control(state, args);
  } else if (method == "toAll") {
    co_await to_all(state, args);
  } else if (method == "adminPopup") {
    co_await admin_popup(state, args);
  } else if (method == "vouchBadgesToggled") {
    co_await vouch_badges(state, args);
  }
}

}  // namespace cv::overlay::game
