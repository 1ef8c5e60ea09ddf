// Live events into the game host, one at a time in arrival order: gifts and
// chat into the games, the stream's events relayed to the pages, the
// last-event records, the profile card, battles and the cloud's notices.
// Nothing here waits on a page: emits are only queued on each socket.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/live_event.h"
#include "overlay/game_host/state.h"

namespace cv::overlay::game {

// A last-event record of the same kind and user is not shown again within this.
inline constexpr std::uint64_t kLastEventDedupeMs = 300'000;
// Above this many keys the stale ones are dropped on insert; above the cap the
// oldest quarter goes too.
inline constexpr std::size_t kLastEventPruneAbove = 5'000;
inline constexpr std::size_t kLastEventKeysCap = 20'000;

// Called by the command loop for each live event.
boost::asio::awaitable<void> handle_live_event(OverlayServerState& state, LiveEvent event);

// "lastGifter", "lastLiker", "lastFollower", "lastSharer" or "lastSubscriber",
// then "lastEvent", to every page outside the quarantine room.
boost::asio::awaitable<void> record_last_event(OverlayServerState& state, std::string_view kind, const Json& data);

// False when the same record (kind and user) went out within the dedupe
// time; otherwise notes it.
bool note_last_event_key(ByKey<std::uint64_t>& keys, std::string key, std::uint64_t now);

// The profile card's counts after a stream event; "profile" fills the card.
void update_profile_card_stats(ProfileCard& card, std::string_view name, const Json& data, std::uint64_t now);
void fill_profile_card(ProfileCard& card, const Json& data, std::uint64_t now);

// The gift as the pages get it: "isStreakEnd" in place of "giftType" and "repeatEnd".
Json gift_relay_payload(const Json& gift);

}  // namespace cv::overlay::game
