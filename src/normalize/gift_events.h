// Gift messages: single gifts and the ticks of gift streaks, with running
// totals, the units new since the last accepted tick, and suppression of
// ticks the live service delivers more than once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "normalize/message_context.h"

namespace cv::norm {

void build_gift_events(MessageContext& m);

// The key under which a delivery of this gift tick is remembered; nothing
// when the tick cannot be told apart from others.
std::optional<std::string> gift_dedupe_key(std::int64_t gift_id, std::string_view user_key, std::int64_t msg_id,
                                           std::uint64_t group, std::int64_t repeat, bool end, bool plain);

}  // namespace cv::norm
