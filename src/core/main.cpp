// Service entry point. For now a synchronous loop over standard input that
// announces itself, answers ping and stops on shutdown or end of input.
#include <unistd.h>

#include <iostream>
#include <string>

#include "common/process.h"
#include "host/host_message.h"
#include "host/sidecar_message.h"

namespace {

void send(const cv::SidecarMessage& m) {
  std::string line = cv::serialize(m);
  line.push_back('\n');
  std::cout << line << std::flush;
}

std::string_view trim(std::string_view s) {
  const char* ws = " \t\r\n\f\v";
  auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  auto e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}

}  // namespace

int main() {
  cv::prepare_process();
  send(cv::report::Ready{1, static_cast<std::uint32_t>(getpid())});
  std::string line;
  while (std::getline(std::cin, line)) {
    auto text = trim(line);
    if (text.empty()) continue;
    auto parsed = cv::deserialize_host_message(text);
    if (!parsed.message) {
      send(cv::report::Error{"unparseable host message: " + parsed.error});
      continue;
    }
    if (auto* ping = std::get_if<cv::cmd::Ping>(&*parsed.message)) {
      send(cv::report::Pong{ping->id});
    } else if (std::holds_alternative<cv::cmd::Shutdown>(*parsed.message)) {
      send(cv::report::Log{"info", "shutdown requested; exiting"});
      break;
    }
  }
  return 0;
}
