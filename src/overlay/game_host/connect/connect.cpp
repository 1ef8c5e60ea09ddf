/*
 * Turns a socket's auth payload into rooms, page events and the messages that bring a page up to
 * the current state of its preset. An entries view gets only its rooms, settings and entries,
 * while an overlay page gets its handlers first and then a spawned connect task. That task joins
 * presence and rooms, applies the wheel's guard and hold, restores running games and falls back to
 * preset settings when none was restored. The auth is parsed once and then only read, and the
 * page's gone flag is shared between the disconnect handler and the connect steps. Order matters
 * throughout, because each co_await lets a disconnect or a release run in between.
 */
#include "overlay/game_host/connect/connect.h"

#include <algorithm>

#include "common/clock.h"
#include "common/hex.h"
#include "common/lenient_json.h"
#include "games/host_events.h"
#include "games/page_events.h"
#include "games/spin_royale/spin_royale.h"
#include "overlay/game_host/cloud/cloud_requests.h"
#include "overlay/game_host/connect/profile_card.h"
#include "overlay/game_host/page_way/host_send.h"
#include "overlay/game_host/page_way/page_frame.h"
#include "overlay/game_host/spin_royale/sr_entries.h"
#include "overlay/game_host/spin_royale/sr_guard.h"
#include "overlay/http/board_pages.h"

namespace cv::overlay::game {

namespace asio = boost::asio;

namespace {

constexpr std::string_view kEntriesView = "sr-entries";
constexpr std::string_view kSpinRoyaleBoard = "SPIN_ROYALE";
constexpr std::string_view kCardRoom = "tiktokcard";
constexpr std::size_t kSavedSettingsTokenLength = 64;
// Counted in bytes after trimming. A longer document name is dropped rather than cut, so two long
// names with the same beginning can't end up sharing a picks key.
constexpr std::size_t kMaxSrDocLength = 64;
// Pages below this picks protocol leave the picks to the server's own draw.
constexpr std::uint64_t kSrPicksProtocol = 2;

using lenient::find_text;
using lenient::member;
using lenient::member_or_null;

// True for an empty text as well, so the caller has to check the length itself.
bool all_hex(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return hex::digit_value(c) >= 0; });
}

Json settings_emit(Json settings) {
  Json payload = Json::object();
  payload["settings"] = std::move(settings);
  return payload;
}

Json start_control(Json settings) {
  Json control = Json::object();
  control["command"] = "start";
  control["settings"] = std::move(settings);
  return control;
}

Json initial_state() {
  Json state = Json::object();
  for (const char* key : {"topGifters", "topLikers", "topGiftWeekly", "topGiftDaily"}) state[key] = Json::array();
  return state;
}

bool non_empty_array(const Json& object, std::string_view key) {
  const Json* value = member(object, key);
  return value && value->is_array() && !value->empty();
}

// A game whose settings snapshot says it runs: its settings and "start".
bool restore_started_game(OverlayServerState& state, const std::string& socket_id,
                          std::optional<std::pair<Json, bool>> snapshot) {
  if (!snapshot || !snapshot->second || !snapshot->first.is_object()) return false;
  // The settings are copied for this message and moved into the next one, so the two emits can't
  // be swapped without moving the copy. The page also gets its settings before it is told to
  // start.
  state.pages->emit_socket(socket_id, std::string(game_events::kOverlaySettings), settings_emit(snapshot->first));
  state.pages->emit_socket(socket_id, std::string(game_events::kOverlayControl), start_control(std::move(snapshot->first)));
  return true;
}

bool restore_coin_match(OverlayServerState& state, const std::string& socket_id, const std::string& token) {
  Json settings;
  Json match_state;
  {
    auto& coin = state.coin_match;
    auto it = coin.matches.find(token);
    // Each condition alone makes the restore fail, and the caller then goes on to the other games.
    // A match that is stored but not running counts as no match.
    if (it == coin.matches.end() || !it->second.running || it->second.type != "COIN_MATCH" ||
        it->second.settings.is_null()) {
      return false;
    }
    // Copied, not moved, because the running match keeps using its own settings.
    settings = it->second.settings;
    match_state = coin_match_state_json(coin, token).value_or(Json(nullptr));
  }
  // The plain settings message goes out without the countdown, while the restore message below
  // carries the settings unchanged. The stripped copy must be made before the move into that
  // message.
  state.pages->emit_socket(socket_id, std::string(game_events::kOverlaySettings), settings_emit(settings_without_countdown(settings)));
  Json restore = Json::object();
  restore["presetToken"] = token;
  restore["settings"] = std::move(settings);
  restore["state"] = std::move(match_state);
  state.pages->emit_socket(socket_id, "overlay:restoreMatch", std::move(restore));
  return true;
}

