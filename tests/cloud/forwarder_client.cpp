// Test peer for the cloud forwarder: runs it with the configuration and
// timing given as JSON, takes its commands as JSON lines on stdin and prints
// what the host and the overlay server would receive, one JSON line each:
// the host's messages as the host reads them, {"overlay":name,"data":..},
// {"backoff_ms":N} as each back-off wait begins, and {"ended":true} last.
// Commands: {"cmd":"event","event_type","data","ts_ms","event_id"},
// "set_live", "emit_cloud", "resolve_conflict", "ensure_socket_open",
// "streamerbot_ack", "reconfigure" with the fields of their host commands,
// "close", which closes the command channel as the core's shutdown does, and
// {"cmd":"together","cmds":[...]}, whose commands are all queued before the
// forwarder runs again (up to the channel's 512), and "hold_host" and
// "release_host", which stop and restart the host's reading as a host that
// stops reading its pipe would ({"host_held":true} is printed once it holds),
// and "hold_overlay" and "release_overlay" the same for the overlay server
// ({"overlay_held":true}). The configuration's "host_capacity" sizes the
// host's channel (1024); "overlay_bytes" bounds the overlay server's by
// bytes as well, as the service does.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <future>
#include <thread>
#include <vector>

#include "cloud/forwarder.h"
#include "common/clock.h"
#include "common/json_size.h"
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

std::string text_of(const Json& v, const char* key) {
  auto it = v.find(key);
  return it != v.end() && it->is_string() ? it->get<std::string>() : std::string();
}

Json member(const Json& v, const char* key) {
  auto it = v.find(key);
  return it != v.end() ? *it : Json();
}

struct Close {};
struct HoldHost {
  bool hold = true;
  bool overlay = false;  // the overlay server's reading, not the host's
};
using Together = std::vector<cv::ForwarderCommand>;
using Input = std::variant<cv::ForwarderCommand, Close, Together, HoldHost>;

std::optional<Input> command_from_json(const Json& v);

std::optional<Input> command_from(const std::string& line) {
  auto value = cv::json::parse(line);
  if (!value || !value->is_object()) return std::nullopt;
  return command_from_json(*value);
}

std::optional<Input> command_from_json(const Json& v) {
  if (!v.is_object()) return std::nullopt;
  const std::string cmd = text_of(v, "cmd");
  namespace fc = cv::fwd_cmd;
  if (cmd == "close") return Close{};
  if (cmd == "hold_host") return HoldHost{true};
  if (cmd == "release_host") return HoldHost{false};
  if (cmd == "hold_overlay") return HoldHost{true, true};
  if (cmd == "release_overlay") return HoldHost{false, true};
  if (cmd == "together" && v.contains("cmds") && v["cmds"].is_array()) {
    Together all;
    for (const auto& item : v["cmds"]) {
      auto one = command_from_json(item);
      if (!one || !std::holds_alternative<cv::ForwarderCommand>(*one)) return std::nullopt;
      all.push_back(std::get<cv::ForwarderCommand>(std::move(*one)));
    }
    return all;
  }
  if (cmd == "event") {
    cv::ForwardedEvent e{text_of(v, "event_type"), text_of(v, "event_id"), member(v, "data"),
                         v.contains("ts_ms") ? v["ts_ms"].get<std::uint64_t>() : cv::now_ms()};
    return cv::ForwarderCommand(fc::Event{std::move(e)});
  }
  if (cmd == "set_live") {
    fc::SetLive c{member(v, "is_live").is_boolean() && v["is_live"].get<bool>(), std::nullopt};
    if (v.contains("room_id") && v["room_id"].is_string()) c.room_id = v["room_id"].get<std::string>();
    return cv::ForwarderCommand(std::move(c));
  }
  if (cmd == "emit_cloud") return cv::ForwarderCommand(fc::EmitCloud{text_of(v, "event"), member(v, "data")});
  if (cmd == "resolve_conflict") return cv::ForwarderCommand(fc::ResolveConflict{text_of(v, "action")});
  if (cmd == "ensure_socket_open") return cv::ForwarderCommand(fc::EnsureSocketOpen{});
  if (cmd == "streamerbot_ack") {
    return cv::ForwarderCommand(fc::StreamerbotAck{member(v, "req_id").get<std::uint64_t>(),
                                                   member(v, "ok").is_boolean() && v["ok"].get<bool>()});
  }
  if (cmd == "reconfigure") {
    return cv::ForwarderCommand(fc::Reconfigure{text_of(v, "cloud_url"), text_of(v, "cloud_token"),
                                                text_of(v, "server_id"), text_of(v, "username")});
  }
  return std::nullopt;
}

cv::ForwarderTiming timing_from(const Json& t) {
  cv::ForwarderTiming timing;
  auto ms = [&t](const char* key, std::chrono::milliseconds& into) {
    if (t.contains(key)) into = std::chrono::milliseconds(t[key].get<std::int64_t>());
  };
  ms("first_backoff", timing.first_backoff);
  ms("max_backoff", timing.max_backoff);
  ms("reconfigure_backoff", timing.reconfigure_backoff);
  ms("activity_period", timing.activity_period);
  ms("watchdog_period", timing.watchdog_period);
  if (t.contains("ack_timeout")) timing.ack_timeout_ms = t["ack_timeout"].get<std::uint64_t>();
  timing.on_backoff = [](std::chrono::milliseconds wait) {
    print_line("{\"backoff_ms\":" + std::to_string(wait.count()) + "}");
  };
  return timing;
}

// A host that may stop reading: while `held` is set, the message taken last
// waits, and so does everything behind it.
struct HostHold {
  explicit HostHold(asio::io_context& ioc) : released(ioc, asio::steady_timer::time_point::max()) {}
  bool held = false;
  asio::steady_timer released;
};

