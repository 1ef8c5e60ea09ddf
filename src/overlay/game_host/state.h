// The game host's one record: every game engine's state and the bookkeeping
// of the overlay pages, built once at start-up and owned by the game strand.
// The command loop, the tick, every page event's handler, the live intake
// and every task the host starts run on that strand, one handler at a time,
// so nothing here has a lock.
//
// The rule that keeps it correct: a decision and the state change it makes
// happen with no co_await between them; sends and emits come after the
// change, and code after a co_await re-reads what it needs (another handler
// may have run in the wait).
//
// What crosses threads is named where it is declared: `shutting_down` (read
// by the socket strand's connect handler), `board_links` (read by the HTTP
// board pages), `tasks` (spawned into from the socket strand),
// `page_event_bytes`, `page_waiting_bytes`, `page_statuses_past_bound`, `page_events_on_the_way`,
// `waiting_statuses` and `budget` (counted by the page queues), and
// `host_outbox_has_room` and `host_outbox_room` (kept by the strand for
// the page queues); the pages are
// reached only through PageIo, and store files are written on the blocking
// pool, whose failures come back to the strand by a post.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/strand.hpp>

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
#include "games/coin_match_state_text.h"
#include "games/disc_drop.h"
#include "games/disc_drop_champions.h"
#include "games/guess_the_number.h"
#include "games/spin_royale/state.h"
#include "games/throne_king.h"
#include "host/sidecar_message.h"
#include "overlay/http/board_pages.h"
#include "overlay/game_host/by_key.h"
#include "overlay/game_host/game_timers.h"
#include "overlay/game_host/page_io.h"
#include "overlay/game_host/page_way/host_outbox.h"
#include "overlay/game_host/page_way/page_drop_tally.h"
#include "overlay/game_host/page_way/waiting_statuses.h"
#include "overlay/game_host/spin_royale/sr_host_preset.h"
#include "overlay/overlay_command.h"
#include "runtime/byte_budget.h"
#include "runtime/channel.h"
#include "runtime/task_group.h"
#include "runtime/wake.h"

namespace cv::overlay::game {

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
  // The preset's round when the request was parked (pages::sr_spin_round):
  // a reset or a new round since drops it.
  std::uint64_t round = 0;
};
struct SrEntriesDebounce {
  std::optional<std::uint64_t> last_push;
  bool pending = false;
};

// The grace task of a preset whose last page left, numbered so that only
// that task takes its own entry away.
struct DisconnectGrace {
  rt::TaskHandle task;
  std::uint64_t number = 0;
};

// A cloud request waiting for its `cloud_vouch_result` (cloud_requests.h).
struct CloudReplySlot;
struct SaveWriters;

// Shared-owned (StatePtr): runners that start tasks hand them a handle of their own.
struct OverlayServerState : std::enable_shared_from_this<OverlayServerState> {
  // The game strand is a new strand of `executor`.
  OverlayServerState(boost::asio::any_io_executor executor, std::shared_ptr<PageIo> pages,
                     rt::Sender<SidecarMessage> host_tx, std::shared_ptr<const OverlayConfig> assets,
                     std::uint64_t now);

  // The one owner of everything below.
  boost::asio::strand<boost::asio::any_io_executor> game;

