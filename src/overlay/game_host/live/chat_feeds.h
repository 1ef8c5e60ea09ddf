// Chat into the games beside Coin Match: Guess the Number takes a number
// typed in chat as a guess, and shows its last winner's chat lines.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string_view>

#include "common/json.h"
#include "games/guess_the_number.h"
#include "games/spin_royale/outputs.h"
#include "overlay/game_host/state.h"

namespace cv::overlay::game {

// The first run of 1 to 7 ASCII digits that no letter, digit or "_" touches.
std::optional<std::int64_t> first_chat_number(std::string_view message);

// The chat as the game reads it: "isFollowing" added and "uniqueId" set to
// the chatter's key.
Json guess_chat_object(const Json& chat);

// One preset's share of a chat line.
GuessOutputs guess_chat_for_preset(GuessTheNumber& game, std::string_view token, const Json& chat_object,
                                   std::uint64_t now);

// Spin Royale: the chat lines of a preset's last winner within the window
// its match end opened, as notices for the overlay; expired windows go.
SpinRoyaleOutputs spin_royale_chat_notices(SrHostPresets& presets, const Json& chat, std::uint64_t now);
boost::asio::awaitable<void> take_spin_royale_chat(OverlayServerState& state, const Json& chat);

// The live-event step for a chat line: each preset in turn, its outputs
// run before the next.
boost::asio::awaitable<void> take_guess_chat(OverlayServerState& state, const Json& chat);

}  // namespace cv::overlay::game
