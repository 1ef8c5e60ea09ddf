/*
 * Pins base64 encoding to known text, and decoding to its exact inverse that refuses malformed
 * input.
 */
#include "common/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace cv::base64 {
namespace {

TEST(Base64, EncodesWithPadding) {
  // The explicit length keeps the zero bytes, and "+/8=" fixes the two symbols that differ in the
  // URL-safe alphabet.
  const std::pair<std::string, const char*> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {std::string("\0\xff\0", 3), "AP8A"},
      {"\xfb\xff", "+/8="},
      {"\x01\x02\x03\x04", "AQIDBA=="},
  };
  for (const auto& [bytes, text] : cases) {
    EXPECT_EQ(encode(bytes), text);
    EXPECT_EQ(decode(text), bytes) << text;
  }
}

TEST(Base64, RoundTripsAndRefusesNonCanonicalText) {
  for (std::string bytes : {std::string(), std::string("\x01"), std::string("\x01\x02"), std::string("\x01\x02\x03"),
                            std::string("\x00\xff\x10\x80", 4)}) {
    auto encoded = encode(bytes);
    EXPECT_EQ(decode(encoded), bytes) << encoded;
  }
  // Covers wrong lengths, misplaced padding, a foreign character and data after padding.
  for (const char* bad : {"A", "AQI", "AQ=D", "A===", "=AAA", "AQIDBA=x", "AQ!D", "AQIDBA==AQID"}) {
    EXPECT_FALSE(decode(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace cv::base64
