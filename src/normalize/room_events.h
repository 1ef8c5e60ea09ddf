// Events about the room rather than one viewer's action: envelopes and
// super-fan boxes, polls, pinned messages, barrage banners, shop purchases,
// stream goals and in-room banners.
#pragma once

#include <optional>
#include <string_view>

#include "normalize/message_context.h"

namespace cv::norm {

void build_envelope_event(MessageContext& m);
void build_poll_event(MessageContext& m);
void build_room_pin_event(MessageContext& m);
void build_barrage_events(MessageContext& m);
void build_shop_purchase_event(MessageContext& m);
void build_goal_update_event(MessageContext& m);
void build_in_room_banner_event(MessageContext& m);

// A banner's JSON text among the first levels of `value`, returned whole.
std::optional<std::string_view> find_banner_payload(const Json& value, int depth);

}  // namespace cv::norm
