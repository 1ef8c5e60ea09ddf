// Client WebSocket frames for tests: any header form a client could send,
// right or wrong, masked with a fixed key unless told otherwise.
#pragma once

#include <cstdint>
#include <string>

namespace cv::testing {

struct FrameSpec {
  bool fin = true;
  std::uint8_t opcode = 1;
  std::string payload;
  bool masked = true;
  std::uint8_t rsv = 0;    // the three reserved bits, already in place (0x70 mask)
  int length_form = 0;     // 0: shortest; 126 or 127 force that length encoding
};

// A client frame, masked with a fixed key unless told otherwise.
inline std::string frame(const FrameSpec& f) {
  std::string out;
  out.push_back(static_cast<char>((f.fin ? 0x80 : 0) | f.rsv | f.opcode));
  const unsigned char mask_bit = f.masked ? 0x80 : 0;
  std::size_t n = f.payload.size();
  int form = f.length_form != 0 ? f.length_form : n < 126 ? 0 : n <= 0xFFFF ? 126 : 127;
  if (form == 0) {
    out.push_back(static_cast<char>(mask_bit | n));
  } else if (form == 126) {
    out.push_back(static_cast<char>(mask_bit | 126));
    out.push_back(static_cast<char>(n >> 8));
    out.push_back(static_cast<char>(n & 0xFF));
  } else {
    out.push_back(static_cast<char>(mask_bit | 127));
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>((std::uint64_t{n} >> shift) & 0xFF));
  }
  const unsigned char key[4] = {0x37, 0xFA, 0x21, 0x3D};
  if (f.masked) out.append(reinterpret_cast<const char*>(key), 4);
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back(static_cast<char>(f.payload[i] ^ (f.masked ? key[i % 4] : 0)));
  }
  return out;
}

}  // namespace cv::testing
