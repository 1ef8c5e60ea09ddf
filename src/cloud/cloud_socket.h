// One connection to the cloud's socket.io endpoint: the forwarder starts a
// task per attempt, hands it values to write and reads what the cloud sent.
// The task never reconnects; when the connection ends, the task ends.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "cloud/cloud_inbox.h"
#include "common/json.h"
#include "host/sidecar_message.h"
#include "runtime/channel.h"
#include "wsclient/frame_transport.h"

namespace cv {

namespace cloud_out {
struct Emit {
  std::string event;
  Json data;
};
struct Ack {
  std::uint64_t ack_id = 0;
  Json data;
};
// One signed event, whose bytes must reach the cloud exactly as they were
// signed. `ends_flush` marks the last event of one of the forwarder's
// flushes: a write ends with it, so that the events written through it can
// be told to the host as one count.
struct Signed {
  std::string frame;
  bool ends_flush = false;
};
}  // namespace cloud_out

using CloudOutbound = std::variant<cloud_out::Emit, cloud_out::Ack, cloud_out::Signed>;

// What the task writes in one go, of the frames waiting for it: one TLS
// write carries many small frames, and a large backlog still leaves room
// between writes for the reader's pongs.
inline constexpr std::size_t kMaxFramesPerWrite = 64;
inline constexpr std::size_t kMaxBytesPerWrite = 256u << 10;

struct CloudSocketLimits {
  // Lookup, TCP, TLS and the upgrade, and then until the server's OPEN packet.
  std::chrono::milliseconds handshake{20'000};
  // A longer WebSocket message closes the connection.
  std::size_t max_message = 4u << 20;
};

// Runs one connection to `url` (ws:// or wss://) until it ends. A connection
// that ends with an error tells the host with one warning log line; a close
// by the cloud hands Closed to the forwarder instead. Once the server's OPEN
// packet gave its ping interval and time-out, silence longer than both
// together (kept between 1 s and 10 min) ends the connection as dead. What
// the cloud sends goes to `events` without waiting, and so does the count of
// signed events written, after each write. Must run on one strand.
boost::asio::awaitable<void> run_cloud_socket(std::string url, Json auth,
                                              CloudInboxWriter events,
                                              rt::Receiver<CloudOutbound> outbound,
                                              rt::Sender<SidecarMessage> host,
                                              CloudSocketLimits limits = {});

// What run_cloud_socket runs once the WebSocket is open, over `transport`
// (tests hand in their own): until the connection ends, returning why it
// failed, or nothing when the cloud closed it or `outbound` closed.
boost::asio::awaitable<std::optional<std::string>> run_cloud_connection(std::shared_ptr<FrameTransport> transport,
                                                                        const Json& auth, CloudInboxWriter& events,
                                                                        rt::Receiver<CloudOutbound>& outbound,
                                                                        Deadline open_deadline);

}  // namespace cv
