// What the main task owns: the senders and handles of the components it has
// started. Touched only by the main task.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "app/component_link.h"
#include "app/host_ending.h"
#include "cloud/forwarder.h"
#include "common/live_event.h"
#include "runtime/channel.h"
#include "runtime/task.h"
#include "runtime/wake.h"
#include "host/sidecar_message.h"
#include "overlay/overlay_command.h"
#include "relay/relay.h"
#include "studio/studio.h"

namespace cv {

class HostOutput;

struct CoreState {
  boost::asio::any_io_executor ex;        // the core's own thread: its short tasks run here
  boost::asio::any_io_executor services;  // where the overlay server, the cloud link and the relay run
  rt::Sender<SidecarMessage> out;
  // Live events' host lines gathered while more input is ready; the main
  // loop hands them on before it waits or sends anything else.
  std::vector<SidecarMessage> host_batch;
  std::shared_ptr<HostOutput> host_output;  // none in tests: the batch goes to `out`
  // Handing a component a value never waits (component_link.h).
  std::optional<ComponentLink<ForwarderCommand>> forwarder;
  std::optional<ComponentLink<LiveEvent>> overlay_events;
  std::optional<ComponentLink<OverlayCommand>> overlay_commands;
  // Notified as the overlay server's task ends, however it ends.
  std::shared_ptr<rt::Wake> overlay_ended;
  relay::RelayLink relay;
  rt::Sender<studio::ConnectorOutput> connector_tx;
  std::optional<rt::TaskHandle> connector;
  std::optional<bool> remembered_sr_guard;
  bool stop = false;  // set by shutdown
  std::shared_ptr<HostEnding> ending;  // none in tests: sends to the host wait as long as it takes
  std::uint64_t unsent = 0;  // lines to_host gave up on

  // Tests give the core one executor for everything.
  boost::asio::any_io_executor services_ex() const { return services ? services : ex; }
};

// Sends `message` to the host, waiting for room unless the service is
// ending (HostEnding); false, and counted in `unsent`, when it was not sent.
boost::asio::awaitable<bool> to_host(CoreState& core, SidecarMessage message);

}  // namespace cv
