// The game host's one shared record: every game engine's state and the
// bookkeeping of the overlay pages, each item behind its own lock, built once
// at start-up and shared by the command loop, the tick, the socket handlers
// and the short tasks they start.
//
// Lock order. A task holds one of these locks at a time, except for the
// chains below, which are taken outer lock first:
//   coin_match -> local_overlay
//   sr_pick_holders -> sr_reporting_sockets -> sr_socket_keys
// (the Spin Royale board claim and the hand-over of a board's picks on
// disconnect; see overlay/host/sr_guard.h). Nothing else nests. No lock is held across a co_await, and no game lock is
// ever taken on the socket strand (pages are reached through PageIo).
#pragma once

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "common/json.h"
#include "games/battle_score.h"
#include "games/coin_match.h"
#include "games/disc_drop.h"
#include "games/disc_drop_champions.h"
#include "games/guess_the_number.h"
#include "games/spin_royale/state.h"
#include "games/throne_king.h"
#include "host/sidecar_message.h"
#include "overlay/http/board_pages.h"
#include "overlay/host/page_io.h"
#include "overlay/overlay_command.h"
#include "runtime/channel.h"
#include "runtime/guarded.h"
#include "runtime/task_group.h"

namespace cv::overlay::host {

template <typename V>
using ByKey = std::map<std::string, V, std::less<>>;
using KeySet = std::set<std::string, std::less<>>;

struct ThroneKingGame {
  ThroneKingMatches matches;
  std::uint64_t second_mark_ms = 0;
  std::uint64_t last_start_ms = 0;
};

struct GiftStreak {
  std::int64_t count = 0;
  std::uint64_t at = 0;
};

// The nickname a Coin Match winner first chatted under, for the card whose
// window ends at `window_until`.
struct WinnerChatName {
  std::uint64_t window_until = 0;
  std::string nickname;
};

// Coin Match and vouch bookkeeping of the presets, beside the Coin Match records.
struct LocalOverlayState {
  // Pending finishes, winner cards and the streamer's user name, as the engine keeps them.
  CoinMatchSideState coin;
  std::vector<std::string> chat_vouch_keywords{"vouch"};
  ByKey<std::uint64_t> chat_vouch_marks;  // "token:user" -> ms
  ByKey<GiftStreak> gift_streaks;
  ByKey<std::uint64_t> seen_gift_msg_ids;  // gift message id -> ms
  ByKey<std::string> gift_streak_groups;
  ByKey<KeySet> qualified_bidders;
  ByKey<WinnerChatName> winner_chat_names;  // preset token -> name, beside its winner card
  std::uint64_t coin_match_started_at = 0;
  std::uint64_t coin_match_second_mark_ms = 0;
  std::uint64_t streak_prune_mark_ms = 0;
  std::uint64_t vouch_prune_mark_ms = 0;
  bool cloud_vouch_enabled = true;
};

// What the profile card overlay shows of the streamer.
struct ProfileCard {
  std::string unique_id;
  std::string nickname;
  std::string avatar_url;
  std::optional<std::string> room_id;
  std::optional<Json> last_follower;
  std::int64_t follower_count = 0;
  std::int64_t following_count = 0;
  std::int64_t viewer_count = 0;
  std::int64_t like_count = 0;
  std::uint64_t updated_at = 0;
  bool verified = false;
  bool has_data = false;
};

// Spin Royale page bookkeeping (filled by the Spin Royale page handlers).
struct SrRejectNotes {
  std::set<std::tuple<std::string, std::uint64_t, std::uint64_t>> seen;
  std::uint32_t reports = 0;
  std::uint32_t cut = 0;
};
struct SrPickHolder {
  std::string picks_key;
  std::string holder_socket;
  std::optional<std::uint64_t> released;
};
struct SrSocketKey {
  std::string preset_token;
  std::string picks_key;
};
struct SrBoardCopy {
  std::optional<std::uint64_t> players_reported;
  std::string preset_token;
  std::string socket;
  // Set once the copy's socket has disconnected (PageSocket::gone): a
  // re-check neither answers nor parks it again after its cleanup.
  std::shared_ptr<const std::atomic<bool>> gone;
  std::uint64_t parked_at = 0;
};
struct SrEntriesDebounce {
  std::optional<std::uint64_t> last_push;
  bool pending = false;
};
// A Spin Royale winner whose chat lines go on the overlay until `until`.
struct SrChatWindow {
  std::string username;
  std::string user_id;
  std::string name;
  std::optional<std::string> nickname;
  std::uint64_t until = 0;
};
// A viewer a restore put back on a wheel, with whether the restored board
// had them spend by hand or with real coins.
struct SrRestoredCredit {
  std::uint64_t at = 0;
  bool manual = false;
  bool paid = false;
};
// What restores put back on a preset's wheel; `history_restored` once a
// board came back from the saved state or the history.
struct SrRestoredBoard {
  ByKey<SrRestoredCredit> viewers;
  bool history_restored = false;
};
// Spin Royale bookkeeping of the host beside the engine, written when a
// page reports a match end. Page events of invented preset tokens are
// bounded through `page_presets` (pages/spin_royale/sr_page_bounds.h).
struct SrHostNotes {
  ByKey<std::uint64_t> activity_until;  // preset token -> end of its vouch window (ms)
  ByKey<SrChatWindow> chat_windows;
  ByKey<std::uint64_t> page_presets;  // preset token -> its last Spin Royale page event (ms)
  ByKey<SrRestoredBoard> restored;    // preset token -> its restored viewers
  bool match_end_notices = true;
};

// A cloud request waiting for its `cloud_vouch_result` (cloud_requests.h).
struct CloudReplySlot;

// Shared-owned (HostPtr): runners that start tasks hand them a handle of their own.
struct OverlayServerState : std::enable_shared_from_this<OverlayServerState> {
  OverlayServerState(boost::asio::any_io_executor executor, std::shared_ptr<PageIo> pages,
                     rt::Sender<SidecarMessage> host_tx, std::shared_ptr<const OverlayConfig> assets,
                     std::uint64_t now);

