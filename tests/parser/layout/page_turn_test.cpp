#include "tavlo/parser/layout/page_turn.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "support/pdf_builder.h"
#include "tavlo.h"
#include "tavlo/parser/backend/raw_backend.h"
#include "tavlo/parser/layout/analyzer.h"

namespace {

using tavlo::parser::layout::LayoutAnalyzer;

// One page with Helvetica as /F1 and Helvetica-Bold as /F2 (or `font` as /F1 with `extra` objects
// from 7 on), the given box entries (/MediaBox and the rest) and content.
std::string one_page(
    const std::string& box, const std::string& content,
    const std::string& font = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    const std::vector<std::string>& extra = {}) {
  tavlo_test::PdfBuilder pdf;
  pdf.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
  pdf.objects[2] = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
  pdf.objects[3] = "<< /Type /Page /Parent 2 0 R " + box +
                   " /Resources << /Font << /F1 4 0 R /F2 5 0 R >> >> /Contents 6 0 R >>";
  pdf.objects[4] = font;
  pdf.objects[5] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold >>";
  pdf.objects[6] =
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream";
  for (size_t i = 0; i < extra.size(); ++i) pdf.objects[static_cast<uint32_t>(7 + i)] = extra[i];
  return pdf.classic();
}

std::string text_at(const char* font, int size, int x, int y, const std::string& text) {
  return "BT /" + std::string(font) + " " + std::to_string(size) + " Tf " + std::to_string(x) +
         " " + std::to_string(y) + " Td (" + text + ") Tj ET\n";
}

// A landscape page as it reads: a heading, a paragraph, a ruled table of 5 rows and 4 columns, a
// closing paragraph and a centred page number, in a 792 x 612 frame.
std::string landscape_content() {
  std::string c = text_at("F2", 18, 72, 540, "Harbour traffic, part 1");
  const char* paragraph[] = {
      "The quarterly survey counts every vessel entering the harbour, with counts",
      "taken on the first working day of each month and checked against the",
      "pilots' logs before they are published in this sheet here."};
  for (int i = 0; i < 3; ++i) c += text_at("F1", 11, 72, 512 - 14 * i, paragraph[i]);
  const char* rows[5][4] = {{"Vessel", "January", "February", "March"},
                            {"Fishing boats", "305", "214", "398"},
                            {"Ferries", "120", "118", "131"},
                            {"Cargo ships", "88", "92", "97"},
                            {"Yachts", "40", "35", "61"}};
  const int top = 450, height = 22, left = 72, width = 150;
  for (int r = 0; r <= 5; ++r) {
    const int y = top - r * height;
    c += std::to_string(left) + " " + std::to_string(y) + " m " + std::to_string(left + 4 * width) +
         " " + std::to_string(y) + " l S\n";
  }
  for (int k = 0; k <= 4; ++k) {
    const int x = left + k * width;
    c += std::to_string(x) + " " + std::to_string(top) + " m " + std::to_string(x) + " " +
         std::to_string(top - 5 * height) + " l S\n";
  }
  for (int r = 0; r < 5; ++r) {
    for (int k = 0; k < 4; ++k) {
      c += text_at("F1", 10, left + k * width + 6, top - r * height - 15, rows[r][k]);
    }
  }
  c += text_at("F1", 11, 72, 300,
               "The closing paragraph notes that the figures for March are provisional and");
  c += text_at("F1", 11, 72, 286,
               "may change once the late returns from the outer moorings are counted.");
  c += text_at("F1", 10, 393, 30, "1");
  return c;
}

struct FreeDocument {
  void operator()(TavloDocument* doc) const { tavlo_free_document(doc); }
};
using Handle = std::unique_ptr<TavloDocument, FreeDocument>;

std::string take(char* text) {
  if (text == nullptr) return "<null>";
  std::string copy(text);
  tavlo_free_string(text);
  return copy;
}

// What the document gives as Markdown, text and tables, and its first page's size and rotation.
struct Outputs {
  std::string markdown;
  std::string text;
  std::string tables;
  double width = 0;
  double height = 0;
  int rotation = -1;
};

Outputs outputs_of(const std::string& pdf) {
  Handle doc(tavlo_parse_bytes(reinterpret_cast<const uint8_t*>(pdf.data()), pdf.size()));
  if (!doc) return Outputs{"<parse failed>", "", "", 0, 0, -1};
  Outputs out{take(tavlo_to_markdown(doc.get(), 0)), take(tavlo_to_text(doc.get())),
              take(tavlo_tables(doc.get(), 0))};
  const auto json = nlohmann::json::parse(take(tavlo_to_json(doc.get(), 0)));
  const auto& page = json.at("pages").at(0);
  out.width = page.at("width").get<double>();
  out.height = page.at("height").get<double>();
  out.rotation = page.at("rotation").get<int>();
  return out;
}

// A landscape page written as viewers show it, or on a portrait box with its content turned, with
// /Rotate or without: each reads as the upright page, byte for byte, while its size and rotation
// stay those the file gives (its media box and /Rotate), which is what a render draws by.
TEST(PageTurn, TurnedPagesReadAsTheUprightPageTheyShow) {
  const std::string content = landscape_content();
  const Outputs upright = outputs_of(one_page("/MediaBox [0 0 792 612]", content));
  ASSERT_NE(upright.markdown.find("# Harbour traffic, part 1\n\nThe quarterly survey"),
            std::string::npos)
      << upright.markdown;
  ASSERT_NE(upright.markdown.find("| Fishing boats | 305 | 214 | 398 |"), std::string::npos)
      << upright.markdown;
  ASSERT_EQ(upright.markdown.find("\n1\n"), std::string::npos) << upright.markdown;

  struct Case {
    const char* what;
    std::string box;
    std::string turn;  // the cm that sets the landscape content on the box
    int rotation;      // as the file gives it
    double width = 612.0;
    double height = 792.0;
  };
  const Case cases[] = {
      {"/Rotate 90", "/MediaBox [0 0 612 792] /Rotate 90", "0 1 -1 0 612 0 cm", 90},
      {"/Rotate 270", "/MediaBox [0 0 612 792] /Rotate 270", "0 -1 1 0 0 792 cm", 270},
      {"/Rotate 180", "/MediaBox [0 0 792 612] /Rotate 180", "-1 0 0 -1 792 612 cm", 180, 792.0,
       612.0},
      {"turned crop box away from the origin",
       "/MediaBox [0 0 800 900] /CropBox [100 50 712 842] /Rotate 90", "0 1 -1 0 712 50 cm", 90,
       800.0, 900.0},
      {"sideways without /Rotate", "/MediaBox [0 0 612 792]", "0 1 -1 0 612 0 cm", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Outputs turned = outputs_of(one_page(c.box, "q " + c.turn + "\n" + content + "Q"));
    EXPECT_EQ(turned.markdown, upright.markdown);
    EXPECT_EQ(turned.text, upright.text);
    EXPECT_EQ(turned.tables, upright.tables);
    EXPECT_EQ(turned.width, c.width);
    EXPECT_EQ(turned.height, c.height);
    EXPECT_EQ(turned.rotation, c.rotation);
  }
}

// A portrait page of paragraphs with a chart's axis label running up and a stamp running down its
// margin: those few turned runs do not turn the page, neither as it stands nor when the whole page
// is set sideways on a landscape box, where the many upright-reading runs turn it.
TEST(PageTurn, AFewTurnedRunsLeaveThePageAsItsTextReads) {
  std::string content;
  for (int i = 0; i < 12; ++i) {
    content += text_at("F1", 11, 72, 700 - 14 * i,
                       "Line " + std::to_string(i + 1) +
                           " of the report body, set upright across the portrait page.");
  }
  content += "BT /F1 9 Tf 0 1 -1 0 60 400 Tm (Tonnes per month) Tj ET\n";
  content += "BT /F1 8 Tf 0 -1 1 0 580 500 Tm (DRAFT COPY) Tj ET\n";
  const Outputs portrait = outputs_of(one_page("/MediaBox [0 0 612 792]", content));
  EXPECT_NE(portrait.markdown.find("Line 1 of the report body, set upright across the portrait "
                                   "page. Line 2 of"),
            std::string::npos)
      << portrait.markdown;
  EXPECT_EQ(portrait.width, 612.0);
  EXPECT_EQ(portrait.height, 792.0);
  EXPECT_EQ(portrait.rotation, 0);

  const Outputs sideways = outputs_of(
      one_page("/MediaBox [0 0 792 612] /Rotate 270", "q 0 -1 1 0 0 612 cm\n" + content + "Q"));
  EXPECT_EQ(sideways.markdown, portrait.markdown);
  EXPECT_EQ(sideways.text, portrait.text);
  EXPECT_EQ(sideways.width, 792.0);
  EXPECT_EQ(sideways.height, 612.0);
  EXPECT_EQ(sideways.rotation, 270);

  // /Rotate alone turns nothing: upright text on a page shown turned reads as without it.
  const Outputs shown_turned = outputs_of(one_page("/MediaBox [0 0 612 792] /Rotate 90", content));
  EXPECT_EQ(shown_turned.markdown, portrait.markdown);
  EXPECT_EQ(shown_turned.rotation, 90);
}

// A page of vertical writing: a CID font in the vertical writing mode (Identity-V) sets each
// column down the page, the columns right to left. The columns read as lines, right to left.
TEST(PageTurn, VerticalWritingReadsColumnByColumnFromTheRight) {
  const std::vector<std::u32string> columns = {
      U"序", U"わたくしといふ現象は", U"假定された有機交流電燈の", U"ひとつの青い照明です"};
  std::vector<char32_t> chars;
  for (const auto& column : columns) {
    for (const char32_t ch : column) {
      if (std::find(chars.begin(), chars.end(), ch) == chars.end()) chars.push_back(ch);
    }
  }
  const auto hex4 = [](uint32_t v) {
    char buffer[5];
    std::snprintf(buffer, sizeof buffer, "%04X", v);
    return std::string(buffer);
  };
  std::string cmap =
      "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /Adobe-Identity-UCS "
      "def /CMapType 2 def 1 begincodespacerange <0000> <FFFF> endcodespacerange\n" +
      std::to_string(chars.size()) + " beginbfchar\n";
  for (size_t i = 0; i < chars.size(); ++i) {
    cmap += "<" + hex4(static_cast<uint32_t>(i + 1)) + "> <" + hex4(chars[i]) + ">\n";
  }
  cmap += "endbfchar endcmap CMapName currentdict /CMap defineresource pop end end";
  std::string content;
  int x = 500;
  for (const auto& column : columns) {
    std::string codes;
    for (const char32_t ch : column) {
      codes += hex4(
          static_cast<uint32_t>(std::find(chars.begin(), chars.end(), ch) - chars.begin() + 1));
    }
    content += "BT /F1 14 Tf " + std::to_string(x) + " 740 Td <" + codes + "> Tj ET\n";
    x -= 28;
  }
  const std::string pdf = one_page(
      "/MediaBox [0 0 612 792]", content,
      "<< /Type /Font /Subtype /Type0 /BaseFont /Mincho /Encoding /Identity-V /DescendantFonts "
      "[7 0 R] /ToUnicode 8 0 R >>",
      {"<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Mincho /CIDSystemInfo << /Registry "
       "(Adobe) /Ordering (Identity) /Supplement 0 >> /DW 1000 /CIDToGIDMap /Identity >>",
       "<< /Length " + std::to_string(cmap.size()) + " >>\nstream\n" + cmap + "\nendstream"});

  const std::vector<uint8_t> bytes(pdf.begin(), pdf.end());
  auto backend = tavlo::parser::backend::RawBackend::load_bytes_with_password(bytes, std::nullopt);
  ASSERT_TRUE(backend);
  LayoutAnalyzer analyzer(**backend, false);
  auto spans = analyzer.extract_page_spans_and_lattice_grids(1);
  ASSERT_TRUE(spans);
  EXPECT_EQ(spans->turn, 270);
  const auto lines = analyzer.group_spans_into_lines(std::move(spans->spans));
  std::vector<std::string> texts;
  for (const auto& line : lines) texts.push_back(line.text());
  EXPECT_EQ(texts, (std::vector<std::string>{"序", "わたくしといふ現象は",
                                             "假定された有機交流電燈の", "ひとつの青い照明です"}));

  const Outputs read = outputs_of(pdf);
  EXPECT_EQ(read.text.rfind("序", 0), 0u) << read.text;
  EXPECT_NE(read.text.find("わたくしといふ現象は假定された有機交流電燈のひとつの青い照明です"),
            std::string::npos)
      << read.text;
}

}  // namespace
