// Any bytes into the JSON reader and the host line reader: never a crash, and
// whatever reads must write back to text that reads to the same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/json_reader.h"
#include "common/json_writer.h"
#include "host/host_message.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  cv::json::ReadError error;
  if (auto value = cv::json::parse(text, &error)) {
    std::string once = cv::json::dump(*value);
    auto again = cv::json::parse(once);
    if (!again || cv::json::dump(*again) != once) std::abort();
  } else if (error.message.empty()) {
    std::abort();
  }
  auto host = cv::deserialize_host_message(text);
  if (!host.message && host.error.empty()) std::abort();
  return 0;
}
