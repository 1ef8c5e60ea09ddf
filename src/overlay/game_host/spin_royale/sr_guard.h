// The Spin Royale guard on the overlay pages: which page of a preset is its
// board (the claim), how a finding against a board is weighed (the verdict,
// which may hold the preset back in the "sr:q" room), its release, and the
// stand-down reports of what the guard took without being able to check it.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "overlay/game_host/state.h"

namespace cv::overlay::game {

// Every page of a held preset is in this room; live events skip it.
inline constexpr std::string_view kSrHeldRoom = "sr:q";

// The code of a finding: its text before the first ':', trimmed, at most 40
// characters; a code opening with a digit (a count of newcomers) reads as
// "unadmitted".
std::string reason_code(std::string_view reason);

// The guard is in force and does not leave the preset alone .
bool sr_guard_active_for(OverlayServerState& state, std::string_view token);

enum class BoardClaim { Admitted, Refused };
// Whether the socket may act as the preset's board; claims it when it may.
BoardClaim sr_claim_board(OverlayServerState& state, std::string_view token, std::string_view socket_id);

// The socket that holds the preset's picks (the last admitted claim, or the
// page of the same document the picks were handed to); none before the
// preset's first claim.
std::optional<std::string> sr_holder_socket(OverlayServerState& state, std::string_view token);

// The finding as handed to the verdict: marked when it was raised against a
// page of the old picks protocol that has not been reloaded twice yet.
std::string mark_legacy_reason(OverlayServerState& state, std::string_view socket_id, std::string reason);

// Pushes a reload to the page; the first two that went out are remembered.
boost::asio::awaitable<void> note_reload(OverlayServerState& state, std::string socket_id, std::string token,
                                         std::uint64_t now);

// The verdict on a finding against a preset's board: the host is told (once
// per 5 s per preset and code), and findings that add up hold the preset.
boost::asio::awaitable<void> sr_guard_reject(OverlayServerState& state, std::string token, std::string label,
                                             std::string reason, std::uint64_t now);

// Lifts the preset's hold (when it has one) and unpauses its pages.
boost::asio::awaitable<void> release_quarantine(OverlayServerState& state, std::string token);
boost::asio::awaitable<void> release_all_quarantines(OverlayServerState& state);
// The same in two steps: every hold lifted at once (their tokens returned),
// then their pages told; for a caller with other changes to make between.
std::vector<std::string> lift_all_holds(OverlayServerState& state);
boost::asio::awaitable<void> unpause_released(OverlayServerState& state, std::vector<std::string> tokens);

// Started for an old-protocol page: a page that has sent nothing 45 s after
// connecting is judged a token holder that is no board.
boost::asio::awaitable<void> silent_token_holder_task(StatePtr state, std::string token, std::string socket_id);

// Reports one stand-down to the host (its log line at most once per 5 s per
// preset and code; the event always).
boost::asio::awaitable<void> sr_guard_standdown(OverlayServerState& state, std::string token, std::string label,
                                                std::string reason);
// Reports every stand-down the engine queued, under the label.
boost::asio::awaitable<void> drain_standdowns(OverlayServerState& state, std::string label);
boost::asio::awaitable<void> drain_standdowns_task(StatePtr state, std::string label);

}  // namespace cv::overlay::game
