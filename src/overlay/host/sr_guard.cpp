#include "overlay/host/sr_guard.h"

#include "common/text.h"
#include "common/utf8.h"
#include "games/spin_royale/state.h"

namespace cv::overlay::host {

namespace asio = boost::asio;

std::string reason_code(std::string_view reason) {
  std::string_view code = trim_unicode(reason.substr(0, reason.find(':')));
  // At most 40 characters, cut on a character boundary.
  std::size_t pos = 0;
  for (int chars = 0; chars < 40 && pos < code.size(); ++chars) utf8::next(code, pos);
  code = code.substr(0, pos);
  if (!code.empty() && code.front() >= '0' && code.front() <= '9') return "unadmitted";
  return std::string(code);
}

bool sr_guard_active_for(OverlayServerState& state, std::string_view token) {
  return sr_guard_active(*state.spin_royale.lock(), token);
}

// Placeholders until the guard is in force on the pages: every page may act
// and findings change nothing.
BoardClaim sr_claim_board(OverlayServerState&, std::string_view, std::string_view) { return BoardClaim::Admitted; }

std::string mark_legacy_reason(OverlayServerState&, std::string_view, std::string reason) { return reason; }

asio::awaitable<void> note_reload(OverlayServerState&, std::string, std::string, std::uint64_t) { co_return; }

asio::awaitable<void> sr_guard_reject(OverlayServerState&, std::string, std::string, std::string, std::uint64_t) {
  co_return;
}

asio::awaitable<void> release_quarantine(OverlayServerState&, std::string) { co_return; }
asio::awaitable<void> release_all_quarantines(OverlayServerState&) { co_return; }

asio::awaitable<void> silent_token_holder_task(HostPtr, std::string, std::string) { co_return; }

asio::awaitable<void> sr_guard_standdown(OverlayServerState&, std::string, std::string, std::string) { co_return; }
asio::awaitable<void> drain_standdowns(OverlayServerState&, std::string) { co_return; }
asio::awaitable<void> drain_standdowns_task(HostPtr state, std::string label) {
  co_await drain_standdowns(*state, std::move(label));
}

}  // namespace cv::overlay::host
