// The service's main task: start-up, the main loop over host lines, live
// events and the interrupt signal, and the orderly shutdown.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <exception>

namespace cv {

// Latches an interrupt that arrives before the main task listens for it, so
// a SIGINT during start-up ends the service like one in the main loop. Call
// first thing in main.
void latch_early_interrupts();

// Returns when the service should exit. `io` is the executor of the runtime
// the components run on.
boost::asio::awaitable<void> sidecar_main(boost::asio::any_io_executor io);

// One stderr line for an exception that escaped the main task.
void report_main_task_failure(std::exception_ptr failure);

}  // namespace cv
