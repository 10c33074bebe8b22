/*
 * Drives the exported page renderer through the C interface, from a small PDF built in memory to a
 * decoded PNG. One helper makes the call, copies the PNG, the report and the last error into an
 * owning struct, and frees the buffers, so the tests compare plain values. Tests that watch
 * untouched out-parameters or failing allocations call the export directly. The expected sizes
 * follow from the page boxes: points times dpi over 72, rounded to whole pixels.
 */
#include "tavlo/ffi/render_page.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/failing_allocations.h"
#include "support/pdf_builder.h"
#include "support/png_reader.h"
#include "tavlo.h"
#include "tavlo/ffi/document.h"

namespace {

using tavlo::parser::pdf_parser::PdfParser;

// Gives the handle back through the library's own release function, so a handle is freed even when
// an ASSERT leaves the test early.
struct FreeDocument {
  void operator()(TavloDocument* doc) const { tavlo_free_document(doc); }
};
using Handle = std::unique_ptr<TavloDocument, FreeDocument>;

// A handle around a parser of the PDF bytes, holding an empty document: rendering reads the file,
// never the parse's pages.
Handle handle_of(const std::string& pdf) {
  auto parser = PdfParser::from_bytes_with_options(
      {reinterpret_cast<const uint8_t*>(pdf.data()), pdf.size()}, {});
  EXPECT_TRUE(parser.ok());
  return Handle(new TavloDocument{tavlo::ffi::HeldDocument{std::move(*parser), {}}});
}

// Letter pages whose crop box is half the media box; page 2 has an inline image.
std::string two_page_pdf() {
  const std::string page = "/Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] ";
  // The square spans y 346 to 396, so its top edge meets the top of the 396-point crop box. PDF
  // measures y upwards, so this is the first row of the image.
  const std::string red = "1 0 0 rg 0 346 50 50 re f";
  // One grey pixel of eight bits, scaled to 10 by 10 points. The space after \x80 also ends the
  // hex escape, which would otherwise take in following hex digits.
  const std::string inline_image = "q 10 0 0 10 0 0 cm BI /W 1 /H 1 /BPC 8 /CS /G ID \x80 EI Q";
  // The order matters: the entry at index i becomes object i + 1, and the references inside the
  // strings rely on it. Page 1 is "3 0 R", the third entry, and draws stream 5.
  const std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
      "<< " + page + "/CropBox [0 0 306 396] /Contents 5 0 R >>",
      "<< " + page + "/Contents 6 0 R >>",
      "<< /Length " + std::to_string(red.size()) + " >>\nstream\n" + red + "\nendstream",
      "<< /Length " + std::to_string(inline_image.size()) + " >>\nstream\n" + inline_image +
          "\nendstream",
  };
  tavlo_test::PdfBuilder pdf;
  for (size_t i = 0; i < objects.size(); ++i)
    pdf.objects[static_cast<uint32_t>(i + 1)] = objects[i];
  return pdf.classic();
}

// Owns copies of all that one call gave back, so it stays valid after the library's buffers are
// freed and the thread's error slot changes.
struct Rendered {
  std::optional<tavlo_test::DecodedPng> png;
  std::optional<std::string> report;
  size_t len = 0;
  int32_t kind = 0;
  std::string message;
};

Rendered render(const TavloDocument* doc, int32_t page, const char* options, bool report = true) {
  Rendered out;
  char* text = nullptr;
  // A value no test expects, so a length of 0 after a failure shows that the export wrote it.
  out.len = 12345;
  uint8_t* png = tavlo_render_page(doc, page, options, &out.len, report ? &text : nullptr);
  // The error is read straight after the render, before the calls that free its buffers, and
  // copied into a string because the pointer belongs to the library.
  out.kind = tavlo_last_error_kind();
  const char* message = tavlo_last_error();
  out.message = message != nullptr ? message : "";
  if (png != nullptr) {
    out.png = tavlo_test::read_png({png, out.len});
    tavlo_free_bytes(png, out.len);
  }
  if (text != nullptr) {
    out.report = text;
    tavlo_free_string(text);
  }
  return out;
}

