// Events about viewers and what they do: chat and emotes, likes, follows and
// shares, joins, subscriptions, fan-club joins, viewer counts, stream end.
#pragma once

#include "normalize/message_context.h"

namespace cv::norm {

void build_chat_events(MessageContext& m);
void build_emote_chat_events(MessageContext& m);
void build_like_event(MessageContext& m);
void build_social_event(MessageContext& m);
void build_member_event(MessageContext& m);
void build_sub_notify_event(MessageContext& m);
void build_fans_event(MessageContext& m);
void build_viewer_count_event(MessageContext& m);
void build_control_event(MessageContext& m);

}  // namespace cv::norm
