/*
 * Gives the cloud-request calls bodies that do no work: each ignores its arguments, and the
 * coroutines finish without waiting for anything.
 */
#include "overlay/host/cloud_requests.h"

namespace cv::overlay::host {

namespace asio = boost::asio;

// Skeleton: filled in by the cloud-request work.
struct CloudReplySlot {};

// Nothing is recorded by `cloud_request`, so there is no waiting request to complete here or to
// clear below.
void complete_cloud_request(OverlayServerState&, std::uint64_t, bool, Json) {}
void clear_cloud_requests(OverlayServerState&) {}
// Returns an empty optional at once, without using up the given time, so a caller has to handle
// having no reply.
asio::awaitable<std::optional<CloudVouchReply>> cloud_request(OverlayServerState&, std::string, Json,
                                                              std::chrono::milliseconds) {
  co_return std::nullopt;
}
asio::awaitable<void> send_cloud_vouch_notify(OverlayServerState&, std::string, Json) { co_return; }
asio::awaitable<void> fetch_reputation(HostPtr, std::string) { co_return; }
asio::awaitable<void> handle_get_preset_settings(HostPtr, std::string, std::string) { co_return; }
asio::awaitable<void> handle_get_vouch_counts(HostPtr, std::string, std::string, std::string) { co_return; }
asio::awaitable<void> handle_process_chat_vouch(HostPtr, Json, std::string, std::string) { co_return; }
asio::awaitable<void> notify_match_end_with_winner_card(HostPtr, Json, std::optional<coin_match::WinnerCard>) {
  co_return;
}
asio::awaitable<void> emit_overlay_state(OverlayServerState&) { co_return; }

}  // namespace cv::overlay::host
