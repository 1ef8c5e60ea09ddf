// The host link's two ends, each on a thread of its own: lines read from
// standard input, and the writer that alone writes standard output. A
// blocked pipe stalls only its thread; a thread that hands over whole
// batches is also far cheaper per line than a task that hops to a pool.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "runtime/channel.h"
#include "runtime/wake.h"
#include "host/host_message.h"
#include "host/sidecar_message.h"

namespace cv {

// The complete lines of one read, in order, each already parsed: the reading
// thread does the parse, so the core's thread, which also carries every
// forwarded event on to the cloud, spends none of its time on it. Blank
// lines are left out.
struct InputLines {
  std::vector<HostParse> lines;
};
struct InputEnd {};
struct InputError { std::string message; };
using InputItem = std::variant<InputLines, InputEnd, InputError>;

// Reads standard input in 8 KiB blocks on a thread of its own and sends the
// lines of each block parsed (LF removed, with one CR before it, then
// trimmed), then the end or the error. A line with invalid UTF-8 is an error in its place.
void start_stdin_reader(const boost::asio::any_io_executor& ex, rt::Sender<InputItem> lines, int fd = 0);

// Writes every message as one line to `fd` until every sender is gone, or
// a line too long for one write could not be written whole. The wake is
// notified once it has stopped. The thread is never joined: one stuck in a
// write to a dead pipe must not hold up the exit.
std::shared_ptr<rt::Wake> start_stdout_writer(rt::Receiver<SidecarMessage> messages, int fd = 1);

}  // namespace cv
