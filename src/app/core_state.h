// What the main task owns: the senders and handles of the components it has
// started. Touched only by the main task.
#pragma once

#include <boost/asio/any_io_executor.hpp>

#include <optional>

#include "cloud/forwarder.h"
#include "common/live_event.h"
#include "runtime/channel.h"
#include "runtime/task.h"
#include "host/sidecar_message.h"
#include "overlay/overlay_command.h"
#include "relay/relay.h"
#include "studio/studio.h"

namespace cv {

struct CoreState {
  boost::asio::any_io_executor ex;  // where component tasks are started
  rt::Sender<SidecarMessage> out;
  std::optional<rt::Sender<ForwarderCommand>> forwarder;
  std::optional<rt::Sender<LiveEvent>> overlay_events;
  std::optional<rt::Sender<OverlayCommand>> overlay_commands;
  relay::RelayLink relay;
  rt::Sender<studio::ConnectorOutput> connector_tx;
  std::optional<rt::TaskHandle> connector;
  std::optional<bool> remembered_sr_guard;
  bool stop = false;  // set by shutdown
};

}  // namespace cv
