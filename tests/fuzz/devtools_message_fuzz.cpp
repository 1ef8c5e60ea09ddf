// Any bytes into the DevTools message reader: never a crash, and it takes
// exactly what a tree read of the same bytes takes, binding calls with the
// tree's name and payload text and anything else as the same tree.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/json_reader.h"
#include "common/json_writer.h"
#include "studio/devtools.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto tree = cv::json::parse(text);
  cv::ReadOutcome out;
  const bool read = cv::read_devtools_message(text, out);
  if (read != tree.has_value()) std::abort();
  if (!read) return 0;
  if (!out.binding) {
    if (cv::json::dump(out.value) != cv::json::dump(*tree)) std::abort();
    return 0;
  }
  const cv::Json& params = tree->at("params");
  if (tree->at("method") != "Runtime.bindingCalled" || params.at("name") != out.binding->name ||
      params.at("payload") != out.binding->payload) {
    std::abort();
  }
  return 0;
}
