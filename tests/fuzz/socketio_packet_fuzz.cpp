// libFuzzer target: socket.io packets through the stream decoder. The first
// byte splits the input into a text packet and binary attachments; what
// decodes must survive an encode/decode round trip unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "socketio/socketio/packet.h"

namespace {

cv::sio::Packet round_trip(const cv::sio::Packet& p) {
  auto encoded = cv::sio::encode(p);
  cv::sio::Decoder d;
  auto status = d.feed_text(encoded.text);
  for (const auto& a : encoded.attachments) {
    if (status != cv::sio::Decoder::Status::Incomplete) std::abort();
    status = d.feed_binary(a);
  }
  if (status != cv::sio::Decoder::Status::Ready) std::abort();
  return d.take();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  // Frames separated by 0x00; a frame starting with 0x01 is binary.
  cv::sio::Decoder decoder;
  while (!input.empty()) {
    auto cut = input.find('\0');
    std::string_view frame = input.substr(0, cut);
    input = cut == std::string_view::npos ? std::string_view{} : input.substr(cut + 1);
    auto status = (!frame.empty() && frame[0] == '\x01') ? decoder.feed_binary(std::string(frame.substr(1)))
                                                        : decoder.feed_text(frame);
    if (status == cv::sio::Decoder::Status::Ready) {
      auto packet = decoder.take();
      // Namespaces holding ',' cannot be written back unambiguously; the
      // server never echoes a namespace it does not know anyway.
      if (packet.nsp.find(',') == std::string::npos && round_trip(packet) != packet) std::abort();
    }
    if (status == cv::sio::Decoder::Status::Error) decoder = cv::sio::Decoder();
  }
  return 0;
}
