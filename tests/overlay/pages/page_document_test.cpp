// The size limit of documents pages hand the host to keep.
#include "overlay/pages/page_document.h"

#include <gtest/gtest.h>

#include "common/json_writer.h"

namespace cv::overlay::pages {
namespace {

TEST(PageDocument, FitsExactlyWhenTheCompactTextDoes) {
  // The documents cover what makes a size count go wrong: empty containers, escaped characters, a
  // minus sign, the largest unsigned 64-bit number, literals and nesting.
  const Json docs[] = {
      Json::object(),
      Json::array(),
      Json{{"players", {{{"id", "a\"b\\c\n"}, {"n", -123}, {"u", 18446744073709551615ULL}, {"ok", false}}}}},
      Json{{"x", nullptr}, {"y", true}, {"z", Json::array({1, 2, 3})}},
      Json("plain"),
  };
  for (const Json& doc : docs) {
    // The limit is inclusive: a document fits at exactly its own length and fails one byte below.
    // The shortest text here is two bytes, so size - 1 cannot wrap around.
    const std::size_t size = json::dump(doc).size();
    EXPECT_TRUE(page_document_fits(doc, size)) << json::dump(doc);
    EXPECT_FALSE(page_document_fits(doc, size - 1)) << json::dump(doc);
  }
}

TEST(PageDocument, FloatsCountAtTheirLongestForm) {
  // Two brackets plus 24 bytes for the number, although 0.5 itself takes three characters. A float
  // may thus be refused whose real text would have fitted.
  EXPECT_TRUE(page_document_fits(Json::array({0.5}), 2 + 24));
  EXPECT_FALSE(page_document_fits(Json::array({0.5}), 2 + 23));
}

TEST(PageDocument, DefaultLimitIsOneMebibyte) {
  // Two quotes around the text.
  EXPECT_TRUE(page_document_fits(Json(std::string(kMaxPageDocumentBytes - 2, 'x'))));
  // One character more makes the text, quotes included, one byte longer than the limit.
  EXPECT_FALSE(page_document_fits(Json(std::string(kMaxPageDocumentBytes - 1, 'x'))));
}

}  // namespace
}  // namespace cv::overlay::pages
