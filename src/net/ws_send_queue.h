// The frames one WebSocket connection is writing, in order, and how far the
// socket has taken them. Control frames (pongs, the close frame) wait for a
// frame boundary, so frames never interleave on the wire even when a write
// stops halfway through one. Plain C++: the link hands the pieces to its socket.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "net/http_exchange.h"
#include "net/ws_frame.h"

namespace cv::net {

struct WsOutFrame {
  enum class Kind : std::uint8_t { Data, Raw, Close };
  std::shared_ptr<const std::string> data;  // the payload; Raw and Close: the whole frame
  WsHeader header;
  Kind kind = Kind::Data;
  bool droppable = false;  // a data frame the peer may miss (WsFrame::droppable)

  static WsOutFrame message(std::shared_ptr<const std::string> payload, bool binary, bool droppable = false);
  // A frame that is complete as it is (the handshake response, a pong, a close).
  static WsOutFrame raw(std::string bytes, Kind kind = Kind::Raw);
  std::size_t size() const { return header.size + data->size(); }
  // A data frame's weight while it waits (queued_frame_weight).
  std::size_t weight() const { return queued_frame_weight(data->size()); }
};

// Data frames and what they weigh.
struct WsFrameCount {
  std::size_t frames = 0;
  std::size_t bytes = 0;
};

// Data frames among `frames` from `from` on.
WsFrameCount ws_data_frames(const std::vector<WsOutFrame>& frames, std::size_t from = 0);
// Removes them (with `droppable_only`, those the peer may miss); returns
// what went.
WsFrameCount drop_data_frames(std::vector<WsOutFrame>& frames, std::size_t from, bool droppable_only);

class WsSendQueue {
 public:
  static constexpr std::size_t kMaxPieces = 64;        // buffers per send
  static constexpr std::size_t kBatchBytes = 64 * 1024;  // most gathered into one send
  using Pieces = std::array<std::span<const char>, kMaxPieces>;

  // Something left to write.
  bool busy() const { return pos_ < frames_.size(); }
  // Once nothing is left: forgets the written frames, giving back the
  // memory of a long queue.
  void recycle();
  // Once nothing is left: `next` (the connection's outbox) becomes what is
  // written, and `next` gets the old, emptied vector back with its
  // capacity, so a busy connection's queues stop growing once they are
  // the size of its batches.
  void take(std::vector<WsOutFrame>& next);
  // Gives back the memory of a long, empty outbox (an idle connection's).
  static void trim(std::vector<WsOutFrame>& outbox);
  // After the frames queued so far.
  void push(WsOutFrame frame) { frames_.push_back(std::move(frame)); }

  // A control frame for the next frame boundary.
  void push_control(WsOutFrame frame) { control_.push_back(std::move(frame)); }
  // Frames not yet started are dropped at the next frame boundary.
  void drop_unstarted() { drop_unstarted_ = true; }
  // Applies the two above. Only while no write is in flight: its buffers
  // point into the frames. Returns the data frames dropped.
  WsFrameCount at_boundary();
  // Drops now the data frames not yet started that no write in flight
  // points into (pin); those it does wait for drop_unstarted. With
  // `droppable_only`, only those the peer may miss.
  WsFrameCount drop_unstarted_unpinned(bool droppable_only = false);

  // The unsent bytes from the front, within the batch limits. `end`, when
  // given, gets the index past the last frame the pieces point into.
  std::span<const std::span<const char>> gather(Pieces& out, std::size_t& bytes, std::size_t* end = nullptr) const;
  // A write in flight points into the frames before `end` (from gather):
  // they stay where they are until unpin().
  void pin(std::size_t end) { pinned_ = end; }
  void unpin() { pinned_ = 0; }

  struct Written {
    std::size_t data_frames = 0;  // data frames completed
    std::size_t data_bytes = 0;   // what they weighed
    bool close = false;           // the close frame completed
  };
  // The socket took `n` more bytes.
  Written advance(std::size_t n);

 private:
  std::vector<WsOutFrame> frames_;  // being written, in order
  std::size_t pos_ = 0;             // first frame not completely written
  std::size_t offset_ = 0;          // bytes of that frame already written
  std::vector<WsOutFrame> control_;  // waiting for a frame boundary
  bool drop_unstarted_ = false;
  std::size_t pinned_ = 0;  // frames before it are pointed into by a write in flight
};

}  // namespace cv::net
