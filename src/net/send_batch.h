// Groups the WebSocket sends one thread makes while a SendBatch is alive on
// it (a broadcast to many sockets): the connections that get something to
// write are handed to the writer threads a batch at a time instead of one
// by one, so the writers and the sending thread rarely wait for each other.
// Nothing is held back: the first connections go out at once, and what is
// left goes when the batch ends. Nested batches act as one.
#pragma once

namespace cv::net {

class SendBatch {
 public:
  SendBatch();
  ~SendBatch();
  SendBatch(const SendBatch&) = delete;
  SendBatch& operator=(const SendBatch&) = delete;

 private:
  bool outer_;
};

}  // namespace cv::net