bool restore_disc_drop(OverlayServerState& state, const std::string& socket_id, const std::string& token) {
  std::optional<std::pair<Json, bool>> snapshot;
  std::optional<Json> sync;
  {
    auto& dd = state.disc_drop;
    snapshot = disc_drop_settings_snapshot(dd, token);
    // A game that isn't running ends here, so its page gets neither settings nor player board from
    // this function.
    if (!snapshot || !snapshot->second || !snapshot->first.is_object()) return false;
    sync = disc_drop_player_sync_for(dd, token);
  }
  Json& settings = snapshot->first;
  state.pages->emit_socket(socket_id, std::string(game_events::kOverlaySettings), settings_emit(settings));
  // Moves the settings out of the snapshot, which is why they were emitted first. From here on the
  // reference above must not be read.
  Json control = start_control(std::move(settings));
  // Hydration is added only when the sync holds a player array. Otherwise the start command goes
  // out without that member and the page starts with the settings alone.
  if (sync && member(*sync, "players") && member(*sync, "players")->is_array()) {
    const Json game_state = member_or_null(*sync, "gameState");
    Json hydration = Json::object();
    hydration["phase"] = member_or_null(game_state, "phase");
    hydration["round"] = member_or_null(game_state, "round");
    hydration["players"] = *member(*sync, "players");
    hydration["pendingQueue"] = member_or_null(*sync, "pendingQueue");
    control["hydration"] = std::move(hydration);
  }
  state.pages->emit_socket(socket_id, std::string(game_events::kOverlayControl), std::move(control));
  if (sync) {
    // The board is built from the same sync as the hydration, so the two agree on the players. It
    // is sent when either list has someone in it; with both empty the page gets no board message.
    Json board = disc_drop_player_sync_entries(*sync, token, game_now(state));
    if (non_empty_array(board, "players") || non_empty_array(board, "queuePlayers")) {
      state.pages->emit_socket(socket_id, std::string(game_events::kDiscDropLeaderboardEvent), std::move(board));
    }
  }
  return true;
}

// A preset's cached settings, or for a token the cloud knows and no game in
// play, a request for its saved settings.
void send_preset_settings(const StatePtr& state, const std::string& socket_id, const std::string& token) {
  std::optional<Json> cached;
  {
    auto& settings = state->preset_settings;
    if (auto it = settings.find(token); it != settings.end()) cached = it->second;
  }
  if (cached) {
    // Just these two members are passed on; anything else in the cached entry stays on the server.
    Json payload = Json::object();
    payload["settings"] = member_or_null(*cached, "settings");
    payload["customization"] = member_or_null(*cached, "customization");
    state->pages->emit_socket(socket_id, std::string(game_events::kOverlaySettings), std::move(payload));
    return;
  }
  // The length test comes first since it is the cheapest, and it also rules out the empty token
  // that all_hex would accept. A token of 63 hex digits, or of 64 characters with a "g" among
  // them, starts no request.
  if (token.size() == kSavedSettingsTokenLength && all_hex(token) && !preset_has_active_game(*state, token)) {
    state->tasks.spawn(handle_get_preset_settings(state, token, socket_id));
  }
}

// The page's picks key and legacy mark, kept only while the socket lives:
// the gone mark is checked right before each add, with no wait between, and
// the disconnect cleanup runs only after the socket is marked gone.
void note_sr_socket(OverlayServerState& state, const PageSocket& page, const ConnectAuth& auth) {
  {
    auto& keys = state.sr_socket_keys;
    if (page.gone.load()) return;
    // Replaces an earlier entry of the same socket, so running this twice leaves one key.
    keys.insert_or_assign(page.id, SrSocketKey{page.token, sr_picks_key(auth, page.id)});
  }
  // Values 0 and 1 are marked legacy, 2 and above are not. The gone flag is tested again so that
  // this add has its own check.
  if (auth.sr_picks < kSrPicksProtocol) {
    auto& legacy = state.sr_legacy_sockets;
    if (!page.gone.load()) legacy.insert(page.id);
  }
}

