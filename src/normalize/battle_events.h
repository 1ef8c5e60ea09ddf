// Events of a battle between two streamers: the battle announcement (with
// repeat suppression), the army scores, and the end of the punishment phase.
// The room remembers the battle's anchors so army entries use the same ids.
#pragma once

#include <optional>

#include "normalize/message_context.h"

namespace cv::norm {

void build_battle_event(MessageContext& m);
void build_armies_event(MessageContext& m);
void build_punish_finish_event(MessageContext& m);

// The battle settings record with camelCase twins filled in from snake_case.
std::optional<Json> read_battle_settings(const Json& payload);

}  // namespace cv::norm
