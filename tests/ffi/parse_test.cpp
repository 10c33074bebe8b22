// The parse exports on whole files built in the test, read back through the output exports.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <optional>
#include <string>
#include <utility>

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

size_t parse_occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

// Text drawn again over itself reads once in every output: a title painted twice in the very same
// place, a line and its fake bold copy 0.3 pt to its right, a word shown glyph by glyph and then
// again half a point to the left, a table whose header is painted twice. Text that only lies
// near other text or repeats it further off stays: a letter and a combining accent drawn at one
// origin, a word in two columns and on the next line.
TEST(ParseExport, TextDrawnTwiceInPlaceReadsOnceInEveryOutput) {
  const std::string title = "BT /F1 18 Tf 72 740 Td (Harvest Report) Tj ET ";
  std::string doubled = title + title +
                        "BT /F1 12 Tf 72 700 Td (The quick brown fox jumps) Tj ET "
                        "BT /F1 12 Tf 72.3 700 Td (The quick brown fox jumps) Tj ET "
                        "BT /F1 12 Tf 1 0 0 1 72 670 Tm (W) Tj (o) Tj (r) Tj (d) Tj (s) Tj "
                        "1 0 0 1 71.5 670 Tm (W) Tj (o) Tj (r) Tj (d) Tj (s) Tj ET ";
  const std::string header =
      line_at(72, 600, "Variety") + line_at(300, 600, "Yield") + line_at(400, 600, "Moisture");
  doubled += header + header;
  const char* rows[][3] = {{"Kruger", "56.4", "7.6"},
                           {"Stine", "55.3", "7.6"},
                           {"Wensman", "54.5", "7.6"},
                           {"Hefty", "53.7", "7.7"}};
  for (size_t r = 0; r < 4; ++r) {
    const float y = 580 - 20 * static_cast<float>(r);
    doubled +=
        line_at(72, y, rows[r][0]) + line_at(300, y, rows[r][1]) + line_at(400, y, rows[r][2]);
  }
  const std::string notes = "BT /F1 16 Tf 72 740 Td (Field Notes) Tj ET ";
  const std::string near = notes + notes +
                           "BT /F1 12 Tf 1 0 0 1 72 700 Tm (Caf) Tj (e) Tj "
                           "/F2 12 Tf 1 0 0 1 90.672 700 Tm <B4> Tj ET " +
                           line_at(72, 670, "Total") + line_at(300, 670, "Total") +
                           line_at(72, 655, "Total");

  tavlo_test::PdfBuilder pdf;
  pdf.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
  pdf.objects[2] = "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>";
  const char* resources = "/Resources << /Font << /F1 7 0 R /F2 8 0 R >> >>";
  pdf.objects[3] = fmt::format(
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 5 0 R {} >>", resources);
  pdf.objects[4] = fmt::format(
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 6 0 R {} >>", resources);
  pdf.objects[5] = fmt::format("<< /Length {} >>\nstream\n{}\nendstream", doubled.size(), doubled);
  pdf.objects[6] = fmt::format("<< /Length {} >>\nstream\n{}\nendstream", near.size(), near);
  pdf.objects[7] =
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";
  // The acute of WinAnsi read as the combining acute.
  const std::string to_unicode =
      "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /Accent def "
      "/CMapType 2 def 1 begincodespacerange <00> <FF> endcodespacerange "
      "1 beginbfchar <B4> <0301> endbfchar endcmap CMapName currentdict /CMap defineresource pop "
      "end end";
  pdf.objects[8] =
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding "
      "/ToUnicode 9 0 R >>";
  pdf.objects[9] =
      fmt::format("<< /Length {} >>\nstream\n{}\nendstream", to_unicode.size(), to_unicode);
  const std::string bytes = pdf.classic();
  Handle doc(tavlo_parse_bytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  ASSERT_NE(doc, nullptr) << last_error().message;

  const std::pair<const char*, std::optional<std::string>> outputs[] = {
      {"markdown", take(tavlo_to_markdown(doc.get(), 0))},
      {"text", take(tavlo_to_text(doc.get()))},
      {"json", take(tavlo_to_json(doc.get(), 1))},
  };
  const std::pair<const char*, size_t> counts[] = {
      {"Harvest Report", 1}, {"The quick brown fox jumps", 1},
      {"Words", 1},          {"Variety", 1},
      {"Moisture", 1},       {"Field Notes", 1},
      {"Total", 3},
  };
  for (const auto& [name, output] : outputs) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(output);
    for (const auto& [part, count] : counts) {
      EXPECT_EQ(parse_occurrences(*output, part), count) << part << " in\n" << *output;
    }
    // The accent stays on its letter, composed or not.
    EXPECT_EQ(
        parse_occurrences(*output, "Caf\xC3\xA9") + parse_occurrences(*output, "Cafe\xCC\x81"), 1u)
        << *output;
  }
  const auto tables = take(tavlo_tables(doc.get(), 0));
  ASSERT_TRUE(tables);
  EXPECT_EQ(parse_occurrences(*tables, "Variety"), 1u) << *tables;
  EXPECT_EQ(parse_occurrences(*tables, "Kruger"), 1u) << *tables;
}

// Copies drawn inside a run read once as well: fake bold shown glyph by glyph in one TJ array,
// each glyph, a kern back to 0.025 em past it, the glyph again; and symbols made bold the way
// TeX's \pmb makes them, three copies a quarter of a point apart with the middle one raised, the
// first copy ending the run before it and the last starting the run after it. Letters that
// repeat at their advance stay.
TEST(ParseExport, CopiesDrawnInsideARunReadOnce) {
  // Helvetica's advances of the letters shown twice.
  const std::pair<char, int> widths[] = {{'H', 722}, {'a', 556}, {'r', 333}, {'b', 556},
                                         {'o', 556}, {'u', 556}, {' ', 278}, {'e', 556},
                                         {'p', 556}, {'t', 278}};
  std::string doubled;
  for (const char c : std::string("Harbour report")) {
    const auto* w = std::find_if(std::begin(widths), std::end(widths),
                                 [&](const auto& entry) { return entry.first == c; });
    doubled += fmt::format("({0}) {1} ({0}) ", c, w->second - 25);
  }
  // "Let ", the mu and ", " are 1668, 556 and 556 units wide.
  const std::string content =
      "BT /F1 12 Tf 72 700 Td [" + doubled + "] TJ ET " +
      "BT /F1 12 Tf 1 0 0 1 72 650 Tm (Let \\265) Tj 1 0 0 1 92.166 650.25 Tm (\\265) Tj "
      "1 0 0 1 92.316 650 Tm (\\265, M) Tj 1 0 0 1 105.81 650.25 Tm (M) Tj "
      "1 0 0 1 105.96 650 Tm (M be given.) Tj ET " +
      line_at(72, 600, "The committee will see all three balloons.");
  tavlo_test::PdfBuilder pdf;
  pdf.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
  pdf.objects[2] = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
  pdf.objects[3] =
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
      "/Resources << /Font << /F1 5 0 R >> >> >>";
  pdf.objects[4] = fmt::format("<< /Length {} >>\nstream\n{}\nendstream", content.size(), content);
  pdf.objects[5] =
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";
  const std::string bytes = pdf.classic();
  Handle doc(tavlo_parse_bytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  ASSERT_NE(doc, nullptr) << last_error().message;
  const std::pair<const char*, std::optional<std::string>> outputs[] = {
      {"markdown", take(tavlo_to_markdown(doc.get(), 0))},
      {"text", take(tavlo_to_text(doc.get()))},
  };
  for (const auto& [name, output] : outputs) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(output);
    for (const char* line : {"Harbour report", "Let \xC2\xB5, M be given.",
                             "The committee will see all three balloons."}) {
      EXPECT_EQ(parse_occurrences(*output, line), 1u) << line << " in\n" << *output;
    }
    EXPECT_EQ(parse_occurrences(*output, "\xC2\xB5\xC2\xB5"), 0u) << *output;
    EXPECT_EQ(parse_occurrences(*output, "MM"), 0u) << *output;
  }
}

}  // namespace
}  // namespace tavlo::ffi::testing
