// Test peer for the cloud connection: runs one connection to the URL given
// with the auth object given, prints what the forwarder would see as JSON
// lines ({"connected":true}, {"event":..,"data":..,"ack_id":..},
// {"closed":true}, the host's messages as the host would read them, and
// {"ended":true} last), and writes the stdin lines {"emit":..,"data":..} and
// {"ack":..,"data":..}; {"abort":true} aborts the task as the forwarder
// does when it reconnects; {"burst":N,"size":S} sends N emits "b" with the
// data {"i":0..N-1,"pad":S times "x"} as fast as the channel takes them.
// The end of stdin drops the outbound channel.
// --handshake-ms shortens the connection's handshake limit.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <variant>

#include "cloud/cloud_socket.h"
#include "common/json_reader.h"
#include "common/json_writer.h"
#include "runtime/task.h"

namespace {

namespace asio = boost::asio;
using cv::Json;

void print_line(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

struct Abort {};
struct Burst {
  std::uint64_t count = 0;
  std::uint64_t size = 0;
};

std::optional<std::variant<cv::CloudOutbound, Abort, Burst>> input_from(const std::string& line) {
  auto value = cv::json::parse(line);
  if (!value || !value->is_object()) return std::nullopt;
  if (value->contains("abort")) return Abort{};
  if (value->contains("burst") && (*value)["burst"].is_number_unsigned()) {
    const auto size = value->contains("size") && (*value)["size"].is_number_unsigned()
                          ? (*value)["size"].get<std::uint64_t>()
                          : 0;
    return Burst{(*value)["burst"].get<std::uint64_t>(), size};
  }
  Json data = value->contains("data") ? (*value)["data"] : Json();
  if (value->contains("emit") && (*value)["emit"].is_string()) {
    return cv::cloud_out::Emit{(*value)["emit"].get<std::string>(), std::move(data)};
  }
  if (value->contains("ack") && (*value)["ack"].is_number_unsigned()) {
    return cv::cloud_out::Ack{(*value)["ack"].get<std::uint64_t>(), std::move(data)};
  }
  return std::nullopt;
}

asio::awaitable<void> print_events(cv::CloudInboxReader events) {
  while (auto event = co_await events.recv()) {
    Json line = Json::object();
    if (std::holds_alternative<cv::cloud_in::Connected>(*event)) {
      line["connected"] = true;
    } else if (auto* e = std::get_if<cv::cloud_in::Event>(&*event)) {
      line["event"] = e->name;
      line["data"] = e->data;
      if (e->ack_id) line["ack_id"] = *e->ack_id;
    } else {
      line["closed"] = true;
    }
    print_line(cv::json::dump(line));
  }
}

asio::awaitable<void> send_burst(cv::rt::Sender<cv::CloudOutbound> out, Burst burst) {
  const std::string pad(burst.size, 'x');
  for (std::uint64_t i = 0; i < burst.count; ++i) {
    Json data = Json::object();
    data["i"] = i;
    data["pad"] = pad;
    cv::CloudOutbound emit = cv::cloud_out::Emit{"b", std::move(data)};
    if (!co_await out.send(std::move(emit))) co_return;
  }
}

asio::awaitable<void> print_host(cv::rt::Receiver<cv::SidecarMessage> host) {
  while (auto message = co_await host.recv()) print_line(cv::serialize(*message));
}

}  // namespace

int main(int argc, char** argv) {
  cv::CloudSocketLimits limits;
  if (argc == 5 && std::string_view(argv[1]) == "--handshake-ms") {
    limits.handshake = std::chrono::milliseconds(std::atol(argv[2]));
    argv += 2;
    argc -= 2;
  }
  if (argc != 3) {
    std::fprintf(stderr, "usage: cloud-socket-client [--handshake-ms N] URL AUTH_JSON\n");
    return 2;
  }
  auto auth = cv::json::parse(argv[2]);
  if (!auth) {
    std::fprintf(stderr, "AUTH_JSON is no JSON\n");
    return 2;
  }
  asio::io_context ioc;
  auto [events_tx, events_rx] = cv::make_cloud_inbox({});
  auto [out_tx, out_rx] = cv::rt::make_channel<cv::CloudOutbound>(cv::kCloudChannelCapacity);
  auto [host_tx, host_rx] = cv::rt::make_channel<cv::SidecarMessage>(64);

  // Both printers end once the connection's task has dropped its senders.
  auto remaining = std::make_shared<int>(2);
  auto finished = [&ioc, remaining](std::exception_ptr) {
    if (--*remaining == 0) {
      print_line("{\"ended\":true}");
      ioc.stop();
    }
  };
  asio::co_spawn(ioc, print_events(std::move(events_rx)), finished);
  asio::co_spawn(ioc, print_host(std::move(host_rx)), finished);
  cv::rt::TaskHandle task =
      cv::rt::spawn(ioc.get_executor(), cv::run_cloud_socket(argv[1], std::move(*auth), std::move(events_tx),
                                                             std::move(out_rx), std::move(host_tx), limits));

  // Lines go out in the order read; each send waits for room in turn.
  auto sender = std::make_shared<std::optional<cv::rt::Sender<cv::CloudOutbound>>>(std::move(out_tx));
  std::thread([&ioc, sender, task] {
    std::string line;
    while (std::getline(std::cin, line)) {
      auto input = input_from(line);
      if (!input) {
        std::fprintf(stderr, "ignored stdin line: %s\n", line.c_str());
        continue;
      }
      if (std::holds_alternative<Abort>(*input)) {
        task.abort();
        continue;
      }
      if (auto* burst = std::get_if<Burst>(&*input)) {
        asio::post(ioc, [&ioc, sender, b = *burst] {
          if (*sender) asio::co_spawn(ioc, send_burst(**sender, b), asio::detached);
        });
        continue;
      }
      asio::post(ioc, [&ioc, sender, v = std::get<cv::CloudOutbound>(std::move(*input))]() mutable {
        if (!*sender) return;
        asio::co_spawn(ioc, (*sender)->send(std::move(v)), asio::detached);
      });
    }
    asio::post(ioc, [sender] { sender->reset(); });
  }).detach();

  ioc.run();
  std::fflush(stdout);
  std::exit(0);
}
