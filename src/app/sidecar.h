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

// Returns when the service should exit. `io` is the core's own thread: the
// main task, the studio connector and the host link's tasks run there, so a
// live message goes from the studio to the host on one thread. `services`
// runs the overlay server, the cloud link and the relay, whose work (pages,
// TLS) should not delay the core.
boost::asio::awaitable<void> sidecar_main(boost::asio::any_io_executor io, boost::asio::any_io_executor services);

// One stderr line for an exception that escaped the main task.
void report_main_task_failure(std::exception_ptr failure);

}  // namespace cv
