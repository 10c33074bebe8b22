// Image understanding reached from the C interface: the AI keys of the parse options point at a
// scripted endpoint on 127.0.0.1, and its reading becomes the alt text the outputs carry.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

#include "ffi/held.h"
#include "support/mock_ai_server.h"
#include "support/pdf_builder.h"
#include "tavlo.h"

namespace tavlo::ffi::testing {
namespace {

// One page with a line of text and one 2 x 2 gray picture.
std::string picture_page() {
  using namespace std::string_view_literals;
  const std::string content =
      "BT /F1 12 Tf 50 250 Td (Caption below) Tj ET q 80 0 0 80 50 100 cm /Im0 Do Q";
  tavlo_test::PdfBuilder pdf;
  pdf.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
  pdf.objects[2] = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
  pdf.objects[3] =
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Contents 4 0 R /Resources << "
      "/XObject << /Im0 5 0 R >> /Font << /F1 6 0 R >> >> >>";
  pdf.objects[4] = fmt::format("<< /Length {} >>\nstream\n{}\nendstream", content.size(), content);
  pdf.objects[5] = std::string(
      "<< /Type /XObject /Subtype /Image /Width 2 /Height 2 /BitsPerComponent 8 /ColorSpace "
      "/DeviceGray /Length 4 >>\nstream\n\x10\x80\xF0\x00\nendstream"sv);
  pdf.objects[6] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
  return pdf.classic();
}

TEST(AiThroughTheParseExport, PicturesAreDescribedByTheEndpoint) {
  const tavlo_test::ScopedProxyFreeEnvironment no_proxy;
  const tavlo_test::MockAiServer server(
      {tavlo_test::completion(R"({"kind":"description","text":"A grey square"})")});
  ASSERT_NE(server.port(), 0);
  const std::string pdf = picture_page();
  const std::string options = fmt::format(
      R"({{"ai_base_url": "{}", "ai_api_key": "sk-test", "ai_model": "vision", "min_image_dimension": 0}})",
      server.base_url());
  Handle doc(tavlo_parse_bytes_with_options(reinterpret_cast<const uint8_t*>(pdf.data()),
                                            pdf.size(), options.c_str()));
  ASSERT_NE(doc, nullptr) << last_error().message;
  const std::optional<std::string> markdown = take(tavlo_to_markdown(doc.get(), 0));
  ASSERT_TRUE(markdown);
  EXPECT_NE(markdown->find("A grey square"), std::string::npos) << *markdown;
  EXPECT_NE(markdown->find("Caption below"), std::string::npos) << *markdown;
  EXPECT_EQ(server.requests().size(), 1u);
  // The images were extracted for the AI step only: no resource is kept.
  EXPECT_EQ(tavlo_resource_count(doc.get()), 0);

  std::optional<std::string> quality = take(tavlo_get_extraction_quality(doc.get()));
  ASSERT_TRUE(quality);
  std::erase(*quality, ' ');
  EXPECT_NE(quality->find("\"ai_fallback_count\":0"), std::string::npos) << *quality;
}

}  // namespace
}  // namespace tavlo::ffi::testing
