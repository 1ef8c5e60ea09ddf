// What every event builder gets for one message: the parts of the frame read
// up front, the state records, and the list the events go to.
#pragma once

#include <cstdint>

#include "normalize/message_fields.h"
#include "normalize/normalizer.h"

namespace cv::norm {

struct MessageContext {
  const Json& payload;
  const Json& user;                 // "payload"."user", or null
  const Json* identity_flags;       // "payload"."userIdentity", or nullptr
  std::int64_t msg_id;              // 0 when the message has none
  std::uint64_t now_ms;
  StudioRoomState& room;
  GiftStreakState& gifts;
  LiveEvents& out;

  void emit(const char* name, Json data) { out.push_back(LiveEvent{name, std::move(data)}); }
};

}  // namespace cv::norm
