// The worker of a game that connects to us over TCP: it listens on the
// game's address, keeps the newest client, and writes each effect to it as
// one JSON line. Effects that find no client are lost, as a game that is not
// running cannot act on them anyway.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <string>

#include "runtime/channel.h"
#include "host/relay_config.h"
#include "relay/registry.h"
#include "relay/relay_job.h"

namespace cv::relay {

struct TcpWorkerOptions {
  int bind_attempts = 20;
  std::chrono::milliseconds bind_pause{100};
  // A game that stops reading must not hold the worker: a line that cannot
  // be handed to the kernel in this time drops the client (one that is
  // handed over as the time runs out keeps it).
  std::chrono::milliseconds write_timeout{5000};
  std::chrono::milliseconds pause_after_job{60};
};

// Runs until `jobs` is closed or the task is aborted; either way the worker
// lets go of its address and its client before it ends. A worker that cannot
// bind closes `jobs` and ends. Must run on a strand (every rt::spawn task does).
boost::asio::awaitable<void> run_tcp_relay_worker(std::string label, GameTarget target,
                                                  rt::Receiver<RelayJob> jobs, ConnectedFlag connected,
                                                  TcpWorkerOptions options = {});

}  // namespace cv::relay