TEST(RenderPageExport, DefaultsOptionsAndReport) {
  const Handle doc = handle_of(two_page_pdf());
  struct Case {
    int32_t page;
    const char* options;
    // For page 1 at 150 dpi, 306 * 150 / 72 = 637.5 gives 638 and 396 * 150 / 72 = 825. Page 2 has
    // no crop box, so its media box counts: 612 * 150 / 72 = 1275.
    uint32_t width, height;
  } cases[] = {
      {1, nullptr, 638, 825},  // crop box at 150 dpi
      {2, nullptr, 1275, 1650},
      {1, R"({"dpi": 72, "region": "media"})", 612, 792},
      {1, R"([72, "media"])", 612, 792},
      {1, "[300]", 1275, 1650},
  };
  for (const auto& c : cases) {
    const auto r = render(doc.get(), c.page, c.options);
    ASSERT_TRUE(r.png) << c.page << " " << (c.options ? c.options : "NULL") << ": " << r.message;
    EXPECT_EQ(r.kind, 0);
    EXPECT_EQ(r.png->width, c.width);
    EXPECT_EQ(r.png->height, c.height);
    EXPECT_TRUE(r.png->color);
    // Page 2's inline image is reported as a gap under its own counter, while "images" stays 0 on
    // both pages.
    const std::string counters = c.page == 2 ? "0,\"inline_images\":1," : "0,\"inline_images\":0,";
    EXPECT_EQ(r.report, "{\"gaps\":{\"images\":" + counters +
                            "\"shadings\":0,\"text_runs\":0,\"undecodable_content_streams\":0},"
                            "\"height\":" +
                            std::to_string(c.height) + ",\"substituted_text_runs\":0,\"width\":" +
                            std::to_string(c.width) + "}");
  }
  // The red square sits at the crop box's top-left corner.
  const auto r = render(doc.get(), 1, "[72]");
  ASSERT_TRUE(r.png);
  EXPECT_EQ(r.png->pixels[0], 255);
  EXPECT_EQ(r.png->pixels[1], 0);
  // At 72 dpi a pixel is a point, so the square covers the first 50 rows and columns. The pixel at
  // column 100, row 100 lies outside it; its green byte is at (306 * 100 + 100) * 3 + 1 = 92101,
  // and 255 there means no red paint.
  EXPECT_EQ(r.png->pixels[(r.png->width * 100 + 100) * 3 + 1], 255);
}

TEST(RenderPageExport, ReportIsOptional) {
  const Handle doc = handle_of(two_page_pdf());
  const auto r = render(doc.get(), 1, nullptr, /*report=*/false);
  ASSERT_TRUE(r.png);
  EXPECT_FALSE(r.report);
}

TEST(RenderPageExport, Failures) {
  const Handle doc = handle_of(two_page_pdf());
  struct Case {
    int32_t page;
    const char* options;
    int32_t kind;
    std::string message;  // a prefix
  } cases[] = {
      {0, nullptr, 14, "Page 0 is out of range (document has 2 pages)"},
      {-5, nullptr, 14, "Page 0 is out of range (document has 2 pages)"},
      {3, nullptr, 14, "Page 3 is out of range (document has 2 pages)"},
      {1, R"({"dpi": 0})", 12, "Rendering error: dpi must be positive, got 0"},
      {1, "[7200]", 12, "Rendering error: page 1 at 7200 dpi would be 30600 x 39600 pixels"},
      {1, R"({"region": "Media"})", 100, "region must be \"crop\" or \"media\", got \"Media\""},
      {1, R"({"dpi": "72"})", 100, ""},
      {1, R"({"dpi": 72, "dpi": 72})", 100, "duplicate field `dpi`"},
      {1, R"({"scale": 2})", 100, ""},
      {1, "[72, \"crop\", 1]", 100, ""},
      {1, "\xff", 100, "invalid utf-8"},
      // The page is judged before the options' values reach the renderer.
      {9, R"({"dpi": 0})", 14, "Page 9 is out of range"},
  };
  for (const auto& c : cases) {
    const auto r = render(doc.get(), c.page, c.options);
    SCOPED_TRACE(std::to_string(c.page) + " " + (c.options ? c.options : "NULL"));
    EXPECT_FALSE(r.png);
    EXPECT_FALSE(r.report);
    // With both required arguments present, a failure sets the length to 0, unlike the
    // null-argument failures further down.
    EXPECT_EQ(r.len, 0u);
    EXPECT_EQ(r.kind, c.kind) << r.message;
    // Only the start of the message is compared, so the rows need not spell out its full text.
    EXPECT_EQ(r.message.substr(0, c.message.size()), c.message);
  }
}