  // Fixed at construction.
  std::shared_ptr<PageIo> pages;
  rt::Sender<SidecarMessage> host_tx;
  std::shared_ptr<const OverlayConfig> assets;
  bool reputation_lookup = true;
  std::uint64_t silent_holder_delay_ms = 45'000;
  // How long a cloud request waits for the host's reply; tests shorten them.
  std::chrono::milliseconds cloud_reply_limit{90'000};
  std::chrono::milliseconds cloud_settings_limit{60'000};
  // Every task the host starts; closed once at shutdown, which aborts them all.
  rt::TaskGroup tasks;
  std::atomic<bool> shutting_down{false};
  std::atomic<std::uint64_t> next_cloud_request_id{1};
  // Page events the host channel had no room for, since the last log line.
  std::atomic<std::uint64_t> relay_drops{0};
  std::atomic<std::uint64_t> relay_drops_logged_at{0};

  // Presence and settings of the presets
  rt::Guarded<ByKey<std::uint32_t>> overlay_counts;
  rt::Guarded<ByKey<Json>> preset_settings;
  rt::Guarded<ByKey<rt::TaskHandle>> disconnect_grace_tasks;
  rt::Guarded<ByKey<std::vector<std::uint64_t>>> overlay_reload_marks;
  rt::Guarded<ByKey<std::uint64_t>> notice_keys;

  // Spin Royale pages
  rt::Guarded<KeySet> sr_legacy_sockets;
  rt::Guarded<ByKey<std::vector<std::uint64_t>>> sr_reload_marks;
  rt::Guarded<KeySet> quarantined_presets;
  rt::Guarded<ByKey<SrRejectNotes>> sr_reject_notes;
  rt::Guarded<ByKey<std::uint32_t>> sr_reject_counts;
  rt::Guarded<KeySet> sr_reporting_sockets;
  rt::Guarded<ByKey<SrPickHolder>> sr_pick_holders;
  rt::Guarded<ByKey<SrSocketKey>> sr_socket_keys;
  rt::Guarded<ByKey<Json>> sr_sync_reports;
  rt::Guarded<ByKey<SrBoardCopy>> sr_board_copies;
  rt::Guarded<ByKey<SrEntriesDebounce>> sr_entries_debounce;
  rt::Guarded<KeySet> sr_entries_presets;
  rt::Guarded<SrHostNotes> sr_notes;

  // Disc Drop beside its engine state
  rt::Guarded<ChampionBoards> dd_champions;
  rt::Guarded<ByKey<std::uint64_t>> dd_sync_marks;  // player syncs refused until then
  rt::Guarded<ByKey<std::uint64_t>> dd_sync_used;   // last stored player sync (ms), to bound ball_syncs

  // Cloud requests through the host
  rt::Guarded<std::map<std::uint64_t, std::shared_ptr<CloudReplySlot>>> pending_cloud_requests;
  rt::Guarded<ByKey<std::uint64_t>> recent_chat_vouchers;  // lower-case user name -> ms
  rt::Guarded<ByKey<std::string>> latest_winner_cards;     // preset token -> match id

  // The games
  rt::Guarded<BattleScoreEngine> battle_score;
  rt::Guarded<GuessTheNumber> guess_the_number;
  rt::Guarded<LocalOverlayState> local_overlay;
  rt::Guarded<SpinRoyaleState> spin_royale;
  rt::Guarded<ThroneKingGame> throne_king;
  rt::Guarded<DiscDropState> disc_drop;
  rt::Guarded<CoinMatchBundle> coin_match;
  rt::Guarded<ProfileCard> profile_card;

  // The chosen board of each game, shared with the board pages.
  std::shared_ptr<board::BoardLinks> board_links;
};

using HostPtr = std::shared_ptr<OverlayServerState>;

// "preset:{token}": every overlay page of a preset.
std::string preset_room(std::string_view token);

bool is_preset_quarantined(OverlayServerState& state, std::string_view token);
bool preset_has_active_game(OverlayServerState& state, std::string_view token);
std::vector<std::string> coin_match_vouch_presets(OverlayServerState& state, std::uint64_t at);
std::optional<std::string> string_field_either(const Json& first, const Json& second, std::string_view key);

// Sends to the host, waiting while the channel is full; lost when the
// writer has gone.
boost::asio::awaitable<void> send_host(OverlayServerState& state, SidecarMessage message);
boost::asio::awaitable<void> send_host_event(OverlayServerState& state, std::string channel, Json data);
// For events that pages relay to the host: never waits. A full channel
// drops the event; the drops are counted and logged at most once per 10 s.
void relay_host_event(OverlayServerState& state, std::string channel, Json data);

}  // namespace cv::overlay::host
