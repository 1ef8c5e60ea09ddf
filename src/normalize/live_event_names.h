// The names of the live events this library makes; other components match
// on them byte for byte.
#pragma once

namespace cv::live_event_name {

// normalize_webcast_message looks for this name when it marks self-composed chats, so a chat event
// emitted under another name would stay unmarked.
inline constexpr char kChat[] = "chat";
inline constexpr char kEmote[] = "emote";
// Compare the whole name: a prefix test for "gift" would also accept "giftStreaming".
inline constexpr char kGift[] = "gift";
inline constexpr char kGiftStreaming[] = "giftStreaming";
inline constexpr char kLike[] = "like";
inline constexpr char kFollow[] = "follow";
inline constexpr char kShare[] = "share";
inline constexpr char kMember[] = "member";
inline constexpr char kSubscribe[] = "subscribe";
inline constexpr char kFanClubJoin[] = "fanClubJoin";
inline constexpr char kViewerCount[] = "viewerCount";
inline constexpr char kStreamEnd[] = "streamEnd";
inline constexpr char kEnvelope[] = "envelope";
// Spelled with hyphens, unlike its camel-case neighbours; "superFanBox" would not match.
inline constexpr char kSuperFanBox[] = "super-fan-box";
inline constexpr char kPollMessage[] = "pollMessage";
inline constexpr char kRoomPin[] = "roomPin";
inline constexpr char kBarrage[] = "barrage";
inline constexpr char kSuperFan[] = "superFan";
inline constexpr char kShopPurchase[] = "shopPurchase";
inline constexpr char kGoalUpdate[] = "goalUpdate";
inline constexpr char kInRoomBanner[] = "inRoomBanner";
inline constexpr char kLinkMicBattle[] = "linkMicBattle";
inline constexpr char kLinkMicArmies[] = "linkMicArmies";
inline constexpr char kLinkMicBattlePunishFinish[] = "linkMicBattlePunishFinish";
// The normalizer's fallback for message types its builder table does not list; the data carries
// the type and the payload as base64.
inline constexpr char kRawEvent[] = "rawEvent";

}  // namespace cv::live_event_name