// The message of a missing argument is built behind the fault barrier too: when memory runs out
// while it is made, the export still returns, with the fault's kind and the out-of-memory
// message, and writes nothing else.
TEST(RenderPageExport, ArgumentMessageIsBuiltBehindTheBarrier) {
  size_t len = 7;
  // Any recognisable non-null address will do: it is only compared afterwards, never followed or
  // freed.
  char* report = reinterpret_cast<char*>(&len);
  (void)tavlo_last_error_kind();  // the thread's slot exists before memory runs out
  uint8_t* png = nullptr;
  {
    // The inner block ends the failing state before the checks run, since they may need memory
    // themselves.
    tavlo_test::FailingAllocations failing;
    png = tavlo_render_page(nullptr, 1, nullptr, &len, &report);
  }
  EXPECT_EQ(png, nullptr);
  // Kind 101 marks the caught fault; the same call with memory available gives 100, as the next
  // test shows.
  EXPECT_EQ(tavlo_last_error_kind(), 101);
  EXPECT_STREQ(tavlo_last_error(), "a panic was caught at the ABI boundary: out of memory");
  EXPECT_EQ(len, 7u);
  EXPECT_EQ(report, reinterpret_cast<char*>(&len));
}

TEST(RenderPageExport, NullArgumentsLeaveOutParametersAlone) {
  const Handle doc = handle_of(two_page_pdf());
  size_t len = 7;
  char* report = reinterpret_cast<char*>(&len);
  EXPECT_EQ(tavlo_render_page(nullptr, 1, nullptr, &len, &report), nullptr);
  EXPECT_EQ(tavlo_last_error_kind(), 100);
  EXPECT_STREQ(tavlo_last_error(), "doc and out_len must not be null");
  EXPECT_EQ(len, 7u);
  EXPECT_EQ(report, reinterpret_cast<char*>(&len));
  // A missing out_len is refused even with a good handle, and the report pointer again keeps its
  // old value.
  EXPECT_EQ(tavlo_render_page(doc.get(), 1, nullptr, nullptr, &report), nullptr);
  EXPECT_EQ(tavlo_last_error_kind(), 100);
  EXPECT_EQ(report, reinterpret_cast<char*>(&len));
  // A later success clears the slot.
  const auto r = render(doc.get(), 1, "[36]");
  EXPECT_TRUE(r.png);
  EXPECT_EQ(r.kind, 0);
}

TEST(RenderPageExport, HandleWithoutParser) {
  // Builds a handle with no parser, which a render must answer with an error of its own.
  const Handle doc(new TavloDocument{tavlo::ffi::HeldDocument{std::nullopt, {}}});
  const auto r = render(doc.get(), 1, nullptr);
  EXPECT_FALSE(r.png);
  EXPECT_EQ(r.kind, 12);
  EXPECT_EQ(r.message, "this document handle holds no parser to render with");
  // Bad options are still reported first.
  EXPECT_EQ(render(doc.get(), 1, "{").kind, 100);
}

}  // namespace
