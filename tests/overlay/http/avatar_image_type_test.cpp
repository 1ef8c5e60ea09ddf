/*
 * Runs one table of content types through servable_image_type and compares the spelling it answers
 * with, or its refusal, against the second column. The accepted rows cover aliases, trimmed spaces
 * and dropped parameters. The refused rows cover lists, document types, malformed text and image
 * types that are not served.
 */
#include "overlay/http/avatar_image_type.h"

#include <gtest/gtest.h>

#include <string>

namespace cv::overlay::avatar {
namespace {

// Letter case counts before the slash but not after it: image/PNG is answered as image/png, while
// Image/png is refused. A comma inside a quoted parameter value is plain text and passes; one
// outside quotes makes a list, which is refused whole.
TEST(AvatarImageType, OneRasterTypeInItsFixedSpelling) {
  // content type as the image host sends it -> what is answered ("" refused)
  const std::pair<std::string, std::string> cases[] = {
      {"image/png", "image/png"},
      {" image/jpeg; charset=binary ", "image/jpeg"},
      {"image/gif", "image/gif"},
      {"image/webp", "image/webp"},
      {"image/avif", "image/avif"},
      {"image/bmp", "image/bmp"},
      {"image/x-icon", "image/x-icon"},
      {"image/PNG", "image/png"},
      {"image/jpg", "image/jpeg"},
      {"image/vnd.microsoft.icon", "image/x-icon"},
      {"image/png ; q=1", "image/png"},
      {"image/png;", "image/png"},
      {"image/png;;a=b", "image/png"},
      {"image/png; name=\"a;b,text/html\"", "image/png"},
      {"image/png; name=\"say \\\"hi\\\"\"", "image/png"},
      // Lists and what a browser could read as a document.
      {"image/png,text/html", ""},
      {"image/x;,text/html", ""},
      {"image/png;,text/html", ""},
      {"image/png, image/svg+xml", ""},
      {"image/png; charset=utf-8, text/html", ""},
      {"image/png; name=\"a\",text/html", ""},
      {"image/svg", ""},
      {"image/svg+xml", ""},
      {"image/SVG+XML; charset=utf-8", ""},
      {"text/html", ""},
      {"text/html; x=image/png", ""},
      // Not one well-formed type.
      {"", ""},
      {"image", ""},
      {"image/", ""},
      {"image/png/x", ""},
      {"image /png", ""},
      {"image/ png", ""},
      {"image/png x", ""},
      {"image/png\r\ntext/html", ""},
      {"image/png; a", ""},
      {"image/png; a=", ""},
      {"image/png; a=\"open", ""},
      {"image/png; a=b c", ""},
      {"Image/png", ""},
      // Images outside the list.
      {"image/tiff", ""},
      {"image/x-png", ""},
      {"image/*", ""},
  };
  for (const auto& [sent, answered] : cases) {
    // A refusal is an empty optional, which value_or turns into the empty string of the table.
    EXPECT_EQ(std::string(servable_image_type(sent).value_or("")), answered) << '"' << sent << '"';
  }
}

}  // namespace
}  // namespace cv::overlay::avatar
