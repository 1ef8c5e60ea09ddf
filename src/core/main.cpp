// corvantis-sidecar: the host starts it and drives it over standard input
// and output. Two runtime workers run every task; blocking work has a pool
// of its own.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include <atomic>
#include <thread>

#include "common/process.h"
#include "core/logging.h"
#include "core/sidecar.h"

int main() {
  cv::latch_early_interrupts();
  cv::prepare_process();
  cv::install_logger();

  boost::asio::io_context io(2);
  std::atomic<bool> done{false};
  boost::asio::co_spawn(boost::asio::make_strand(io), cv::sidecar_main(io.get_executor()),
                        [&](std::exception_ptr) {
                          done = true;
                          io.stop();
                        });
  std::thread worker([&] { io.run(); });
  io.run();
  worker.join();
  // Whatever is still running is dropped with the runtime.
  return 0;
}
