// corvantis-sidecar: the host starts it and drives it over standard input
// and output. The core runs on the main thread; two workers run the overlay
// server, the cloud link and the relay; blocking work has a pool of its own.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <thread>

#include "common/process.h"
#include "app/logging.h"
#include "app/sidecar.h"
#include "runtime/task.h"

int main() {
  cv::latch_early_interrupts();
  cv::prepare_process();
  cv::install_logger();

  // Never destroyed: the stdin thread may still be handing a line over when
  // the main task ends, and must not find the runtime gone. Held in statics,
  // so what tasks left unfinished at the exit is still reachable.
  static auto& io = *new boost::asio::io_context(1);
  static auto& services = *new boost::asio::io_context(2);
  cv::rt::runs_on_one_thread(&io);
  // The workers wait for work until the end, even before the first component starts.
  auto services_work = boost::asio::make_work_guard(services);
  int status = 0;
  boost::asio::co_spawn(io, cv::sidecar_main(io.get_executor(), services.get_executor()),
                        [&status](std::exception_ptr failure) {
                          // A fault of the service itself: say so, and do not
                          // end as if the host had asked for it.
                          if (failure) {
                            status = 1;
                            cv::report_main_task_failure(failure);
                          }
                          io.stop();
                          services.stop();
                        });
  std::thread worker_a([] { services.run(); });
  std::thread worker_b([] { services.run(); });
  io.run();  // until the main task's end has stopped both
  worker_a.join();
  worker_b.join();
  // Whatever is still running stops here; queued output is not written.
  return status;
}
