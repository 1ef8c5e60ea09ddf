/*
 * Turns one decoded frame into live events. normalize_webcast_message first updates the room state
 * from the payload's common part, then looks the method up in a fixed table and lets the builder
 * found there append to the event list through a MessageContext. A method the table lacks becomes
 * a raw event with the payload bytes in base64, and a frame without a method gives no events.
 * Marking self-composed chats comes last, since it works on the events already built.
 */
#include "normalize/normalizer.h"

#include <algorithm>
#include <unordered_map>

#include "common/base64.h"
#include "common/lenient_json.h"
#include "common/text.h"
#include "normalize/audience_events.h"
#include "normalize/battle_events.h"
#include "normalize/gift_events.h"
#include "normalize/json_build.h"
#include "normalize/live_event_names.h"
#include "normalize/message_context.h"
#include "normalize/number_text.h"
#include "normalize/room_events.h"

namespace cv {
namespace {

using norm::MessageContext;
using Builder = void (*)(MessageContext&);

// Listing a type with this builder keeps it silent; leaving it out of the table would turn its
// frames into raw events.
void no_event(MessageContext&) {}

// Studio message types and the events each one makes. "__live" frames carry
// the page's own status, which the connector reads itself.
const std::unordered_map<std::string_view, Builder>& builders() {
  // Built once, on the first call. The keys are views of string literals, which last as long as
  // the program.
  static const std::unordered_map<std::string_view, Builder> table = {
      {"WebcastChatMessage", norm::build_chat_events},
      {"WebcastGiftMessage", norm::build_gift_events},
      {"WebcastLikeMessage", norm::build_like_event},
      {"WebcastSocialMessage", norm::build_social_event},
      {"WebcastMemberMessage", norm::build_member_event},
      {"WebcastSubNotifyMessage", norm::build_sub_notify_event},
      {"WebcastFansEventMessage", norm::build_fans_event},
      {"WebcastEmoteChatMessage", norm::build_emote_chat_events},
      {"WebcastRoomUserSeqMessage", norm::build_viewer_count_event},
      {"WebcastLiveIntroMessage", no_event},
      {"__live", no_event},
      {"WebcastControlMessage", norm::build_control_event},
      {"WebcastEnvelopeMessage", norm::build_envelope_event},
      {"WebcastPollMessage", norm::build_poll_event},
      {"WebcastRoomPinMessage", norm::build_room_pin_event},
      {"WebcastBarrageMessage", norm::build_barrage_events},
      {"WebcastOecLiveShoppingMessage", norm::build_shop_purchase_event},
      {"WebcastGoalUpdateMessage", norm::build_goal_update_event},
      {"WebcastInRoomBannerMessage", norm::build_in_room_banner_event},
      {"WebcastLinkMicBattle", norm::build_battle_event},
      {"WebcastLinkMicArmies", norm::build_armies_event},
      {"WebcastLinkMicBattlePunishFinish", norm::build_punish_finish_event},
  };
  return table;
}

void follow_room(const Json& common, StudioRoomState& room) {
  const Json* id = lenient::member(common, "roomId");
  if (!id || !id->is_string()) return;
  const std::string& text = id->get_ref<const std::string&>();
  // A malformed id leaves the room state as it was instead of resetting it.
  if (!is_room_id(text)) return;
  // Everything remembered about the old room is dropped when the id changes, but the first id seen
  // keeps what was gathered before it. `text` belongs to the frame, so it survives the reset.
  if (room.room_id && *room.room_id != text) room = StudioRoomState{};
  room.room_id = text;
}

std::int64_t message_id(const Json& frame, const Json& common) {
  const Json* id = lenient::member(frame, "msgId");
  if (id && id->is_string()) {
    // A text id on the frame wins as soon as it parses, even when it is "0". A numeric "msgId" on
    // the frame is passed over, and the payload's common part is asked instead.
    if (auto parsed = parse_i64(id->get_ref<const std::string&>())) return *parsed;
  }
  return lenient::i64_or(common, "msgId", lenient::Int::Live);
}

bool is_self_echo(const Json& frame) {
  const Json* echo = lenient::member(frame, "selfEcho");
  return lenient::to_i64(echo, lenient::Int::Exact) == 1;
}

Json raw_event(std::string_view method, const Json& frame) {
  std::string bytes;
  const Json* values = lenient::member(frame, "payloadAsU8");
  if (values && values->is_array()) {
    bytes.reserve(values->size());
    for (const Json& v : *values) {
      // Unsigned values are tested first because is_number_integer accepts them too. Only the low
      // eight bits are kept, so 300 becomes 44; negative numbers and other types add no byte.
      if (v.is_number_unsigned()) {
        bytes.push_back(static_cast<char>(v.get<std::uint64_t>() & 0xFF));
      } else if (v.is_number_integer() && v.get<std::int64_t>() >= 0) {
        bytes.push_back(static_cast<char>(v.get<std::int64_t>() & 0xFF));
      }
    }
  }
  std::string encoded = base64::encode(bytes);
  Json data = norm::object_with_capacity(3);
  norm::put(data, "method") = method;
  // This is the length of the base64 text, not of the payload: three bytes give 4. It must be read
  // before the next line moves the text away.
  norm::put(data, "size") = encoded.size();
  norm::put(data, "payloadB64") = std::move(encoded);
  return data;
}

}  // namespace

// Accepts ten or more ASCII digits that are not all zero: "0000000001" passes, "0000000000" does
// not. There is no upper length limit.
bool is_room_id(std::string_view text) {
  return text.size() >= 10 && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
         text.find_first_not_of('0') != std::string_view::npos;
}

LiveEvents normalize_webcast_message(const Json& frame, StudioRoomState& room, GiftStreakState& streaks,
                                     std::uint64_t now_ms) {
  LiveEvents events;
  const std::string_view method = lenient::text(frame, "method");
  const Json& payload = lenient::member_or_null(frame, "payload");
  const Json& common = lenient::member_or_null(payload, "common");
  // Runs before the method is looked at, so even frames that produce no events can move the state
  // to a new room, and builders already see the right one.
  follow_room(common, room);
  if (method.empty()) return events;

  auto builder = builders().find(method);
  if (builder == builders().end()) {
    events.push_back(LiveEvent{live_event_name::kRawEvent, raw_event(method, frame)});
    return events;
  }
  // The context holds references into the frame and to the local event list, so it must not be
  // kept beyond the builder call.
  MessageContext context{payload,
                         lenient::member_or_null(payload, "user"),
                         lenient::member(payload, "userIdentity"),
                         message_id(frame, common),
                         now_ms,
                         room,
                         streaks,
                         events};
  builder->second(context);

  if (is_self_echo(frame)) {
    for (LiveEvent& event : events) {
      // Other events built from the same frame stay unmarked. The object test matters because
      // operator[] with a key throws on arrays and plain values.
      if (event.name == live_event_name::kChat && event.data.is_object()) event.data["_selfComposed"] = true;
    }
  }
  return events;
}

}  // namespace cv
