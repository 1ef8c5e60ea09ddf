// The cloud forwarder's commands and the entry of its task, started by the
// core's configure once the four cloud values are known.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "cloud/cloud_socket.h"
#include "common/json.h"
#include "common/live_event.h"
#include "runtime/channel.h"
#include "host/host_message.h"
#include "host/sidecar_message.h"

namespace cv {

struct ForwardedEvent {
  std::string event_type;
  std::string event_id;  // random v4 UUID, lower-case hyphenated
  Json data;
  std::uint64_t ts_ms = 0;
};

namespace fwd_cmd {

// The host's commands of the same names travel on unchanged.
using SetLive = cmd::SetLive;
using EmitCloud = cmd::EmitCloud;
using ResolveConflict = cmd::ResolveConflict;
using EnsureSocketOpen = cmd::EnsureSocketOpen;
using StreamerbotAck = cmd::StreamerbotAck;
struct Reconfigure {
  std::string cloud_url;
  std::string cloud_token;
  std::string server_id;
  std::string username;
};
struct Event { ForwardedEvent event; };

}  // namespace fwd_cmd

using ForwarderCommand =
    std::variant<fwd_cmd::SetLive, fwd_cmd::EmitCloud, fwd_cmd::ResolveConflict,
                 fwd_cmd::EnsureSocketOpen, fwd_cmd::StreamerbotAck, fwd_cmd::Reconfigure,
                 fwd_cmd::Event>;

struct ForwarderConfig {
  std::string cloud_url;
  std::string cloud_token;
  std::string server_id;
  std::string username;
  std::string path = "/api/ws";
};

// The forwarder's waits. The service runs with these values; tests shorten
// them so that no test sleeps through a back-off.
struct ForwarderTiming {
  std::chrono::milliseconds first_backoff{1'000};  // again after every namespace connect
  std::chrono::milliseconds max_backoff{10'000};
  std::chrono::milliseconds reconfigure_backoff{250};
  std::chrono::milliseconds activity_period{30'000};
  std::chrono::milliseconds watchdog_period{1'000};
  std::uint64_t ack_timeout_ms = 10'000;  // the host's time to answer the cloud
  CloudSocketLimits socket;
  CloudInboxLimits inbox;  // what a connection keeps of the cloud's events until taken
  // Told the length of each back-off wait as it begins.
  std::function<void(std::chrono::milliseconds)> on_backoff;
};

// The backlog kept while no session secret is known; the oldest goes first.
inline constexpr std::size_t kForwarderQueueCap = 300;
// Queued events older than this are dropped, not signed.
inline constexpr std::uint64_t kStaleEventMs = 30'000;
// The host's emits held while the namespace is not connected, for the next
// connection: the command channel's own size, and a byte budget beside it.
inline constexpr std::size_t kHeldEmitCap = 512;
inline constexpr std::size_t kHeldEmitBytes = 8u << 20;
// What the forwarder's values for one connection's writer may weigh while
// they wait (the count is kCloudChannelCapacity's).
inline constexpr std::size_t kCloudOutboundBytes = 16u << 20;
// Acknowledgement requests of the cloud awaiting the host. The watchdog
// clears them within seconds; this bounds a cloud that floods them.
inline constexpr std::size_t kMaxPendingAcks = 4096;

// The wait after `current`: doubled, at most `max`.
inline std::chrono::milliseconds next_backoff(std::chrono::milliseconds current, std::chrono::milliseconds max) {
  return std::min(current * 2, max);
}

// Runs the cloud link until `commands` closes: one socket task per
// connection, reconnecting with back-off, reporting to the host on `out`
// and handing the cloud's notices to the overlay server when it runs.
boost::asio::awaitable<void> run_forwarder(ForwarderConfig config,
                                           rt::Receiver<ForwarderCommand> commands,
                                           rt::Sender<SidecarMessage> out,
                                           std::optional<rt::Sender<LiveEvent>> overlay_events,
                                           ForwarderTiming timing = {});

}  // namespace cv
