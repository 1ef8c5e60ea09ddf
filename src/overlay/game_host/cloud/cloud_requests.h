// The game host reaches the cloud only through the host: cloud_vouch_request
// out, cloud_vouch_result back, matched by id; and the short tasks built on
// it (reputation, saved settings, vouch counts, chat vouches, match-end
// notices) with the overlay:state push of changed Coin Match presets.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "games/game_emit.h"
#include "overlay/game_host/page_io.h"
#include "overlay/game_host/state.h"

namespace cv::overlay::game {

struct CloudVouchReply {
  Json data;
  bool ok = false;
};

// Hands a cloud_vouch_result to its waiting request; an unknown id is dropped.
void complete_cloud_request(OverlayServerState& state, std::uint64_t id, bool ok, Json data);
// Shutdown: every waiting request wakes with no reply.
void clear_cloud_requests(OverlayServerState& state);

// Sends the request and waits up to `limit` for its reply; nothing on time-out.
// Both waits are the caller's (`where`, wait_site.h).
boost::asio::awaitable<std::optional<CloudVouchReply>> cloud_request(OverlayServerState& state, std::string op,
                                                                     Json args, std::chrono::milliseconds limit,
                                                                     WaitSite where = WaitSite::current());
// A notice: no id, no reply. Never waits.
void post_cloud_vouch_notify(OverlayServerState& state, std::string op, Json args);

// Tasks the connect handler starts for a page.
boost::asio::awaitable<void> fetch_reputation(StatePtr state, std::string socket_id);
boost::asio::awaitable<void> handle_get_preset_settings(StatePtr state, std::string token, std::string socket_id);
// Tasks the Coin Match runner starts.
boost::asio::awaitable<void> handle_get_vouch_counts(StatePtr state, std::string username, std::string token,
                                                     std::string participant_key);
boost::asio::awaitable<void> handle_process_chat_vouch(StatePtr state, Json args, std::string chatter_id,
                                                       std::string chatter_username);
boost::asio::awaitable<void> notify_match_end_with_winner_card(StatePtr state, Json match_end,
                                                               std::optional<coin_match::WinnerCard> card);

// Into every "vouchAvailable" emit among `emits`: "eligible" and the proof
// fields that the cloud's match-end reply `data` holds.
void add_winner_card_proof(GameEmits& emits, const Json& data);

// The event to the room of every preset that has a page open.
boost::asio::awaitable<void> emit_to_connected_presets(OverlayServerState& state, std::string_view event,
                                                       Json payload);

// "overlay:state" to each preset whose Coin Match state changed, added to
// `pages`, or sent in one batch.
void add_overlay_state(OverlayServerState& state, PageSends& pages);
boost::asio::awaitable<void> emit_overlay_state(OverlayServerState& state);

}  // namespace cv::overlay::game
