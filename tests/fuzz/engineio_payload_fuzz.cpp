// libFuzzer target: Engine.IO polling payloads and packets. Whatever decodes
// must decode to the same packets again after an encode.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/base64.h"
#include "socketio/engineio/packet.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  using namespace cv::engineio;
  if (auto packets = decode_payload(text)) {
    std::vector<Frame> frames;
    for (const auto& p : *packets) {
      frames.push_back(p.binary ? binary_frame(p.data) : text_frame(p.type, p.data));
    }
    // Base64 with stray low bits decodes too, so compare packets, not text.
    if (decode_payload(encode_payload(frames)) != packets) std::abort();
  }
  if (auto bytes = cv::base64::decode(text)) {
    if (cv::base64::decode(cv::base64::encode(*bytes)) != bytes) std::abort();
  }
  return 0;
}
