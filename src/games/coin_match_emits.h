// Coin Match output items as socket.io events for the preset's overlay pages
// and events for the host. Items the overlay server performs itself (vouch
// requests, the match-end notice, the webhook) give no emits here.
#pragma once

#include <string_view>

#include "common/json.h"
#include "games/coin_match.h"
#include "games/game_emit.h"

namespace cv {

GameEmits coin_match_output_emits(const CoinMatchOutput& item);

Json coin_match_result_json(const CoinMatchResult& result);
Json coin_match_participant_json(const CoinMatchResultEntry& entry);
// One participant of a coin_match_state_json "participants" member as a page row.
Json coin_match_participant_row(std::string_view id, const Json& participant);

}  // namespace cv
