// libFuzzer target: the WebSocket frame reader. The first byte picks a
// chunk size, and with its top bit a reader that passes messages over;
// reading the rest whole or in chunks of that size must give the same
// events, no message may exceed the limit, and one that passes messages
// over gives none.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "net/ws_frame.h"

namespace {

constexpr std::size_t kLimit = 512;

std::vector<cv::net::WsEvent> read_all(std::string_view input, std::size_t chunk, bool pass_over) {
  cv::net::WsFrameReader reader(kLimit);
  if (pass_over) reader.pass_over_messages();
  std::vector<cv::net::WsEvent> events;
  while (!input.empty()) {
    std::string_view piece = input.substr(0, chunk);
    input.remove_prefix(piece.size());
    while (auto e = reader.next(piece)) events.push_back(std::move(*e));
    if (!piece.empty() && !reader.done()) std::abort();  // a piece is used up unless reading stopped
  }
  return events;
}

bool same(const std::vector<cv::net::WsEvent>& a, const std::vector<cv::net::WsEvent>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].kind != b[i].kind || a[i].binary != b[i].binary || a[i].code != b[i].code || a[i].data != b[i].data) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::size_t chunk = 1 + data[0] % 16;
  const bool pass_over = (data[0] & 0x80) != 0;
  std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
  auto whole = read_all(input, input.size() + 1, pass_over);
  if (!same(whole, read_all(input, chunk, pass_over))) std::abort();
  for (const auto& e : whole) {
    if (e.kind != cv::net::WsEvent::Kind::Message) continue;
    if (pass_over || e.data.size() > kLimit) std::abort();
  }
  return 0;
}