asio::awaitable<void> print_host(cv::rt::Receiver<cv::SidecarMessage> host, std::shared_ptr<HostHold> hold) {
  while (auto message = co_await host.recv()) {
    while (hold->held) {
      boost::system::error_code ec;
      co_await hold->released.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
    print_line(cv::serialize(*message));
  }
}

asio::awaitable<void> print_overlay(cv::rt::Receiver<cv::LiveEvent> overlay, std::shared_ptr<HostHold> hold) {
  while (auto event = co_await overlay.recv()) {
    while (hold->held) {
      boost::system::error_code ec;
      co_await hold->released.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
    Json line = Json::object();
    line["overlay"] = event->name;
    line["data"] = event->data;
    print_line(cv::json::dump(line));
  }
}

std::size_t weigh_notice(const cv::LiveEvent& event) {
  return sizeof(cv::LiveEvent) + event.name.capacity() + cv::json_footprint(event.data);
}

std::string_view notice_kind(const cv::LiveEvent&) { return "notice"; }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: forwarder-client CONFIG_JSON [TIMING_JSON]\n");
    return 2;
  }
  auto config_json = cv::json::parse(argv[1]);
  auto timing_json = argc == 3 ? cv::json::parse(argv[2]) : std::optional<Json>(Json::object());
  if (!config_json || !config_json->is_object() || !timing_json || !timing_json->is_object()) {
    std::fprintf(stderr, "CONFIG_JSON and TIMING_JSON must be JSON objects\n");
    return 2;
  }
  cv::ForwarderConfig config{text_of(*config_json, "cloud_url"), text_of(*config_json, "cloud_token"),
                             text_of(*config_json, "server_id"), text_of(*config_json, "username")};
  if (config_json->contains("path")) config.path = text_of(*config_json, "path");

  asio::io_context ioc;
  auto [cmd_tx, cmd_rx] = cv::rt::make_channel<cv::ForwarderCommand>(512);
  const std::size_t host_capacity = config_json->contains("host_capacity")
                                        ? (*config_json)["host_capacity"].get<std::size_t>()
                                        : 1024;
  auto [host_tx, host_rx] = cv::rt::make_channel<cv::SidecarMessage>(host_capacity);
  auto hold = std::make_shared<HostHold>(ioc);
  auto overlay_hold = std::make_shared<HostHold>(ioc);
  cv::rt::ByteBound<cv::LiveEvent> overlay_bound;
  if (config_json->contains("overlay_bytes")) {
    overlay_bound = {(*config_json)["overlay_bytes"].get<std::size_t>(), &weigh_notice, nullptr, &notice_kind};
  }
  auto [overlay_tx, overlay_rx] = cv::rt::make_channel<cv::LiveEvent>(512, nullptr, overlay_bound);
  std::optional<cv::rt::Sender<cv::LiveEvent>> overlay;
  // Without an overlay server the cloud's notices go to the host only.
  if (!config_json->contains("no_overlay")) overlay = std::move(overlay_tx);
  overlay_tx.reset();

  // The printers end once the forwarder and its socket tasks dropped their senders.
  auto remaining = std::make_shared<int>(2);
  auto finished = [&ioc, remaining](std::exception_ptr) {
    if (--*remaining == 0) {
      print_line("{\"ended\":true}");
      ioc.stop();
    }
  };
  asio::co_spawn(ioc, print_host(std::move(host_rx), hold), finished);
  asio::co_spawn(ioc, print_overlay(std::move(overlay_rx), overlay_hold), finished);
  cv::rt::spawn(ioc.get_executor(), cv::run_forwarder(std::move(config), std::move(cmd_rx), std::move(host_tx),
                                                      std::move(overlay), timing_from(*timing_json)));

  auto sender = std::make_shared<std::optional<cv::rt::Sender<cv::ForwarderCommand>>>(std::move(cmd_tx));
  std::thread([&ioc, sender, hold, overlay_hold] {
    std::string line;
    while (std::getline(std::cin, line)) {
      auto input = command_from(line);
      if (!input) {
        std::fprintf(stderr, "ignored stdin line: %s\n", line.c_str());
        continue;
      }
      if (std::holds_alternative<Close>(*input)) break;
      if (auto* h = std::get_if<HoldHost>(&*input)) {
        auto which = h->overlay ? overlay_hold : hold;
        asio::post(ioc, [which, held = h->hold, overlay = h->overlay] {
          which->held = held;
          if (held) {
            print_line(overlay ? "{\"overlay_held\":true}" : "{\"host_held\":true}");
          } else {
            which->released.cancel();
          }
        });
        continue;
      }
      if (auto* all = std::get_if<Together>(&*input)) {
        // The loop's only thread is held while this one queues them all, so
        // the forwarder finds them waiting when it next runs: a send from the
        // loop's own thread could run the woken forwarder at once.
        std::promise<void> entered;
        std::promise<void> queued;
        asio::post(ioc, [&entered, done = queued.get_future()]() mutable {
          entered.set_value();
          done.wait();
        });
        entered.get_future().wait();
        if (*sender) {
          for (auto& c : *all) {
            if ((*sender)->try_send(std::move(c)) != cv::rt::TrySend::Sent) {
              std::fprintf(stderr, "together: the command channel is full\n");
            }
          }
        }
        queued.set_value();
        continue;
      }
      asio::post(ioc, [&ioc, sender, c = std::get<cv::ForwarderCommand>(std::move(*input))]() mutable {
        if (!*sender) return;
        asio::co_spawn(ioc, (*sender)->send(std::move(c)), asio::detached);
      });
    }
    asio::post(ioc, [sender] { sender->reset(); });
  }).detach();

  ioc.run();
  std::fflush(stdout);
  std::exit(0);
}
