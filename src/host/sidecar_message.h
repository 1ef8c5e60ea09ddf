// Reports the service sends the host on standard output, one compact JSON
// object per line, `type` first and the members in a fixed order.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "common/json.h"

namespace cv {

namespace report {

inline constexpr const char* kBuild = "corvantis-sidecar 0.1.0";

struct Ready {
  static constexpr std::string_view kType = "ready";
  std::uint32_t version = 1;
  std::uint32_t pid = 0;
  std::string build = kBuild;
};
struct Heartbeat {
  static constexpr std::string_view kType = "heartbeat";
  std::uint64_t uptime_secs = 0;
};
struct Pong {
  static constexpr std::string_view kType = "pong";
  std::uint64_t id = 0;
};
struct GameQueryResult {
  static constexpr std::string_view kType = "game_query_result";
  std::uint64_t id = 0;
  Json data;
};
struct ChatAnswer {
  std::string method;
  bool msg_id = false;
  std::optional<std::string> keys;
  std::optional<std::string> top;
  std::optional<std::string> studio;
  std::optional<std::string> electron;
  std::optional<std::string> room_id;
};
struct ChatSendResult {
  static constexpr std::string_view kType = "chat_send_result";
  std::uint64_t id = 0;
  bool ok = false;
  bool broadcast = false;
  std::optional<std::string> reason;
  std::optional<std::int64_t> status_code;
  std::optional<ChatAnswer> answer;
};
struct RelayFireResult {
  static constexpr std::string_view kType = "relay_fire_result";
  std::uint64_t id = 0;
  bool ok = false;
  std::string reason;
};
struct RelayProbeResult {
  static constexpr std::string_view kType = "relay_probe_result";
  std::uint64_t id = 0;
  bool listening = false;
  std::string reason;
};
struct NativeProbe {
  static constexpr std::string_view kType = "native_probe";
  std::uint64_t id = 0;
  bool available = false;
  std::optional<std::string> room_id;
};
struct ModResult {
  static constexpr std::string_view kType = "mod_result";
  std::uint64_t id = 0;
  bool available = false;
  std::optional<std::int64_t> status_code;
  Json data;
};
struct WebcastData {
  static constexpr std::string_view kType = "webcast_data";
  std::uint64_t id = 0;
  Json data;
};
struct AppleMusicResult {
  static constexpr std::string_view kType = "apple_music_result";
  std::uint64_t id = 0;
  bool ok = false;
  std::string availability;
  std::optional<std::string> reason;
  Json data;  // left out when null
};
struct ForwarderStatus {
  static constexpr std::string_view kType = "forwarder_status";
  bool connected = false;
  bool api_ready = false;
  std::uint64_t queued = 0;
};
struct EventsForwarded {
  static constexpr std::string_view kType = "events_forwarded";
  std::uint64_t count = 0;
};
struct TiktokState {
  static constexpr std::string_view kType = "tiktok_state";
  bool connected = false;
  std::optional<std::string> studio_version;
  std::optional<std::string> username;
  std::optional<std::string> room_id;
};
struct TiktokLiveness { static constexpr std::string_view kType = "tiktok_liveness"; };
struct Event {
  static constexpr std::string_view kType = "event";
  std::string channel;
  Json data;
  std::optional<std::uint64_t> req_id;
  // Not written: what the line keeps until it is written or dropped (an
  // overlay page's count of its events on the way to the host).
  std::shared_ptr<const void> keep = nullptr;
  // Not written: the page socket whose state it carries, for a queue that
  // keeps only the newest state of each page; empty for the others.
  std::string page;
  // Not written: an answer the host is owed though it has no request id
  // (a restore's result), which no bound on its way drops.
  bool owed = false;
};
struct TiktokEvent {
  static constexpr std::string_view kType = "tiktok_event";
  std::string channel;
  Json data;
};
struct CloudVouchRequest {
  static constexpr std::string_view kType = "cloud_vouch_request";
  std::optional<std::uint64_t> id;
  std::string op;
  Json args;
};
struct AtlasReport {
  static constexpr std::string_view kType = "atlas_report";
  Json report;
};
struct OverlayListening {
  static constexpr std::string_view kType = "overlay_listening";
  std::uint16_t port = 0;
};
struct Log {
  static constexpr std::string_view kType = "log";
  std::string level;
  std::string message;
  // It tells of messages dropped: a queue bounded by bytes never lets it
  // go, or the count it carries would be lost with it.
  bool tally = false;
  // Not written: what the line keeps until it is written (a teller's look
  // at whether its last line is still on the way).
  std::shared_ptr<const void> keep = nullptr;
};
struct Error {
  static constexpr std::string_view kType = "error";
  std::string message;
};

}  // namespace report

using SidecarMessage = std::variant<
    report::Ready, report::Heartbeat, report::Pong, report::GameQueryResult,
    report::ChatSendResult, report::RelayFireResult, report::RelayProbeResult,
    report::NativeProbe, report::ModResult, report::WebcastData, report::AppleMusicResult,
    report::ForwarderStatus, report::EventsForwarded, report::TiktokState,
    report::TiktokLiveness, report::Event, report::TiktokEvent, report::CloudVouchRequest,
    report::AtlasReport, report::OverlayListening, report::Log, report::Error>;

// The line's "type".
std::string_view message_type(const SidecarMessage& message);
// Whether it tells of messages dropped (a `log` line with its tally set).
bool is_tally(const SidecarMessage& message);
// Whether it is one of a stream that a bound on the way to the host may
// thin out, oldest first, telling how many went: an `event` that answers
// nothing and asks nothing, a live event, a `log` line other than a tally.
// Everything else answers a host line, asks the host for one or tells the
// service's state (`ready`, `heartbeat`, `overlay_listening`, ...), and no
// bound drops it.
bool is_stream(const SidecarMessage& message);
// Appends the message's line to `out`, without the line feed.
void write_message(const SidecarMessage& message, std::string& out);
std::string serialize(const SidecarMessage& message);

}  // namespace cv
