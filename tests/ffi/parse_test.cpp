// The parse exports on whole files built in the test, read back through the output exports.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

#include "ffi/held.h"
#include "support/pdf_builder.h"
#include "tavlo.h"

namespace tavlo::ffi::testing {
namespace {

// One page with the given media box and content, text in Helvetica.
std::string one_page(const std::string& media_box, const std::string& content) {
  tavlo_test::PdfBuilder pdf;
  pdf.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
  pdf.objects[2] = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
  pdf.objects[3] = "<< /Type /Page /Parent 2 0 R /MediaBox [" + media_box +
                   "] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>";
  pdf.objects[4] = fmt::format("<< /Length {} >>\nstream\n{}\nendstream", content.size(), content);
  pdf.objects[5] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
  return pdf.classic();
}

std::string line_at(float x, float y, const char* text) {
  return fmt::format("BT /F1 12 Tf {} {} Td ({}) Tj ET ", x, y, text);
}

// Pages far larger than any printed sheet: the text on the page as the file declares it comes out
// however far from the page's corner it lies, and the page keeps its declared size.
TEST(ParseExport, TextFarOutOnALargePageIsRead) {
  struct Case {
    const char* what;
    std::string media_box;
    std::string content;
    const char* first;   // the text that reads first
    const char* second;  // and the one after it
    size_t chars;        // the quality report's count: each paragraph's characters and one
    const char* size;    // the page's width and height in the document JSON
  };
  const Case cases[] = {
      {"a page 70,000 points tall: lines at 66,000 and 60,000", "0 0 612 70000",
       line_at(72, 60000, "Lower line") + line_at(72, 66000, "Upper line"), "Upper line",
       "Lower line", 22, "\"width\":612.0,\"height\":70000.0"},
      {"a page 70,000 points wide: a line at x 66,000", "0 0 70000 792",
       line_at(72, 700, "Left side") + line_at(66000, 400, "Far right"), "Left side", "Far right",
       20, "\"width\":70000.0,\"height\":792.0"},
      {"a page 80,000 points tall, below the origin", "0 -80000 612 0",
       line_at(72, -70000, "Deep line") + line_at(72, -2000, "High line"), "High line", "Deep line",
       20, "\"width\":612.0,\"height\":80000.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string pdf = one_page(c.media_box, c.content);
    Handle doc(tavlo_parse_bytes(reinterpret_cast<const uint8_t*>(pdf.data()), pdf.size()));
    ASSERT_NE(doc, nullptr) << last_error().message;
    const auto markdown = take(tavlo_to_markdown(doc.get(), 0));
    ASSERT_TRUE(markdown);
    const size_t first = markdown->find(c.first);
    const size_t second = markdown->find(c.second);
    EXPECT_NE(first, std::string::npos) << *markdown;
    EXPECT_NE(second, std::string::npos) << *markdown;
    EXPECT_LT(first, second) << *markdown;
    const auto quality = take(tavlo_get_extraction_quality(doc.get()));
    ASSERT_TRUE(quality);
    EXPECT_NE(quality->find(fmt::format("\"char_count\":{},", c.chars)), std::string::npos)
        << *quality;
    const auto json = take(tavlo_to_json(doc.get(), 1));
    ASSERT_TRUE(json);
    EXPECT_NE(json->find(c.size), std::string::npos) << *json;
  }
}

}  // namespace
}  // namespace tavlo::ffi::testing
