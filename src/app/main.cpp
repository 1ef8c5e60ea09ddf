// corvantis-sidecar: the host starts it and drives it over standard input
// and output. Two runtime workers run every task; blocking work has a pool
// of its own.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include <thread>

#include "common/process.h"
#include "app/logging.h"
#include "app/sidecar.h"

int main() {
  cv::latch_early_interrupts();
  cv::prepare_process();
  cv::install_logger();

  // Never destroyed: the stdin thread may still be handing a line over when
  // the main task ends, and must not find the runtime gone.
  auto& io = *new boost::asio::io_context(2);
  int status = 0;
  boost::asio::co_spawn(boost::asio::make_strand(io), cv::sidecar_main(io.get_executor()),
                        [&io, &status](std::exception_ptr failure) {
                          // A fault of the service itself: say so, and do not
                          // end as if the host had asked for it.
                          if (failure) {
                            status = 1;
                            cv::report_main_task_failure(failure);
                          }
                          io.stop();
                        });
  std::thread worker([&io] { io.run(); });
  io.run();
  worker.join();
  // Whatever is still running stops here; queued output is not written.
  return status;
}