// With the guard in force: a page of the old picks protocol gets its idle
// wheel refreshed or a reload, and one that never says what it is gets
// watched for silence; a picks-aware page is told the server picks.
void guard_new_page(const StatePtr& state, const PageSocket& page, const ConnectAuth& auth) {
  const std::string& token = page.token;
  // Without an active guard the page is told nothing here, whatever picks protocol it speaks.
  if (!sr_guard_active_for(*state, token)) return;
  if (auth.sr_picks >= kSrPicksProtocol) {
    state->pages->emit_socket(page.id, std::string(game_events::kSrServerPicks), Json{{"enabled", true}});
    return;
  }
  const std::uint64_t now = game_now(*state);
  bool known = false;
  bool refreshed = false;
  {
    auto& sr = state->spin_royale;
    // A preset counts as known with either a stored sync or a match. For an unknown one there is
    // no wheel to refresh, and the page is neither reloaded nor watched.
    known = sr_stored_sync(sr, token) || sr_find_match(sr, token);
    if (known) refreshed = sr_idle_sync_unrestorable(sr, token, now);
  }
  if (!known) return;
  if (!refreshed) push_overlay_reload(*state, page.id, token, now);
  // Zero means the page sent no usable "srPicks". A page that says 1 is refreshed or reloaded like
  // this one but isn't watched, since it has declared itself.
  if (auth.sr_picks == 0) state->tasks.spawn(silent_token_holder_task(state, token, page.id));
}

// The preset's wheel as the page left it; true when a round runs on it.
bool restore_spin_royale(OverlayServerState& state, const std::string& socket_id, const std::string& token,
                         std::uint64_t now) {
  std::optional<std::pair<Json, Json>> pair = sr_write_game_state(state.spin_royale, token, now);
  if (!pair) return false;
  auto& [settings, doc] = *pair;
  // Read before the document is moved into the emit below.
  const bool running = lenient::flag(lenient::member_or_null(doc, "gameState"), "isRunning");
  if (settings.is_object()) state.pages->emit_socket(socket_id, std::string(game_events::kOverlaySettings), settings_emit(std::move(settings)));
  // Sent even when no round runs. An idle wheel therefore reaches the page while the function
  // returns false, and the caller still sends the preset's settings if no other game was restored.
  state.pages->emit_socket(socket_id, std::string(game_events::kSrPlayerSync), std::move(doc));
  return running;
}

// The host's leaderboard of the preset's stored wheel, when it has one.
std::optional<Json> sr_restore_leaderboard(OverlayServerState& state, const std::string& token, std::uint64_t now) {
  auto& sr = state.spin_royale;
  const SrPreset* preset = sr_find_preset(sr, token);
  const bool known = preset && (preset->tracked || preset->match);
  // While the guard holds the preset, no leaderboard is built, even if a stored wheel exists.
  if (!known || sr_guard_holding(sr, token, now)) return std::nullopt;
  const Json* stored = sr_stored_sync(sr, token);
  if (!stored) return std::nullopt;
  return build_spin_entries(*stored, token, now);
}

}  // namespace

ConnectAuth read_connect_auth(const Json& auth) {
  ConnectAuth out;
  // An empty "presetToken" doesn't hide "token": with "" and "abc" the result is "abc". If neither
  // is a text, the token stays empty and the page is served without a preset.
  if (const std::string* preset = find_text(auth, "presetToken"); preset && !preset->empty()) {
    out.token = *preset;
  } else if (const std::string* token = find_text(auth, "token")) {
    out.token = *token;
  }
  const std::string* view = find_text(auth, "view");
  out.entries_view = view && *view == kEntriesView;
  const Json* preview = member(auth, "dashboardPreview");
  out.preview = preview && preview->is_boolean() && preview->get<bool>();
  if (auto key = board::board_key_from_auth(auth)) out.board = std::string(*key);
  const Json* picks = member(auth, "srPicks");
  // A negative number, a fraction or a text such as "2" leaves the value at 0, the same as a page
  // that sent nothing.
  if (picks && picks->is_number_unsigned()) out.sr_picks = picks->get<std::uint64_t>();
  if (const std::string* doc = find_text(auth, "srDoc")) {
    std::string trimmed = sr_json_text_field(*doc);
    if (!trimmed.empty() && trimmed.size() <= kMaxSrDocLength) out.sr_doc = std::move(trimmed);
  }
  return out;
}

