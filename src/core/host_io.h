// The host link's two ends: lines read from standard input by a thread of
// their own, and the writer task that alone writes standard output.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <string>
#include <variant>

#include "core/channel.h"
#include "host/sidecar_message.h"

namespace cv {

struct InputLine { std::string text; };
struct InputEnd {};
struct InputError { std::string message; };
using InputItem = std::variant<InputLine, InputEnd, InputError>;

// Reads standard input in 8 KiB blocks on a thread of its own and sends
// each line (LF removed, with one CR before it) and finally the end or the
// error. Invalid UTF-8 in a line is an error.
void start_stdin_reader(const boost::asio::any_io_executor& ex, rt::Sender<InputItem> lines, int fd = 0);

// Writes every message as one line to `fd` until every sender is gone.
boost::asio::awaitable<void> run_stdout_writer(rt::Receiver<SidecarMessage> messages, int fd = 1);

}  // namespace cv
