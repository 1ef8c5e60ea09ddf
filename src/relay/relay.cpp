// Placeholder until the relay workers land: nothing is configured.
#include "relay/relay.h"

namespace cv::relay {

void configure(const boost::asio::any_io_executor&, RelayGames) {}

report::RelayFireResult fire(const cmd::RelayFire& command) {
  return {command.id, false, "unreachable: not configured"};
}

void fire_gift(std::uint64_t, const std::string&) {}

boost::asio::awaitable<void> probe(std::uint64_t id, std::string, rt::Sender<SidecarMessage> out) {
  SidecarMessage answer = report::RelayProbeResult{id, false, "not configured"};
  co_await out.send(std::move(answer));
}

}  // namespace cv::relay
