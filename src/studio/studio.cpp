// The studio intake is not part of this build yet: every request answers as
// if no studio could be reached.
#include "studio/studio.h"

namespace cv::studio {

boost::asio::awaitable<void> connector_task(std::string username, rt::Sender<LiveEvent>,
                                            rt::Sender<SidecarMessage> out) {
  SidecarMessage answer = report::Error{"tiktok connect failed for @" + username + ": studio intake unavailable"};
  co_await out.send(std::move(answer));
}

boost::asio::awaitable<void> chat_send_task(std::uint64_t id, std::string, rt::Sender<SidecarMessage> out) {
  SidecarMessage answer = report::ChatSendResult{id, false, false, "studio intake unavailable", {}, {}};
  co_await out.send(std::move(answer));
}

boost::asio::awaitable<void> probe_native_task(std::uint64_t id, rt::Sender<SidecarMessage> out) {
  SidecarMessage answer = report::NativeProbe{id, false, {}};
  co_await out.send(std::move(answer));
}

boost::asio::awaitable<void> mod_action_task(cmd::ModAction command, rt::Sender<SidecarMessage> out) {
  SidecarMessage answer = report::ModResult{command.id, false, {}, nullptr};
  co_await out.send(std::move(answer));
}

boost::asio::awaitable<void> webcast_fetch_task(cmd::WebcastFetch command, rt::Sender<SidecarMessage> out) {
  SidecarMessage answer = report::WebcastData{command.id, nullptr};
  co_await out.send(std::move(answer));
}

void clear_captured_base_params() {}

}  // namespace cv::studio
