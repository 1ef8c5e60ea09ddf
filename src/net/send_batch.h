// Groups the WebSocket sends one thread makes while a SendBatch is alive on
// it (a broadcast to many sockets): the connections that get something to
// write are handed to the writer threads a batch at a time instead of one
// by one, so the writers and the sending thread rarely wait for each other.
// A streaming batch holds nothing back: the first connections go out at
// once, and what is left goes when the batch ends. A batch for a whole turn
// of work hands every connection over when it ends, so whatever the turn
// queues for one connection goes out together, in one write as far as a
// write's limits allow; the turn's length is the only wait. Nested batches act as one,
// the outermost one's kind.
#pragma once

namespace cv::net {

class SendBatch {
 public:
  enum class Kind { Streaming, WholeTurn };
  explicit SendBatch(Kind kind = Kind::Streaming);
  ~SendBatch();
  SendBatch(const SendBatch&) = delete;
  SendBatch& operator=(const SendBatch&) = delete;

 private:
  bool outer_;
};

}  // namespace cv::net