std::string sr_picks_key(const ConnectAuth& auth, std::string_view socket_id) {
  // The prefixes keep the two kinds apart: a document named "x" gives "d:x", a socket with id "x"
  // gives "s:x". A page that reconnects with the same document name gets the same key again, while
  // one without a name is keyed by its new socket id.
  return auth.sr_doc ? "d:" + *auth.sr_doc : "s:" + std::string(socket_id);
}

namespace {

// The restore itself; `sr_leaderboard`, when given, receives the host's Spin
// Royale leaderboard of the preset, which the caller sends.
bool restore_games(OverlayServerState& state, const std::string& socket_id, const std::string& token,
                   std::optional<Json>* sr_leaderboard) {
  // A running Coin Match is the whole page: no other game is restored.
  if (restore_coin_match(state, socket_id, token)) return true;
  // Read once, so the wheel and its leaderboard are computed for the same moment.
  const std::uint64_t now = game_now(state);
  bool restored = restore_spin_royale(state, socket_id, token, now);
  // Filled whether or not a round runs. After an early return for a Coin Match it is left
  // untouched, so the caller's optional stays empty.
  if (sr_leaderboard) *sr_leaderboard = sr_restore_leaderboard(state, token, now);
  std::optional<std::pair<Json, bool>> throne = throne_king_settings_snapshot(state.throne_king.matches, token);
  // The |= evaluates its right side even when restored is already true. Replacing it with || would
  // skip the remaining games of a preset that runs several at once.
  restored |= restore_started_game(state, socket_id, std::move(throne));
  std::optional<std::pair<Json, bool>> guess = guess_settings_snapshot(state.guess_the_number, token);
  restored |= restore_started_game(state, socket_id, std::move(guess));
  std::optional<Json> champions;
  {
    auto& boards = state.dd_champions;
    if (auto it = boards.find(token); it != boards.end() && !it->second.empty()) {
      champions = champions_json(boards, token);
    }
  }
  // Champions are sent without touching the result: a preset that has only champions still counts
  // as not restored and gets its settings from the caller.
  if (champions) state.pages->emit_socket(socket_id, std::string(game_events::kDiscDropChampionsEvent), std::move(*champions));
  restored |= restore_disc_drop(state, socket_id, token);
  return restored;
}

}  // namespace

bool restore_running_games(OverlayServerState& state, const std::string& socket_id, const std::string& token) {
  // With no place for the leaderboard, it isn't built at all, so this path sends to the given
  // socket only.
  return restore_games(state, socket_id, token, nullptr);
}

