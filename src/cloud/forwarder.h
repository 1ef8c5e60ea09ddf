// The cloud forwarder's commands and the entry of its task, started by the
// core's configure once the four cloud values are known.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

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

boost::asio::awaitable<void> run_forwarder(ForwarderConfig config,
                                           rt::Receiver<ForwarderCommand> commands,
                                           rt::Sender<SidecarMessage> out,
                                           std::optional<rt::Sender<LiveEvent>> overlay_events);

}  // namespace cv
