// Adapts the studio tasks to the core's channels.
#include "studio/studio.h"

#include "studio/connector_and_requests.h"

namespace cv::studio {
namespace {

boost::asio::awaitable<bool> send_event(const rt::Sender<ConnectorOutput>& output, LiveEvent event) {
  ConnectorOutput item(std::in_place_index<0>, std::move(event));
  co_return co_await output.send(std::move(item));
}

boost::asio::awaitable<void> send_report(const rt::Sender<ConnectorOutput>& output, SidecarMessage message) {
  ConnectorOutput item(std::in_place_index<1>, std::move(message));
  co_await output.send(std::move(item));
}

}  // namespace

boost::asio::awaitable<void> connector_task(std::string username, rt::Sender<ConnectorOutput> output) {
  // Plain lambdas that return the send coroutine: their captures live as
  // long as the connector holds the sinks.
  LiveSink live = [output](LiveEvent event) { return send_event(output, std::move(event)); };
  ReportSink report = [output](SidecarMessage message) { return send_report(output, std::move(message)); };
  co_await cv::connector_task(std::move(username), std::move(live), std::move(report));
}

boost::asio::awaitable<void> chat_send_task(std::uint64_t id, std::string text,
                                            rt::Sender<SidecarMessage> out) {
  SidecarMessage answer = co_await cv::chat_send(id, std::move(text));
  co_await out.send(std::move(answer));
}

boost::asio::awaitable<void> probe_native_task(std::uint64_t id, rt::Sender<SidecarMessage> out) {
  SidecarMessage answer = co_await cv::probe_native(id);
  co_await out.send(std::move(answer));
}

boost::asio::awaitable<void> mod_action_task(cmd::ModAction command, rt::Sender<SidecarMessage> out) {
  SidecarMessage answer = co_await cv::mod_action(std::move(command));
  co_await out.send(std::move(answer));
}

boost::asio::awaitable<void> webcast_fetch_task(cmd::WebcastFetch command,
                                                rt::Sender<SidecarMessage> out) {
  SidecarMessage answer = co_await cv::webcast_fetch(std::move(command));
  co_await out.send(std::move(answer));
}

void clear_captured_base_params() { cv::clear_captured_base_params(); }

}  // namespace cv::studio
