// Presence of the overlay pages: how many pages of each preset are
// connected, the host told when a preset gains its first page and when it
// has lost its last one for the grace period, and what the server keeps
// about a socket cleared when it leaves.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "overlay/game_host/state.h"

namespace cv::overlay::game {

// A preset whose last page left is reported gone after this long.
inline constexpr std::chrono::milliseconds kDisconnectGrace{5'000};
// Entries views are refreshed at most this often per preset.
inline constexpr std::uint64_t kSrEntriesPushEveryMs = 750;
// Presets remembered for entries views; above it the ones without a view go.
inline constexpr std::size_t kSrEntriesPresetsCap = 1024;

// One overlay page or preview socket, shared by its connect task, its
// page events and its disconnect handler.
struct PageSocket {
  PageSocket(std::string id_, std::string token_, bool preview_)
      : id(std::move(id_)), token(std::move(token_)), preview(preview_) {}
  const std::string id;
  const std::string token;
  const bool preview;
  // Set while the socket counts in overlay_counts; whoever clears it
  // uncounts it, so each counted socket is uncounted exactly once.
  std::atomic<bool> presence_counted{false};
  // Set on the socket strand when the socket disconnects, before its
  // cleanup task is started: a hand-off between the strands. Work on the
  // game strand that adds to a per-socket map checks it with no wait before
  // the add, so nothing is added after the cleanup has passed.
  std::atomic<bool> gone{false};
};

std::string preview_room(std::string_view token);
std::string sr_entries_room(std::string_view token);

// Counts a page of its preset, telling the host of a first page and every
// page of the preset the new count. The socket must not be a preview and
// its token not empty.
boost::asio::awaitable<void> overlay_join(StatePtr state, std::shared_ptr<PageSocket> page);
// Uncounts one page of the preset; a preset left without pages starts its
// grace task. Does nothing during shutdown.
boost::asio::awaitable<void> overlay_leave(StatePtr state, std::string token);
// The disconnect handler's work, started as a task once the socket is gone.
boost::asio::awaitable<void> on_overlay_disconnect(StatePtr state, std::shared_ptr<PageSocket> page);

// Remembers a preset that has an entries view.
boost::asio::awaitable<void> add_sr_entries_preset(StatePtr state, std::string token);
// Pushes fresh entries to every preset's entries views but `except`;
// presets whose views have all gone are forgotten.
boost::asio::awaitable<void> refresh_sr_entries_views(StatePtr state, std::optional<std::string> except);
// Pushes fresh entries to the preset's entries views, at most once per
// kSrEntriesPushEveryMs: a push that comes sooner is sent late, once.
boost::asio::awaitable<void> push_sr_entries(StatePtr state, std::string token);

}  // namespace cv::overlay::game