asio::awaitable<void> connect_overlay_page(StatePtr state, std::shared_ptr<PageSocket> page, ConnectAuth auth) {
  assert_on_game_strand(*state);
  // Both references point into the PageSocket. They stay valid across the waits because the
  // coroutine holds its own shared pointer to it.
  const std::string& id = page->id;
  const std::string& token = page->token;
  // Finished before the count is read below, so the number sent reflects what the join changed. A
  // preview takes no part in presence but is still told the count.
  if (!token.empty() && !page->preview) co_await overlay_join(state, page);

  if (!token.empty()) {
    std::uint32_t count = 0;
    {
      auto& counts = state->overlay_counts;
      if (auto it = counts.find(token); it != counts.end()) count = it->second;
    }
    Json current = Json::object();
    current["count"] = count;
    state->pages->emit_socket(id, std::string(game_events::kPresetOverlayCount), std::move(current));

    co_await state->pages->join(id, preset_room(token));
    if (page->preview) co_await state->pages->join(id, preview_room(token));
    // A preview joins no board room, even when its auth names a board.
    if (!page->preview && auth.board) co_await state->pages->join(id, board::board_room(*auth.board));

    if (!page->preview) {
      note_sr_socket(*state, *page, auth);
      guard_new_page(state, *page, auth);
    }

    // The room is joined before the pause is sent. A release that comes later then finds the page
    // in the room, and the second test covers one that came during the join.
    if (is_preset_quarantined(*state, token)) {
      co_await state->pages->join(id, std::string(kSrHeldRoom));
      state->pages->emit_socket(id, std::string(game_events::kSrPaused), Json{{"paused", true}});
      // A release that ran between the test and the join has missed this page.
      if (!is_preset_quarantined(*state, token)) {
        co_await state->pages->leave(id, std::string(kSrHeldRoom));
        // A hold taken while the page left moves it back in and pauses it.
        if (!is_preset_quarantined(*state, token)) {
          state->pages->emit_socket(id, std::string(game_events::kSrPaused), Json{{"paused", false}});
        }
      }
    } else if (auth.sr_picks != 0) {
      state->pages->emit_socket(id, std::string(game_events::kSrPaused), Json{{"paused", false}});
    }

    std::optional<Json> sr_board;
    const bool restored = restore_games(*state, id, token, &sr_board);
    // Relayed through the host event path and not emitted to this socket, and only after the
    // restore has sent the page its games.
    if (sr_board) relay_host_event(*state, std::string(game_events::kSpinRoyaleLeaderboard), std::move(*sr_board));
    // A socket already gone needs no settings nor cloud lookups.
    if (!page->gone.load()) {
      if (!restored) send_preset_settings(state, id, token);
      // Runs whether or not a game was restored, provided a lookup is configured.
      if (state->reputation_lookup) state->tasks.spawn(fetch_reputation(state, id));
    }
  }

  // Outside the token block: a page without a preset still joins the card room and gets the
  // snapshot. The join comes first, so a change broadcast to the room after the snapshot reaches
  // the page too.
  if (!page->preview) {
    co_await state->pages->join(id, std::string(kCardRoom));
    state->pages->emit_socket(id, std::string(game_events::kProfileCardSnapshot), profile_card_json(*state));
  }
  // The last message of the connect, sent to previews and to pages without a token as well. Its
  // lists are empty.
  state->pages->emit_socket(id, "overlay:initialState", initial_state());
}

asio::awaitable<void> connect_entries_view(StatePtr state, std::string socket_id, std::string token) {
  assert_on_game_strand(*state);
  if (!token.empty()) co_await add_sr_entries_preset(state, token);
  // Both payloads are built before either is sent, and the settings go first. A view without
  // stored settings gets the entries alone; an empty token skips only the registration above.
  std::optional<Json> settings = sr_entries_settings_payload(*state, token);
  Json entries = sr_board_payload(*state, token, game_now(*state));
  if (settings) state->pages->emit_socket(socket_id, std::string(game_events::kSrEntriesSettings), std::move(*settings));
  state->pages->emit_socket(socket_id, std::string(game_events::kSrEntries), std::move(entries));
}

void accept_overlay_socket(const StatePtr& state, const std::shared_ptr<sio::Socket>& socket,
                           std::span<const PageRoute> routes) {
  ConnectAuth auth = read_connect_auth(socket->handshake().auth);
  if (auth.entries_view) {
    // Entries views only listen: no page events, no presence.
    if (!auth.token.empty()) socket->join(sr_entries_room(auth.token));
    // The Spin Royale board is the one board an entries view can join; any other board in its auth
    // is ignored.
    if (!auth.preview && auth.board == kSpinRoyaleBoard) socket->join(board::board_room(kSpinRoyaleBoard));
    state->tasks.spawn(connect_entries_view(state, socket->id(), std::move(auth.token)));
    return;
  }

  // Shared by the disconnect handler, the page-event handlers and the connect task, so it lives
  // until the last of them lets go.
  auto page = std::make_shared<PageSocket>(socket->id(), auth.token, auth.preview);
  socket->on_disconnect([state, page](sio::Socket&, std::string_view) {
    // The flag is set at once on the socket's side, while the cleanup is queued as a task. Connect
    // steps already under way can thus see that the page left before the cleanup has run.
    page->gone.store(true);
    state->tasks.spawn(on_overlay_disconnect(state, page));
  });
  if (!page->token.empty()) {
    // The last argument is an aliasing pointer: it points at the gone flag but shares ownership of
    // the whole PageSocket, so the flag can't outlive its page. A page without a token registers
    // no page events.
    register_page_events(state, *socket, routes, page->token, page->preview,
                         std::shared_ptr<const std::atomic<bool>>(page, &page->gone));
  }
  // Must stay last, since page and auth are moved away here and the handlers above have to be in
  // place before the connect steps run.
  state->tasks.spawn(connect_overlay_page(state, std::move(page), std::move(auth)));
}

}  // namespace cv::overlay::game
