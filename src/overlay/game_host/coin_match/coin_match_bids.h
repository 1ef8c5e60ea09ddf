// Coin Match played with live gifts and chat: what a gift is worth (a streak
// counted once, a repeated message id not at all), its bid in every running
// match, and the winner's chat lines and vouch keywords on the winner card.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "games/coin_match.h"
#include "overlay/game_host/state.h"

namespace cv::overlay::game {

// Gifts worth more than this bid nothing.
inline constexpr std::int64_t kMaxGiftBidCoins = 500'000;
// A streak tick of the same group this soon after the last one continues it.
inline constexpr std::uint64_t kStreakRestartAfterMs = 2'000;
inline constexpr std::uint64_t kChatVouchThrottleMs = 10'000;
inline constexpr std::int64_t kChatVouchMinWinnerCoins = 50;
// The tick drops message ids and idle streaks by age; these caps hold between
// its passes, whatever the gift rate: past them the oldest quarter goes.
inline constexpr std::size_t kMaxSeenGiftMsgIds = 65'536;
inline constexpr std::size_t kMaxGiftStreaks = 16'384;

// The members of a gift event that its worth depends on.
struct GiftFields {
  std::optional<std::string> msg_id;
  std::optional<std::string> user_id;
  std::optional<std::string> unique_id;
  std::optional<std::string> nickname;
  std::optional<std::string> avatar;
  std::optional<std::int64_t> gift_type;
  std::optional<std::int64_t> diamonds;
  std::optional<std::int64_t> repeat_count;
  std::optional<std::uint64_t> group_id;  // never 0
  std::string gift_id;                    // "giftId" as text
  bool streak_end = false;
};

GiftFields read_gift_fields(const Json& gift);

// The coins the gift adds, keeping the streak and message-id books of `local`.
std::int64_t gift_coins(LocalOverlayState& local, const GiftFields& gift, std::uint64_t now);

CoinMatchOutputs coin_match_gift_bid(CoinMatchBundle& coin, LocalOverlayState& local, const Json& gift,
                                     std::uint64_t now);
CoinMatchOutputs coin_match_chat(CoinMatchBundle& coin, LocalOverlayState& local, const Json& chat,
                                 std::uint64_t now);

// Whether one of the message's first words is a vouch keyword.
bool message_carries_vouch(std::string_view message, const std::vector<std::string>& keywords);

// The bid sound of the match's settings for a gift of `coins`; a tie between
// tiers is broken by a hash of the bid, so a bid always gets the same one.
std::optional<std::string> bid_sound_url(const Json& settings, std::string_view bidder_key, std::int64_t coins,
                                         std::string_view bid_id);

// The live-event steps: change the games, then run the outputs.
boost::asio::awaitable<void> take_gift_bid(OverlayServerState& state, const Json& gift);
boost::asio::awaitable<void> take_coin_match_chat(OverlayServerState& state, const Json& chat);

}  // namespace cv::overlay::game
