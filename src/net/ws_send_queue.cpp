/*
 * Keeps the write position in a list of frames as pos_ and offset_. For each send, gather()
 * collects pieces from that position and advance() moves it by what the socket took; at_boundary()
 * then applies waiting drops and control frames. The pieces are pointers into frames_, so frames
 * they cover must not move during a write, which is what pinning guards.
 */
#include "net/ws_send_queue.h"

#include <algorithm>
#include <iterator>

namespace cv::net {

namespace {
// Queue capacity an idle connection keeps; more is given back once drained.
constexpr std::size_t kKeptFrames = 16;
}  // namespace

WsOutFrame WsOutFrame::message(std::shared_ptr<const std::string> payload, bool binary, bool droppable) {
  WsOutFrame f{std::move(payload), WsHeader{}, Kind::Data, droppable};
  // Reads the size through f.data, because `payload` has been moved from.
  f.header = ws_frame_header(binary ? WsOpcode::Binary : WsOpcode::Text, f.data->size());
  return f;
}

// The header keeps size 0, so the bytes are sent exactly as given.
WsOutFrame WsOutFrame::raw(std::string bytes, Kind kind) {
  return WsOutFrame{std::make_shared<const std::string>(std::move(bytes)), WsHeader{}, kind};
}

static_assert(sizeof(WsOutFrame) <= kQueuedFrameCost, "a queued frame weighs at least its own size");

WsFrameCount ws_data_frames(const std::vector<WsOutFrame>& frames, std::size_t from) {
  WsFrameCount n;
  for (std::size_t i = from; i < frames.size(); ++i) {
    if (frames[i].kind != WsOutFrame::Kind::Data) continue;
    ++n.frames;
    n.bytes += frames[i].weight();
  }
  return n;
}

void WsSendQueue::recycle() {
  frames_.clear();
  pos_ = 0;
  offset_ = 0;
  trim(frames_);
}

void WsSendQueue::take(std::vector<WsOutFrame>& next) {
  frames_.clear();
  pos_ = 0;
  offset_ = 0;
  frames_.swap(next);
}

void WsSendQueue::trim(std::vector<WsOutFrame>& outbox) {
  if (outbox.empty() && outbox.capacity() > kKeptFrames) outbox = {};
}

WsFrameCount WsSendQueue::at_boundary() {
  // A frame already begun must be finished: pos_ 3 with offset_ 10 gives 4, with offset_ 0 it
  // gives 3.
  std::size_t boundary = pos_ + (offset_ > 0 ? 1 : 0);
  WsFrameCount dropped;
  // Drops come before the control frames go in, or those would be erased too. Everything past the
  // boundary goes, whatever its kind, but only data frames are counted.
  if (drop_unstarted_) {
    drop_unstarted_ = false;
    if (boundary < frames_.size()) {
      dropped = ws_data_frames(frames_, boundary);
      frames_.erase(frames_.begin() + static_cast<std::ptrdiff_t>(boundary), frames_.end());
    }
  }
  if (!control_.empty()) {
    frames_.insert(frames_.begin() + static_cast<std::ptrdiff_t>(boundary), std::make_move_iterator(control_.begin()),
                   std::make_move_iterator(control_.end()));
    control_ = {};
  }
  return dropped;
}

WsFrameCount drop_data_frames(std::vector<WsOutFrame>& frames, std::size_t from, bool droppable_only) {
  WsFrameCount dropped;
  if (from >= frames.size()) return dropped;
  const auto goes = [&](const WsOutFrame& f) {
    if (f.kind != WsOutFrame::Kind::Data || (droppable_only && !f.droppable)) return false;
    ++dropped.frames;
    dropped.bytes += f.weight();
    return true;
  };
  // The predicate runs once per frame, so counting inside it is exact, and the frames kept stay in
  // order.
  frames.erase(std::remove_if(frames.begin() + static_cast<std::ptrdiff_t>(from), frames.end(), goes), frames.end());
  return dropped;
}

WsFrameCount WsSendQueue::drop_unstarted_unpinned(bool droppable_only) {
  // No write points past `first`, so what follows may move.
  const std::size_t first = std::max(pos_ + (offset_ > 0 ? 1 : 0), pinned_);
  return drop_data_frames(frames_, first, droppable_only);
}

std::span<const std::span<const char>> WsSendQueue::gather(Pieces& out, std::size_t& bytes, std::size_t* end) const {
  std::size_t n = 0;
  bytes = 0;
  std::size_t i = pos_;
  // A frame can need two pieces, hence n + 2. The byte limit is tested before a frame is added, so
  // the last one may exceed it.
  for (; i < frames_.size() && n + 2 <= kMaxPieces && bytes < kBatchBytes; ++i) {
    const WsOutFrame& f = frames_[i];
    // With a 4-byte header and offset_ 10, the header is skipped and the payload starts at byte 6.
    std::size_t skip = i == pos_ ? offset_ : 0;
    if (skip < f.header.size) {
      out[n++] = {reinterpret_cast<const char*>(f.header.bytes.data()) + skip, f.header.size - skip};
      bytes += f.header.size - skip;
      skip = 0;
    } else {
      skip -= f.header.size;
    }
    if (skip < f.data->size()) {
      out[n++] = {f.data->data() + skip, f.data->size() - skip};
      bytes += f.data->size() - skip;
    }
  }
  if (end) *end = i;
  return {out.data(), n};
}

// One write may finish several frames: with sizes 12 and 50, n = 20 completes the first and leaves
// offset_ at 8.
WsSendQueue::Written WsSendQueue::advance(std::size_t n) {
  Written w;
  while (pos_ < frames_.size()) {
    WsOutFrame& f = frames_[pos_];
    std::size_t left = f.size() - offset_;
    if (n < left) {
      offset_ += n;
      break;
    }
    n -= left;
    offset_ = 0;
    ++pos_;
    if (f.kind == WsOutFrame::Kind::Data) {
      ++w.data_frames;
      w.data_bytes += f.weight();
    }
    // Released only after weight() has read its size; gather() starts at pos_ and does not look at
    // this frame again.
    f.data.reset();
    if (f.kind == WsOutFrame::Kind::Close) w.close = true;
  }
  return w;
}

}  // namespace cv::net