  // Fixed at construction.
  std::shared_ptr<PageIo> pages;
  rt::Sender<SidecarMessage> host_tx;
  // What a page event holds on its whole way to the host: the page queues,
  // the host outbox, the host channel and its writer draw on it together.
  // The host channel's own budget, or one without a limit when the channel
  // has none.
  std::shared_ptr<rt::ByteBudget> budget;
  std::shared_ptr<const OverlayConfig> assets;
  bool reputation_lookup = true;
  std::uint64_t silent_holder_delay_ms = 45'000;
  // How long a cloud request waits for the host's reply; tests shorten them.
  std::chrono::milliseconds cloud_reply_limit{90'000};
  std::chrono::milliseconds cloud_settings_limit{60'000};
  // How the host's waits end (game_timers.h): none, a steady timer each.
  std::shared_ptr<GameTimers> timers;
  // Every task the host starts, all on the game strand; closed once at
  // shutdown, which aborts them all. Spawned into from the socket strand too.
  rt::TaskGroup tasks;
  // The game tick's task, which the shutdown lets finish its pass.
  rt::TaskHandle tick_task;
  // Set by the shutdown on the game strand; read by the socket strand's
  // connect handler to turn late pages away.
  std::atomic<bool> shutting_down{false};
  std::uint64_t next_cloud_request_id = 1;
  // What waits for room in the host channel, and the one task that moves it
  // there (not a host task: it outlives the shutdown's close to deliver the
  // last messages). Senders of kept messages wait in `kept_waiters` while
  // the outbox holds its bound of them; `outbox_drained` wakes the shutdown.
  HostOutbox host_outbox;
  // Whether the outbox is within half its bounds (HostOutbox::has_room), and
  // how many more messages it takes before its count bound drops one, for
  // the socket strand's page queues; kept by the game strand.
  std::atomic<bool> host_outbox_has_room{true};
  std::atomic<std::size_t> host_outbox_room{HostOutboxLimits{}.count};
  bool host_pump_running = false;
  std::vector<std::shared_ptr<rt::Wake>> kept_waiters;
  std::shared_ptr<rt::Wake> outbox_drained = std::make_shared<rt::Wake>();
  // What waits in every page queue together (page_frame.h), by estimate:
  // taken and given back by the queues under their own locks; of it, what
  // waits in their slots for room on the way (a page's newest status).
  std::atomic<std::size_t> page_event_bytes{0};
  std::atomic<std::size_t> page_waiting_bytes{0};
  // Of what waits in the slots, what came past the bound of every queue
  // (page_frame.h, kPageStatusesPastBound).
  std::atomic<std::size_t> page_statuses_past_bound{0};
  // How many events that are only passed on are on the way to the host,
  // every page's together (PageEvent::on_the_way): shared with the tokens
  // that count them, which may outlive the state in the host channel.
  std::shared_ptr<std::atomic<std::size_t>> page_events_on_the_way =
      std::make_shared<std::atomic<std::size_t>>(0);
  // The pages whose newest status waits for room on the way.
  std::shared_ptr<WaitingStatuses> waiting_statuses = std::make_shared<WaitingStatuses>();
  // What the page queues dropped and the host has not been told yet.
  PageDropTally page_drops;
  // The same for the events relayed between pages that a page missed
  // because it did not read (missed_relays.h).
  PageDropTally relay_drops;

  // Presence and settings of the presets
  ByKey<std::uint32_t> overlay_counts;
  ByKey<Json> preset_settings;
  ByKey<DisconnectGrace> disconnect_grace_tasks;
  std::uint64_t disconnect_graces_started = 0;
  ByKey<std::vector<std::uint64_t>> overlay_reload_marks;
  ByKey<std::uint64_t> notice_keys;

  // Spin Royale pages, by page socket
  KeySet sr_legacy_sockets;
  ByKey<std::vector<std::uint64_t>> sr_reload_marks;
  KeySet sr_reporting_sockets;
  ByKey<SrSocketKey> sr_socket_keys;
  ByKey<Json> sr_sync_reports;
  ByKey<SrBoardCopy> sr_board_copies;
  // The entries views of the presets, by preset token, as long as they have
  // views (their own bounds, presence.cpp).
  ByKey<SrEntriesDebounce> sr_entries_debounce;
  // Presets whose entries views are refreshed -> the number of their last
  // add, so a look at the views that waited knows which adds came meanwhile.
  ByKey<std::uint64_t> sr_entries_presets;
  std::uint64_t sr_entries_adds = 0;
  // The host's record of each preset; page events of invented preset
  // tokens are bounded through its `page_seen` (pages/spin_royale/frame.h).
  SrHostPresets sr_presets;
  // Presets of the host's own among those with a page event, as last
  // counted when the page-made ones were bounded (pages/spin_royale/frame.h).
  std::size_t sr_page_seen_held = 0;
  bool sr_match_end_notices = true;

  // Disc Drop beside its engine state
  ChampionBoards dd_champions;
  ByKey<std::uint64_t> dd_sync_marks;  // player syncs refused until then
  ByKey<std::uint64_t> dd_sync_used;   // last stored player sync (ms), to bound ball_syncs

  // Cloud requests through the host
  std::map<std::uint64_t, std::shared_ptr<CloudReplySlot>> pending_cloud_requests;
  ByKey<std::uint64_t> recent_chat_vouchers;  // lower-case user name -> ms
  ByKey<std::string> latest_winner_cards;     // preset token -> match id

  // The games
  BattleScoreEngine battle_score;
  GuessTheNumber guess_the_number;
  LocalOverlayState local_overlay;
  SpinRoyaleState spin_royale;
  ThroneKingGame throne_king;
  DiscDropState disc_drop;
  CoinMatchBundle coin_match;
  CoinMatchStateWriter coin_match_state_text;  // the pages' state of each match, bidders' rows kept as text
  ProfileCard profile_card;
  // Where the games' saves go (save_writers.h); none: written at once.
  std::shared_ptr<SaveWriters> save_writers;

  // The chosen board of each game, shared with the HTTP board pages on the
  // socket strand: the one item behind a lock of its own (BoardLinks).
  std::shared_ptr<board::BoardLinks> board_links;
};

using StatePtr = std::shared_ptr<OverlayServerState>;

// Debug builds stop when game state is touched off the game strand.
void assert_on_game_strand(const OverlayServerState& state);

// "preset:{token}": every overlay page of a preset.
std::string preset_room(std::string_view token);

bool is_preset_quarantined(OverlayServerState& state, std::string_view token);
bool preset_has_active_game(OverlayServerState& state, std::string_view token);
std::vector<std::string> coin_match_vouch_presets(OverlayServerState& state, std::uint64_t at);
std::optional<std::string> string_field_either(const Json& first, const Json& second, std::string_view key);

}  // namespace cv::overlay::game
