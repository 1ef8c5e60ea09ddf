// Reports the service sends the host on standard output, one compact JSON
// object per line, `type` first and the members in a fixed order.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "common/json.h"

namespace cv {

namespace report {

inline constexpr const char* kBuild = "corvantis-sidecar 0.1.0";

struct Ready { std::uint32_t version = 1; std::uint32_t pid = 0; std::string build = kBuild; };
struct Heartbeat { std::uint64_t uptime_secs = 0; };
struct Pong { std::uint64_t id = 0; };
struct GameQueryResult { std::uint64_t id = 0; Json data; };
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
  std::uint64_t id = 0;
  bool ok = false;
  bool broadcast = false;
  std::optional<std::string> reason;
  std::optional<std::int64_t> status_code;
  std::optional<ChatAnswer> answer;
};
struct RelayFireResult { std::uint64_t id = 0; bool ok = false; std::string reason; };
struct RelayProbeResult { std::uint64_t id = 0; bool listening = false; std::string reason; };
struct NativeProbe { std::uint64_t id = 0; bool available = false; std::optional<std::string> room_id; };
struct ModResult {
  std::uint64_t id = 0;
  bool available = false;
  std::optional<std::int64_t> status_code;
  Json data;
};
struct WebcastData { std::uint64_t id = 0; Json data; };
struct AppleMusicResult {
  std::uint64_t id = 0;
  bool ok = false;
  std::string availability;
  std::optional<std::string> reason;
  Json data;  // left out when null
};
struct ForwarderStatus { bool connected = false; bool api_ready = false; std::uint64_t queued = 0; };
struct EventsForwarded { std::uint64_t count = 0; };
struct TiktokState {
  bool connected = false;
  std::optional<std::string> studio_version;
  std::optional<std::string> username;
  std::optional<std::string> room_id;
};
struct TiktokLiveness {};
struct Event { std::string channel; Json data; std::optional<std::uint64_t> req_id; };
struct TiktokEvent { std::string channel; Json data; };
struct CloudVouchRequest { std::optional<std::uint64_t> id; std::string op; Json args; };
struct AtlasReport { Json report; };
struct OverlayListening { std::uint16_t port = 0; };
struct Log { std::string level; std::string message; };
struct Error { std::string message; };

}  // namespace report

using SidecarMessage = std::variant<
    report::Ready, report::Heartbeat, report::Pong, report::GameQueryResult,
    report::ChatSendResult, report::RelayFireResult, report::RelayProbeResult,
    report::NativeProbe, report::ModResult, report::WebcastData, report::AppleMusicResult,
    report::ForwarderStatus, report::EventsForwarded, report::TiktokState,
    report::TiktokLiveness, report::Event, report::TiktokEvent, report::CloudVouchRequest,
    report::AtlasReport, report::OverlayListening, report::Log, report::Error>;

// Appends the message's line to `out`, without the line feed.
void write_message(const SidecarMessage& message, std::string& out);
std::string serialize(const SidecarMessage& message);

}  // namespace cv
