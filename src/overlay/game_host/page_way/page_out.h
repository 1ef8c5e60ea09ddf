// What may wait to be written to the pages: the bounds the socket.io
// server keeps for them (overlay_server.cpp), and past what the pages are
// not read on.
#pragma once

#include <cstddef>

namespace cv::overlay::game {

// What may wait to be written to one page: the largest burst of the games'
// documents a page gets at once (its connect, a start, a restore) fits
// with room to spare.
inline constexpr std::size_t kPageOutBytes = std::size_t{4} << 20;
// What may wait for every page together (each page's frames counted for it,
// shared or not) before the events relayed between pages that wait for the
// pages that have stopped reading are dropped; past four times this, the
// pages that hold the most drop them, until the total is back within three
// times this.
inline constexpr std::size_t kPagesOutBytes = std::size_t{16} << 20;
// Past this, what the pages send waits unread (page_frame.h): the pages
// that relay faster than the service writes to their neighbours slow to its
// pace, instead of their neighbours missing what they relay.
inline constexpr std::size_t kPagesOutHoldBytes = 2 * kPagesOutBytes;

}  // namespace cv::overlay::game
