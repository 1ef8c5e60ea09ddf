// Posting a chat line into the streamer's room through the studio page, one
// line at a time across the whole process.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "host/sidecar_message.h"
#include "studio/devtools.h"

namespace cv {

// The outcome of a page reply (without the command id and the versions).
report::ChatSendResult chat_outcome_from_reply(const Json& reply);
report::ChatSendResult chat_failure_from_reason(std::string reason);

// The run of digits and dots after `prefix` (found regardless of case); only
// a run that holds at least one dot counts.
std::optional<std::string> extract_version_after(std::string_view text, std::string_view prefix);

// Sends one line and answers with its `chat_send_result`.
Awaitable<report::ChatSendResult> chat_send(std::uint64_t id, std::string text);

}  // namespace cv
