# Build step: checks the gift-cost document's shape and writes it into a C++
# source as bytes, so the program carries it without reading files at run
# time. A document that is not JSON or lacks its two maps stops the build;
# the unit tests check every entry.
file(READ "${INPUT}" document)
foreach(member byId byName)
  string(JSON kind ERROR_VARIABLE error TYPE "${document}" ${member})
  if(error OR NOT kind STREQUAL "OBJECT")
    message(FATAL_ERROR "${INPUT}: \"${member}\" must be an object (${error})")
  endif()
endforeach()

file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp" "// Generated from gift_coins.json by embed_gift_coins.cmake.
#include <cstddef>
#include <string_view>

namespace cv::norm {
namespace {
constexpr unsigned char kBytes[] = {
${bytes}0x00};
}  // namespace

std::string_view gift_coins_document() {
  return {reinterpret_cast<const char*>(kBytes), ${size}};
}

}  // namespace cv::norm
")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
