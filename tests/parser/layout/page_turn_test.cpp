#include "tavlo/parser/layout/page_turn.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "support/fixtures.h"
#include "support/pdf_builder.h"
#include "support/returned_text.h"
#include "tavlo.h"
#include "tavlo/parser/backend/raw_backend.h"
#include "tavlo/parser/layout/analyzer.h"
#include "tavlo/parser/layout/run_coalescing.h"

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

// Pages of the given contents on one box, each with /F1 Helvetica and /F2 Helvetica-Bold.
std::string pages_of(const std::string& box, const std::vector<std::string>& contents) {
  tavlo_test::PdfBuilder pdf;
  pdf.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
  std::string kids;
  for (size_t i = 0; i < contents.size(); ++i) kids += std::to_string(5 + 2 * i) + " 0 R ";
  pdf.objects[2] =
      "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(contents.size()) + " >>";
  pdf.objects[3] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
  pdf.objects[4] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold >>";
  for (size_t i = 0; i < contents.size(); ++i) {
    const auto page = static_cast<uint32_t>(5 + 2 * i);
    pdf.objects[page] = "<< /Type /Page /Parent 2 0 R " + box +
                        " /Resources << /Font << /F1 3 0 R /F2 4 0 R >> >> /Contents " +
                        std::to_string(page + 1) + " 0 R >>";
    pdf.objects[page + 1] = "<< /Length " + std::to_string(contents[i].size()) + " >>\nstream\n" +
                            contents[i] + "\nendstream";
  }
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

using tavlo_test::FreeDocument;
using Handle = std::unique_ptr<TavloDocument, FreeDocument>;
using tavlo_test::take;

// What the document gives as Markdown, text and tables, and its first page's size and rotation.
struct Outputs {
  std::string markdown;
  std::string text;
  std::string tables;
  double width = 0;
  double height = 0;
  int rotation = -1;
  std::string cleaned;   // Markdown with the clean-up pass (flag 0x10)
  std::string elements;  // the first page's elements in the JSON model
};

Outputs outputs_of(const std::string& pdf) {
  Handle doc(tavlo_parse_bytes(reinterpret_cast<const uint8_t*>(pdf.data()), pdf.size()));
  if (!doc) return Outputs{"<parse failed>", "", "", 0, 0, -1, "", ""};
  Outputs out{take(tavlo_to_markdown(doc.get(), 0)),
              take(tavlo_to_text(doc.get())),
              take(tavlo_tables(doc.get(), 0)),
              0,
              0,
              -1,
              "",
              ""};
  const auto json = nlohmann::json::parse(take(tavlo_to_json(doc.get(), 0)));
  const auto& page = json.at("pages").at(0);
  out.elements = page.at("elements").dump();
  out.width = page.at("width").get<double>();
  out.height = page.at("height").get<double>();
  out.rotation = page.at("rotation").get<int>();
  out.cleaned = take(tavlo_to_markdown(doc.get(), 0x10));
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

// A page whose /F1 is a CID font in the vertical writing mode (Identity-V; each glyph 1000 units
// wide, advancing 1000 down its column, its vertical origin at the middle of its top) covering the
// characters of `texts`, and /F2 Helvetica-Bold.
class VerticalFontPage {
 public:
  explicit VerticalFontPage(const std::vector<std::u32string>& texts) {
    for (const auto& text : texts) {
      for (const char32_t ch : text) {
        if (std::find(chars_.begin(), chars_.end(), ch) == chars_.end()) chars_.push_back(ch);
      }
    }
  }

  // The hex string of `text`'s codes in the font.
  std::string codes_of(const std::u32string& text) const {
    std::string codes;
    for (const char32_t ch : text) {
      codes += hex4(
          static_cast<uint32_t>(std::find(chars_.begin(), chars_.end(), ch) - chars_.begin() + 1));
    }
    return "<" + codes + ">";
  }

  std::string pdf(const std::string& content) const {
    std::string cmap =
        "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName "
        "/Adobe-Identity-UCS def /CMapType 2 def 1 begincodespacerange <0000> <FFFF> "
        "endcodespacerange\n" +
        std::to_string(chars_.size()) + " beginbfchar\n";
    for (size_t i = 0; i < chars_.size(); ++i) {
      cmap += "<" + hex4(static_cast<uint32_t>(i + 1)) + "> <" + hex4(chars_[i]) + ">\n";
    }
    cmap += "endbfchar endcmap CMapName currentdict /CMap defineresource pop end end";
    return one_page(
        "/MediaBox [0 0 612 792]", content,
        "<< /Type /Font /Subtype /Type0 /BaseFont /Mincho /Encoding /Identity-V /DescendantFonts "
        "[7 0 R] /ToUnicode 8 0 R >>",
        {"<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Mincho /CIDSystemInfo << /Registry "
         "(Adobe) /Ordering (Identity) /Supplement 0 >> /DW 1000 /CIDToGIDMap /Identity >>",
         "<< /Length " + std::to_string(cmap.size()) + " >>\nstream\n" + cmap + "\nendstream"});
  }

 private:
  static std::string hex4(uint32_t v) {
    char buffer[5];
    std::snprintf(buffer, sizeof buffer, "%04X", v);
    return std::string(buffer);
  }

  std::vector<char32_t> chars_;
};

// A page of vertical writing: a CID font in the vertical writing mode (Identity-V) sets each
// column down the page, the columns right to left. The columns read as lines, right to left.
TEST(PageTurn, VerticalWritingReadsColumnByColumnFromTheRight) {
  const std::vector<std::u32string> columns = {
      U"序", U"わたくしといふ現象は", U"假定された有機交流電燈の", U"ひとつの青い照明です"};
  const VerticalFontPage font(columns);
  std::string content;
  int x = 500;
  for (const auto& column : columns) {
    content +=
        "BT /F1 14 Tf " + std::to_string(x) + " 740 Td " + font.codes_of(column) + " Tj ET\n";
    x -= 28;
  }
  const std::string pdf = font.pdf(content);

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

// Where a page's run of vertical writing lies once its page or part is turned upright, found by
// its text; nullopt when no span holds it.
struct Placed {
  float x = 0;
  float y = 0;
  float width = 0;
};

std::optional<Placed> placed(const tavlo::parser::layout::SpanList& spans,
                             const std::string& text) {
  for (size_t i = 0; i < spans.size(); ++i) {
    if (spans.text(i) == text) return Placed{spans.x(i), spans.y(i), spans.width(i)};
  }
  return std::nullopt;
}

// A column of vertical writing (Td at its top, 14 units a glyph) in the page's main direction, or
// in its part's, is re-placed as a line along its column: from its top, through its middle (its
// baseline the descent's share of the size below that), and as long as its glyphs advance. A run
// of vertical writing in another direction than its page's or part's (a short column on a page
// turned by its sideways lines, one set upside down beside a part of columns) is not: it turns as
// any run does, from the origin of its first glyph (its vertical origin less (7, 12.32)), one
// glyph wide.
TEST(PageTurn, VerticalRunsLieAlongTheirColumnOnlyInTheMainDirection) {
  const VerticalFontPage font({U"わたくしといふ現象は", U"ひとつの青い照明です", U"春と修羅"});
  const auto spans_of = [&](const std::string& content) {
    const std::string pdf = font.pdf(content);
    const std::vector<uint8_t> bytes(pdf.begin(), pdf.end());
    auto backend =
        tavlo::parser::backend::RawBackend::load_bytes_with_password(bytes, std::nullopt);
    EXPECT_TRUE(backend);
    if (!backend) return tavlo::parser::layout::PageSpans{};
    LayoutAnalyzer analyzer(**backend, false);
    auto spans = analyzer.extract_page_spans_and_lattice_grids(1);
    EXPECT_TRUE(spans);
    return spans ? std::move(*spans) : tavlo::parser::layout::PageSpans{};
  };
  const auto column = [&](int x, int y, const std::u32string& text) {
    return "BT /F1 14 Tf " + std::to_string(x) + " " + std::to_string(y) + " Td " +
           font.codes_of(text) + " Tj ET\n";
  };
  const float below = (1.0f - tavlo::parser::layout::page_turn::kDescent) * 0.5f * 14;

  {
    SCOPED_TRACE("a page of columns");
    const auto page = spans_of(column(500, 740, U"わたくしといふ現象は") +
                               column(472, 740, U"ひとつの青い照明です"));
    EXPECT_EQ(page.turn, 270);
    const auto first = placed(page.spans, "わたくしといふ現象は");
    ASSERT_TRUE(first);
    // The top (500, 740) turns to (792 - 740, 500).
    EXPECT_FLOAT_EQ(first->x, 52);
    EXPECT_FLOAT_EQ(first->y, 500 - below);
    EXPECT_FLOAT_EQ(first->width, 10 * 14);
  }
  {
    SCOPED_TRACE("a short column on a page of lines running up");
    std::string content;
    for (int line = 0; line < 3; ++line) {
      content += "BT /F2 12 Tf 0 1 -1 0 " + std::to_string(100 + 16 * line) +
                 " 100 Tm (Harbour seals were counted along the north shore) Tj ET\n";
    }
    content += column(500, 700, U"春と修羅");
    const auto page = spans_of(content);
    EXPECT_EQ(page.turn, 90);
    EXPECT_TRUE(page.parts.empty());
    const auto run = placed(page.spans, "春と修羅");
    ASSERT_TRUE(run);
    // The first glyph's origin (493, 687.68) turns to (687.68, 612 - 493).
    EXPECT_NEAR(run->x, 687.68, 0.01);
    EXPECT_FLOAT_EQ(run->y, 119);
    EXPECT_FLOAT_EQ(run->width, 14);
  }
  {
    SCOPED_TRACE("an upside-down run beside a part of columns");
    const auto page =
        spans_of(text_at("F2", 11, 72, 300, "Harbour seals were counted this year") +
                 text_at("F2", 11, 72, 286, "along the north shore of the bay") +
                 column(400, 700, U"わたくしといふ現象は") + "BT /F1 14 Tf -1 0 0 -1 370 580 Tm " +
                 font.codes_of(U"春と修") + " Tj ET\n");
    ASSERT_EQ(page.parts.size(), 2u);
    const auto down = std::find_if(page.parts.begin(), page.parts.end(),
                                   [](const auto& part) { return part.turn == 270; });
    ASSERT_NE(down, page.parts.end());
    const auto along = placed(down->spans, "わたくしといふ現象は");
    ASSERT_TRUE(along);
    EXPECT_FLOAT_EQ(along->x, 92);
    EXPECT_FLOAT_EQ(along->y, 400 - below);
    EXPECT_FLOAT_EQ(along->width, 10 * 14);
    const auto upside_down = placed(down->spans, "春と修");
    ASSERT_TRUE(upside_down);
    // The first glyph's origin (377, 592.32) turns to (792 - 592.32, 377).
    EXPECT_NEAR(upside_down->x, 199.68, 0.01);
    EXPECT_FLOAT_EQ(upside_down->y, 377);
    EXPECT_FLOAT_EQ(upside_down->width, 14);
  }
}

// Each line of a text, without its end.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  size_t from = 0;
  while (from <= text.size()) {
    const size_t end = text.find('\n', from);
    lines.push_back(text.substr(from, end == std::string::npos ? std::string::npos : end - from));
    if (end == std::string::npos) break;
    from = end + 1;
  }
  return lines;
}

bool has_line(const std::string& text, const std::string& line) {
  const std::vector<std::string> lines = lines_of(text);
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Where `a` comes before `b` in the text, both present.
bool before(const std::string& text, const std::string& a, const std::string& b) {
  const size_t i = text.find(a);
  const size_t j = text.find(b);
  return i != std::string::npos && j != std::string::npos && i < j;
}

// The upright part of a portrait page: a title, two paragraphs and the page number "12".
std::string station_prose(int paragraph_lines) {
  const char* words[] = {
      "Harbour seals were counted at twelve stations along the north shore this season,",
      "and the counts were taken at low water on the first calm morning of each month.",
      "Shore counts ran low whenever the aerial surveys were grounded by fog or wind,",
      "so the table gives the better of the two counts where both were made."};
  std::string c = text_at("F2", 18, 72, 740, "Counts at the stations");
  int y = 712;
  for (int p = 0; p < 2; ++p) {
    for (int i = 0; i < paragraph_lines; ++i) {
      c += text_at("F1", 10, 72, y, words[(p * 2 + i) % 4]);
      y -= 13;
    }
    y -= 9;
  }
  c += text_at("F1", 10, 300, 36, "12");
  return c;
}

const char* const kStations[12] = {"Alder", "Birch", "Cedar",   "Dogwood", "Elm",    "Fir",
                                   "Hazel", "Holly", "Juniper", "Larch",   "Linden", "Maple"};

// The sideways table: a caption, a head row and 12 rows, each run at its own place, set upright
// in its own frame (u along the rows, v up the page of the table).
std::string station_table() {
  std::string c = text_at("F2", 10, 90, 500, "Table 3. Seal counts by station and month");
  const char* head[] = {"Station", "Jan", "Feb", "Mar", "Apr"};
  const int columns[] = {90, 220, 300, 380, 460};
  for (int k = 0; k < 5; ++k) c += text_at("F2", 10, columns[k], 470, head[k]);
  for (int r = 0; r < 12; ++r) {
    const int y = 446 - 26 * r;
    c += text_at("F1", 10, columns[0], y, std::string("Station ") + kStations[r]);
    const int values[4] = {100 + 7 * r, 200 + 3 * r, 150 + 5 * r, 90 + 2 * r};
    for (int k = 0; k < 4; ++k)
      c += text_at("F1", 10, columns[k + 1], y, std::to_string(values[k]));
  }
  return c;
}

std::string station_row(int r, const char* separator) {
  const int values[4] = {100 + 7 * r, 200 + 3 * r, 150 + 5 * r, 90 + 2 * r};
  std::string row = std::string("Station ") + kStations[r];
  for (const int v : values) row += separator + std::to_string(v);
  return row;
}

size_t visible_chars(const std::string& content) {
  // Characters inside the shown strings, blanks left out.
  size_t n = 0;
  bool inside = false;
  for (const char ch : content) {
    if (ch == '(')
      inside = true;
    else if (ch == ')')
      inside = false;
    else if (inside && ch != ' ')
      ++n;
  }
  return n;
}

// A portrait page with an upright title, prose and page number, and an unruled table set sideways
// (either way) that holds more than half of the page's characters: the upright part reads as the
// same page without the table does, the table keeps every row, its caption stays beside it, and
// the page number goes in every output.
TEST(PageTurn, APageOfTwoDirectionsReadsEachPartAlongItsOwn) {
  struct Case {
    const char* what;
    int paragraph_lines;
    const char* turn;  // sets the table on the portrait page
    double share;      // of the page's characters in the table, about
  };
  const Case cases[] = {
      {"55 %, counter-clockwise", 2, "0 1 -1 0 612 0 cm", 0.55},
      {"70 %, counter-clockwise", 1, "0 1 -1 0 612 0 cm", 0.70},
      {"55 %, clockwise", 2, "0 -1 1 0 0 600 cm", 0.55},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string prose = station_prose(c.paragraph_lines);
    const std::string table = station_table();
    const double share = static_cast<double>(visible_chars(table)) /
                         static_cast<double>(visible_chars(table) + visible_chars(prose));
    ASSERT_NEAR(share, c.share, 0.04);
    const Outputs upright = outputs_of(pages_of("/MediaBox [0 0 612 792]", {prose}));
    const Outputs table_alone = outputs_of(pages_of("/MediaBox [0 0 612 792]", {table}));
    const Outputs mixed = outputs_of(
        pages_of("/MediaBox [0 0 612 792]", {prose + "q " + c.turn + "\n" + table + "Q\n"}));
    const auto trimmed = [](std::string text) {
      while (!text.empty() && text.back() == '\n') text.pop_back();
      return text;
    };
    // The upright part first, as the page without the table reads, then the table with its
    // caption as a page of the table alone reads.
    EXPECT_EQ(mixed.markdown, trimmed(upright.markdown) + "\n\n" + table_alone.markdown);
    EXPECT_EQ(mixed.cleaned, trimmed(upright.cleaned) + "\n\n" + table_alone.cleaned);
    for (const std::string* markdown : {&mixed.markdown, &mixed.cleaned}) {
      const std::string& md = *markdown;
      EXPECT_EQ(md.rfind("# Counts at the stations", 0), 0u) << md;
      EXPECT_FALSE(has_line(md, "12")) << md;
      EXPECT_NE(md.find("Table 3. Seal counts by station and month"), std::string::npos) << md;
      for (int r = 0; r < 12; ++r) {
        EXPECT_TRUE(has_line(md, "| " + station_row(r, " | ") + " |")) << md;
      }
    }
    EXPECT_EQ(mixed.text.rfind("Counts at the stations\n", 0), 0u) << mixed.text;
    EXPECT_NE(mixed.text.find("Harbour seals were counted at twelve stations along the north"),
              std::string::npos)
        << mixed.text;
    EXPECT_FALSE(has_line(mixed.text, "12")) << mixed.text;
    // The rows as the tables' JSON writes them, each a line of its own, and no cell holding the
    // page number.
    for (int r = 0; r < 12; ++r) {
      EXPECT_NE(mixed.tables.find("\\n" + station_row(r, ",") + "\\r"), std::string::npos)
          << mixed.tables;
    }
    EXPECT_EQ(mixed.tables.find(",12\\r"), std::string::npos) << mixed.tables;
    EXPECT_EQ(mixed.tables.find(" 12"), std::string::npos) << mixed.tables;
  }
}

// A numbered report whose third page holds a chart with 40 dates set up its axis, under an
// upright figure title and a paragraph: the dates do not turn the page, the title reads first
// and apart, and the page number goes as on the other pages.
TEST(PageTurn, RotatedAxisLabelsDoNotDecideHowAPageReads) {
  std::vector<std::string> contents;
  for (int p = 1; p <= 5; ++p) {
    std::string c;
    if (p == 3) {
      c += text_at("F2", 12, 72, 740, "Figure 4. Daily landings at Northport");
      c += text_at("F1", 10, 72, 716, "Landings rose through the winter and fell away in the");
      c += text_at("F1", 10, 72, 703, "spring.");
      c += "72 300 m 540 300 l S 72 300 m 72 600 l S\n";
      for (int d = 0; d < 40; ++d) {
        // Room for any two ints: GCC's -Wformat-truncation cannot tell d from a negative number.
        char date[32];
        std::snprintf(date, sizeof date, "2024-%02d-%02d", 1 + d / 28, 1 + d % 28);
        c += "BT /F1 7 Tf 0 1 -1 0 " + std::to_string(80 + 11 * d) + " 230 Tm (" + date +
             ") Tj ET\n";
      }
    } else {
      for (int i = 0; i < 20; ++i) {
        c += text_at("F1", 10, 72, 740 - 14 * i,
                     "Page " + std::to_string(p) + " of the landings report, line " +
                         std::to_string(i + 1) + ", set upright as the body text runs.");
      }
    }
    c += text_at("F1", 10, 300, 36, std::to_string(p));
    contents.push_back(c);
  }
  const Outputs read = outputs_of(pages_of("/MediaBox [0 0 612 792]", contents));
  for (const std::string* out : {&read.markdown, &read.cleaned, &read.text}) {
    EXPECT_TRUE(before(*out, "Figure 4. Daily landings at Northport", "Landings rose")) << *out;
    EXPECT_EQ(out->find("spring.Figure"), std::string::npos) << *out;
    for (const char* number : {"1", "2", "3", "4", "5"})
      EXPECT_FALSE(has_line(*out, number)) << *out;
  }
}

// A landscape slide with a title, three bullets and a long notice running up its margin: the
// bullets read as three items in order, and the notice whole.
TEST(PageTurn, AMarginNoticeLeavesTheSlideReadingUpright) {
  std::string c = text_at("F2", 28, 90, 520, "Harbour seals, spring count");
  const char* bullets[] = {"Seals up by a tenth", "Fog cut two counts", "Drone survey next year"};
  for (int i = 0; i < 3; ++i)
    c += text_at("F1", 20, 110, 440 - 44 * i, "\\267 " + std::string(bullets[i]));
  const std::string notice =
      "Copyright 2024 North Shore Seal Trust. All rights reserved. Not to be copied without "
      "leave of the Trust board.";
  ASSERT_EQ(notice.size(), 110u);
  c += "BT /F1 7 Tf 0 1 -1 0 30 60 Tm (" + notice + ") Tj ET\n";
  const Outputs read = outputs_of(pages_of("/MediaBox [0 0 792 612]", {c}));
  // The clean-up pass writes its items with "*".
  const std::pair<const std::string*, const char*> outputs[] = {{&read.markdown, "- "},
                                                                {&read.cleaned, "* "}};
  for (const auto& [md, item] : outputs) {
    EXPECT_TRUE(before(*md, "Harbour seals, spring count", "Seals up by a tenth")) << *md;
    EXPECT_NE(md->find(std::string(item) + "Seals up by a tenth\n" + item + "Fog cut two counts\n" +
                       item + "Drone survey next year"),
              std::string::npos)
        << *md;
    EXPECT_NE(md->find(notice), std::string::npos) << *md;
  }
}

// Vertical Japanese under a horizontal title, the page number set horizontally at each foot
// (tests/fixtures/layout/make_vertical_with_title.py): each page reads its title, then its
// columns from the right, and no page number stays in the Markdown.
TEST(PageTurn, VerticalWritingUnderAHorizontalTitleReadsTheTitleFirst) {
  const std::string pdf = tavlo_test::read_fixture_text("layout/vertical_with_title.pdf");
  const Outputs read = outputs_of(pdf);
  const char* const pages[3][2] = {
      {"心象スケッチ　春と修羅　一", "わたくしといふ現象は"},
      {"心象スケッチ　春と修羅　二", "風景やみんなといつしよに"},
      {"心象スケッチ　春と修羅　三", "ひとつの青い照明ですひかりはたもち"},
  };
  for (const std::string* out : {&read.markdown, &read.cleaned, &read.text}) {
    EXPECT_TRUE(before(*out, pages[0][0], pages[0][1])) << *out;
    EXPECT_TRUE(before(*out, pages[0][1], pages[1][0])) << *out;
    EXPECT_TRUE(before(*out, pages[1][0], pages[1][1])) << *out;
    EXPECT_TRUE(before(*out, pages[1][1], pages[2][0])) << *out;
    EXPECT_TRUE(before(*out, pages[2][0], pages[2][1])) << *out;
    EXPECT_NE(out->find("假定された有機交流電燈のひとつの青い照明です"), std::string::npos) << *out;
  }
  for (const std::string* out : {&read.markdown, &read.cleaned, &read.text}) {
    for (const char* number : {"1 -", "2 -", "3 -"}) {
      EXPECT_EQ(out->find(number), std::string::npos) << *out;
    }
  }
}

// Upright lines of prose from `y` down, 13 points apart, at `x`, each of `chars` characters or a
// little less, cut at a word.
std::string prose_at(int x, int y, int lines, size_t chars) {
  static const std::string words =
      "Harbour seals were counted at twelve stations along the north shore this season and the "
      "counts were taken at low water on the first calm morning of each month while shore counts "
      "ran low whenever the aerial surveys were grounded by fog or wind so the table gives the "
      "better of the two counts where both were made ";
  std::string c;
  size_t from = 0;
  for (int i = 0; i < lines; ++i) {
    if (from + chars >= words.size()) from = 0;
    size_t end = words.rfind(' ', from + chars);
    if (end == std::string::npos || end <= from) end = from + chars;
    c += text_at("F1", 10, x, y - 13 * i, words.substr(from, end - from));
    from = end + 1;
  }
  return c;
}

// A table in its own upright frame (u along its rows, v up): a caption (or none), a head row and
// `rows` rows of stations `pitch` apart from `v0` down, its columns from `u0`, each cell a run of
// its own; ruled, with a line over and under each row and between the columns.
std::string frame_table(int rows, int pitch, int u0, int v0, bool ruled, bool caption = true) {
  std::string c =
      caption ? text_at("F2", 10, u0, v0, "Table 3. Seal counts by station and month") : "";
  const char* head[] = {"Station", "Jan", "Feb", "Mar", "Apr"};
  const int columns[] = {0, 110, 160, 210, 260};
  for (int k = 0; k < 5; ++k) c += text_at("F2", 10, u0 + columns[k], v0 - 24, head[k]);
  for (int r = 0; r < rows; ++r) {
    const int v = v0 - 24 - pitch * (r + 1);
    c += text_at("F1", 10, u0, v, std::string("Station ") + kStations[r]);
    const int values[4] = {100 + 7 * r, 200 + 3 * r, 150 + 5 * r, 90 + 2 * r};
    for (int k = 0; k < 4; ++k)
      c += text_at("F1", 10, u0 + columns[k + 1], v, std::to_string(values[k]));
  }
  if (ruled) {
    const auto line = [](int x0, int y0, int x1, int y1) {
      return std::to_string(x0) + " " + std::to_string(y0) + " m " + std::to_string(x1) + " " +
             std::to_string(y1) + " l S\n";
    };
    const int top = v0 - 24 + pitch - 4;
    const int bottom = v0 - 24 - pitch * rows - 4;
    for (int r = 0; r <= rows + 1; ++r)
      c += line(u0 - 4, top - pitch * r, u0 + 300, top - pitch * r);
    for (const int u : {-4, 100, 150, 200, 250, 300}) c += line(u0 + u, top, u0 + u, bottom);
  }
  return c;
}

// Content drawn in its own frame set sideways on a portrait page, running up: (u, v) lands on
// (612 - v, u).
std::string sideways(const std::string& frame) { return "q 0 1 -1 0 612 0 cm\n" + frame + "Q\n"; }

// A portrait page of upright content and content set sideways that holds about `share` of its
// characters, read.
Outputs mixed_page(const std::string& upright, const std::string& turned, double share) {
  const double held = static_cast<double>(visible_chars(turned)) /
                      static_cast<double>(visible_chars(turned) + visible_chars(upright));
  EXPECT_NEAR(held, share, 0.05);
  return outputs_of(pages_of("/MediaBox [0 0 612 792]", {upright + sideways(turned)}));
}

// Runs of one direction that form a table, a list, a paragraph or the steps of a chart are read
// in their own frame whatever share of the page's characters they hold, and wherever the page's
// main text (with its page number or without) stands around them: every row of the table keeps
// its cells apart, in order, in Markdown (with the clean-up pass and without), text and tables.
TEST(PageTurn, AGroupOfTurnedLinesIsAPartWhateverItsShare) {
  struct Case {
    const char* what;
    std::string upright;
    std::string turned;  // in its own frame
    int rows;            // of stations in the table
    double share;        // of the page's characters in the table, about
  };
  const std::string number = text_at("F1", 10, 300, 36, "10");
  const std::string title = text_at("F2", 18, 72, 740, "Counts at the stations");
  const std::string left_column = prose_at(72, 712, 48, 44);
  // A title over both columns of a two-column page.
  const std::string wide_title =
      text_at("F2", 18, 72, 740, "Counts at the stations along the north shore");
  const Case cases[] = {
      {"30 %, page number", title + prose_at(72, 712, 11, 70) + number,
       frame_table(12, 20, 100, 500, false), 12, 0.30},
      {"30 %, no page number", title + prose_at(72, 712, 11, 70),
       frame_table(12, 20, 100, 500, false), 12, 0.30},
      {"40 %, page number", title + prose_at(72, 712, 7, 70) + number,
       frame_table(12, 20, 100, 500, false), 12, 0.40},
      {"40 %, page number, ruled", title + prose_at(72, 712, 7, 70) + number,
       frame_table(12, 20, 100, 500, true), 12, 0.40},
      {"45 %, page number", title + prose_at(72, 712, 6, 70) + number,
       frame_table(12, 20, 100, 500, false), 12, 0.45},
      {"45 %, no page number", title + prose_at(72, 712, 6, 70),
       frame_table(12, 20, 100, 500, false), 12, 0.45},
      {"one column of two", title + left_column + prose_at(330, 712, 4, 40) + number,
       frame_table(12, 14, 100, 282, false), 12, 0.16},
      {"one column of two, 30 %, page number",
       wide_title + prose_at(72, 712, 16, 40) + prose_at(330, 712, 4, 50) + number,
       frame_table(12, 12, 100, 270, false), 12, 0.30},
      {"one column of two, 45 %, page number",
       wide_title + prose_at(72, 712, 8, 40) + prose_at(330, 712, 4, 50) + number,
       frame_table(12, 12, 100, 270, false), 12, 0.45},
      {"prose above and below",
       title + prose_at(72, 712, 5, 70) + prose_at(72, 230, 6, 70) + number,
       frame_table(10, 20, 260, 500, false), 10, 0.30},
      {"rows 50 points apart beside a heading",
       text_at("F2", 18, 72, 740, "Seal counts by station and month"),
       frame_table(10, 50, 100, 560, false, false), 10, 0.90},
      {"two rows", title + prose_at(72, 712, 6, 70) + number, frame_table(2, 20, 100, 500, false),
       2, 0.22},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Outputs read = mixed_page(c.upright, c.turned, c.share);
    for (const std::string* md : {&read.markdown, &read.cleaned}) {
      EXPECT_TRUE(before(*md, "Counts at the stations", "Table 3.") ||
                  md->find("Counts at the stations") == std::string::npos)
          << *md;
      for (int r = 0; r < c.rows; ++r) {
        EXPECT_TRUE(has_line(*md, "| " + station_row(r, " | ") + " |")) << *md;
      }
    }
    for (int r = 0; r < c.rows; ++r) {
      EXPECT_NE(read.tables.find("\\n" + station_row(r, ",") + "\\r"), std::string::npos)
          << read.tables;
      // The row's cells in order and apart in the text.
      EXPECT_NE(read.text.find(station_row(r, "\t")), std::string::npos) << read.text;
    }
  }
}

// Turned lines that are a paragraph, a list of short items or the steps of a chart read in their
// own frame beside the page's upright text, whatever their share: the paragraph's lines follow on
// in order, the list's items and the chart's steps come in their order, none glued to the next.
TEST(PageTurn, TurnedProseListsAndChartsReadInTheirOwnFrame) {
  const std::string heading = text_at("F2", 18, 72, 740, "Sampling on the north shore");
  std::string paragraph;
  const char* lines[] = {"The survey boat worked the long", "narrow reaches",
                         "below the falls, where the strong", "current kept the seals well apart",
                         "from the boat all season."};
  for (int i = 0; i < 20; ++i) {
    paragraph += text_at("F1", 10, 100, 520 - 13 * i, lines[i % 5]);
  }
  std::string list;
  const char* sites[] = {"Arnes outlet", "Bodal snout", "Cape Hest",  "Dune bar",    "East skerry",
                         "Fjord head",   "Gull rock",   "Hook point", "Inner sound", "Jarl reef"};
  for (int i = 0; i < 20; ++i) {
    list += text_at("F1", 10, 100, 560 - 14 * i, std::to_string(i + 1) + ". " + sites[i % 10]);
  }
  std::string chart;
  const char* steps[] = {"1. Sample", "2. Filter", "3. Weigh", "4. Dry", "5. Ash", "6. Record"};
  for (int i = 0; i < 6; ++i) {
    chart += text_at("F1", 10, 100 + 200 * (i % 2), 500 - 60 * (i / 2), steps[i]);
  }
  struct Case {
    const char* what;
    std::string upright;
    std::string turned;
    std::vector<std::string> in_order;
    double share;
    std::vector<std::string> own_lines = {};  // in Markdown and text alike
  };
  const Case cases[] = {
      {"paragraph at 49 %",
       heading + prose_at(72, 712, 8, 70) + text_at("F1", 10, 300, 36, "10"),
       paragraph,
       {"Sampling on the north shore",
        "The survey boat worked the long narrow reaches below the falls",
        "from the boat all season. The survey boat"},
       0.49},
      {"list of short items",
       heading,
       list,
       {"Sampling on the north shore", "1. Arnes outlet", "2. Bodal snout", "3. Cape Hest",
        "10. Jarl reef", "11. Arnes outlet", "20. Jarl reef"},
       0.88,
       {"1. Arnes outlet", "2. Bodal snout", "20. Jarl reef"}},
      {"steps of a flow chart",
       heading,
       chart,
       {"Sampling on the north shore", "1. Sample", "2. Filter", "3. Weigh", "4. Dry", "5. Ash",
        "6. Record"},
       0.65},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Outputs read = mixed_page(c.upright, c.turned, c.share);
    for (const std::string* out : {&read.markdown, &read.cleaned, &read.text}) {
      for (size_t k = 1; k < c.in_order.size(); ++k) {
        EXPECT_TRUE(before(*out, c.in_order[k - 1], c.in_order[k]))
            << c.in_order[k - 1] << " / " << c.in_order[k] << "\n"
            << *out;
      }
      EXPECT_EQ(out->find("outlet2."), std::string::npos) << *out;
      for (const std::string& line : c.own_lines) {
        EXPECT_TRUE(has_line(*out, line) || has_line(*out, "# " + line)) << line << "\n" << *out;
      }
      EXPECT_EQ(out->find("reachesbelow"), std::string::npos) << *out;
    }
  }
}

// A turned line among upright text, whole or drawn word by word (a chart's axis title, a poster's
// sidebar), reads as a line of its own, its words in order, never glued to an upright neighbour.
TEST(PageTurn, ATurnedLineAmongUprightTextReadsOnItsOwn) {
  std::string chart = text_at("F2", 12, 72, 740, "Figure 2. Nitrate at the outlet") +
                      prose_at(72, 716, 3, 70) + "110 300 m 500 300 l S 110 300 m 110 600 l S\n";
  for (int t = 0; t <= 6; ++t) {
    chart += text_at("F1", 9, 92, 297 + 50 * t, std::to_string(10 * t));
    chart += text_at("F1", 9, 106 + 64 * t, 286, "Week " + std::to_string(t + 1));
  }
  const std::string title = "Nitrate in milligrams per litre";
  const std::string whole = "BT /F1 10 Tf 0 1 -1 0 84 340 Tm (" + title + ") Tj ET\n";
  std::string by_word;
  float along = 340;
  for (const char* word : {"Nitrate", "in", "milligrams", "per", "litre"}) {
    by_word += "BT /F1 10 Tf 0 1 -1 0 84 " + std::to_string(static_cast<int>(along)) + " Tm (" +
               word + ") Tj ET\n";
    along += 6.0f * static_cast<float>(std::string(word).size()) + 4.0f;
  }
  const std::pair<const char*, std::string> cases[] = {{"whole", whole}, {"word by word", by_word}};
  for (const auto& [what, turned] : cases) {
    SCOPED_TRACE(what);
    const Outputs read = outputs_of(pages_of("/MediaBox [0 0 612 792]", {chart + turned}));
    for (const std::string* out : {&read.markdown, &read.cleaned, &read.text}) {
      EXPECT_TRUE(has_line(*out, title)) << *out;
    }
  }
}

// A number in the head or foot band of a turned part, judged in the part's own frame, is its page
// number and goes, though as the page is shown it stands halfway down a side edge, level with the
// table's rows; the upright running head beside it does not make the table labels of the upright
// text, and every row of the table stays. The bands are the part's: a last row standing just above
// its foot band keeps its numbers, though it lies within the foot band of the page's box as set
// upright (a twentieth of 792 points, against 612 for the part).
TEST(PageTurn, APartsOwnHeadAndFootNumbersGo) {
  const std::string upright = text_at("F1", 10, 520, 770, "Seal survey, 2024") +
                              text_at("F2", 18, 72, 740, "Counts at the stations") +
                              prose_at(72, 712, 7, 70) + text_at("F1", 10, 300, 36, "10");
  struct Case {
    const char* what;
    int top;  // of the table, its last row 264 points lower
    std::string number;
  };
  const Case cases[] = {
      {"at the part's foot", 500, text_at("F1", 10, 380, 28, "327")},
      {"at the part's head", 500, text_at("F1", 10, 380, 590, "327")},
      {"at the part's foot, under a last row just above its band", 299,
       text_at("F1", 10, 380, 20, "327")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Outputs read =
        mixed_page(upright, frame_table(12, 20, 100, c.top, false) + c.number, 0.45);
    for (const std::string* out : {&read.markdown, &read.cleaned, &read.text}) {
      EXPECT_EQ(out->find("327"), std::string::npos) << *out;
    }
    for (const std::string* md : {&read.markdown, &read.cleaned}) {
      EXPECT_TRUE(has_line(*md, "| " + station_row(11, " | ") + " |")) << *md;
    }
    EXPECT_NE(read.text.find(station_row(11, "\t")), std::string::npos) << read.text;
  }
}

// Whether `word` stands in `text` as a word of its own: no letter or digit right before or after
// it.
bool stands_alone(const std::string& text, const std::string& word) {
  const auto letter = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; };
  for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
    const size_t end = at + word.size();
    if ((at == 0 || !letter(text[at - 1])) && (end == text.size() || !letter(text[end])))
      return true;
  }
  return false;
}

// `text` with the first `word` taken out, with one space beside it (or its line's end).
std::string without(const std::string& text, const std::string& word) {
  std::string out = text;
  const size_t at = out.find(word);
  if (at == std::string::npos) return out;
  size_t from = at;
  size_t to = at + word.size();
  if (to < out.size() && (out[to] == ' ' || out[to] == '\n')) {
    ++to;
  } else if (from > 0 && out[from - 1] == ' ') {
    --from;
  }
  return out.erase(from, to - from);
}

// A short word of another direction standing on a line (a turned stamp or check mark at the line's
// end, in a gap between its words, or before its first word, running up or down; an upright word
// on a line of a sideways part) is a label read as a word of its own, in the line it stands on:
// never glued to a word of the line before or after it, never splitting one, never taken into the
// line above, where a run down the line starts.
TEST(PageTurn, AShortTurnedWordOnAnUprightLineStandsApart) {
  const std::string page =
      text_at("F2", 18, 72, 740, "Counts at the stations") + prose_at(72, 712, 12, 70);
  const std::string line = text_at("F1", 10, 72, 500, "Approved by the harbour board");
  // The same line with a 14 point gap between "the" (which ends at 144.8) and "harbour", in a
  // paragraph of lines 13 points apart.
  const std::string gapped =
      text_at("F1", 10, 72, 500, "Approved by the") + text_at("F1", 10, 159, 500, "harbour board");
  const std::string above = "The counts below were checked at the harbour office and signed off";
  const std::string below = "by the chief warden on the last day of the season before the close";
  const std::string paragraph = text_at("F1", 10, 72, 526, "Harbour seals were counted twice.") +
                                text_at("F1", 10, 72, 513, above) + gapped +
                                text_at("F1", 10, 72, 487, below);
  const std::string read_paragraph =
      "Harbour seals were counted twice. " + above + " Approved by the harbour board " + below;
  const std::string between = "Approved by the QA harbour board";
  const std::string before = above + " QA Approved by the";
  struct Case {
    const char* what;
    std::string content;
    std::string word;      // the turned word, read as a word of its own
    std::string upright;   // the upright text, read whole once the turned word is taken out
    std::string in_place;  // the word where it stands among the words of its line, when it does
  };
  // "QA" is 14.45 points long at 10 points; run up, its glyphs stand left of its origin, run down,
  // right of it.
  const Case cases[] = {
      {"stamp at the line's end, up", line + "BT /F1 10 Tf 0 1 -1 0 222 500 Tm (DRAFT) Tj ET\n",
       "DRAFT", "Approved by the harbour board", ""},
      {"stamp at the line's end, down", line + "BT /F1 10 Tf 0 -1 1 0 214 530 Tm (DRAFT) Tj ET\n",
       "DRAFT", "Approved by the harbour board", ""},
      {"between two words, up", paragraph + "BT /F1 10 Tf 0 1 -1 0 156 500 Tm (QA) Tj ET\n", "QA",
       read_paragraph, between},
      {"between two words, down", paragraph + "BT /F1 10 Tf 0 -1 1 0 148 515 Tm (QA) Tj ET\n", "QA",
       read_paragraph, between},
      {"before the line's first word, up",
       paragraph + "BT /F1 10 Tf 0 1 -1 0 68 500 Tm (QA) Tj ET\n", "QA", read_paragraph, before},
      {"before the line's first word, down",
       paragraph + "BT /F1 10 Tf 0 -1 1 0 61 515 Tm (QA) Tj ET\n", "QA", read_paragraph, before},
      // The paragraph with the word set up between two words, all set sideways: a part of its own,
      // in whose frame the word (upside down on the page) stands as above.
      {"in a turned part, between two words",
       sideways(paragraph + "BT /F1 10 Tf 0 1 -1 0 156 500 Tm (QA) Tj ET\n"), "QA", read_paragraph,
       between},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Outputs read = outputs_of(pages_of("/MediaBox [0 0 612 792]", {page + c.content}));
    for (const std::string* out : {&read.markdown, &read.cleaned, &read.text}) {
      EXPECT_TRUE(stands_alone(*out, c.word)) << *out;
      const std::string rest = without(*out, c.word);
      EXPECT_NE(rest.find(c.upright), std::string::npos) << rest;
      if (!c.in_place.empty()) {
        EXPECT_NE(out->find(c.in_place), std::string::npos) << *out;
      }
    }
  }
}

// Vertical writing under a horizontal title of 1, 3 and 7 characters set over its last columns
// (tests/fixtures/layout/make_vertical_short_titles.py): each title reads first, the columns from
// the right after it, and the horizontal foot left to right after them.
TEST(PageTurn, AShortTitleOverVerticalWritingReadsFirst) {
  const Outputs read =
      outputs_of(tavlo_test::read_fixture_text("layout/vertical_short_titles.pdf"));
  const char* const titles[] = {"序", "第一章", "春と修羅第一集"};
  const char* const numbers[] = {"１", "２", "３"};
  for (const std::string* out : {&read.markdown, &read.cleaned, &read.text}) {
    size_t at = 0;
    for (size_t p = 0; p < 3; ++p) {
      const size_t here = out->find(titles[p], at);
      ASSERT_NE(here, std::string::npos) << titles[p] << "\n" << *out;
      const std::string page = out->substr(here);
      EXPECT_TRUE(before(page, titles[p], "わたくしといふ現象は")) << *out;
      EXPECT_TRUE(before(page, "これらは二十二箇月の過去とかんずる方角から", numbers[p])) << *out;
      at = here + 1;
    }
  }
  for (const std::string* out : {&read.markdown, &read.text}) {
    EXPECT_TRUE(before(*out, "- 3 -", "３")) << *out;
  }
}

// A run set turned (`a b c d` of its text matrix) at (x, y).
std::string turned_at(const char* font, int size, const char* matrix, float x, float y,
                      const std::string& text) {
  char origin[48];
  std::snprintf(origin, sizeof origin, " %.3f %.3f Tm (", x, y);
  return "BT /" + std::string(font) + " " + std::to_string(size) + " Tf " + matrix + origin + text +
         ") Tj ET\n";
}
constexpr const char* kUp = "0 1 -1 0";
constexpr const char* kDown = "0 -1 1 0";
constexpr const char* kUpsideDown = "-1 0 0 -1";

// A portrait page as read, and the same page set on a landscape box with /Rotate 90, which a
// viewer shows alike: both read the same, byte for byte, the page's elements in the JSON model
// too.
Outputs shown_alike(const std::string& content) {
  const Outputs read = outputs_of(pages_of("/MediaBox [0 0 612 792]", {content}));
  const Outputs turned = outputs_of(
      one_page("/MediaBox [0 0 792 612] /Rotate 90", "q 0 1 -1 0 792 0 cm\n" + content + "Q"));
  EXPECT_EQ(turned.markdown, read.markdown);
  EXPECT_EQ(turned.cleaned, read.cleaned);
  EXPECT_EQ(turned.text, read.text);
  EXPECT_EQ(turned.tables, read.tables);
  EXPECT_EQ(turned.elements, read.elements);
  return read;
}

// The same portrait page set on a landscape box with /Rotate 270, turned the other way, which a
// viewer shows alike too: it reads the same, byte for byte, in every output but the counts.
Outputs shown_alike_turned_back(const std::string& content) {
  const Outputs read = outputs_of(pages_of("/MediaBox [0 0 612 792]", {content}));
  const Outputs turned = outputs_of(
      one_page("/MediaBox [0 0 792 612] /Rotate 270", "q 0 -1 1 0 0 612 cm\n" + content + "Q"));
  EXPECT_EQ(turned.markdown, read.markdown);
  EXPECT_EQ(turned.cleaned, read.cleaned);
  EXPECT_EQ(turned.text, read.text);
  EXPECT_EQ(turned.tables, read.tables);
  EXPECT_EQ(turned.elements, read.elements);
  return read;
}

// Lines of `text`, `pitch` apart from `y` down, at `x`, in /F1 at `size`.
std::string lines_at(int x, int y, int pitch, int size, const std::vector<std::string>& lines) {
  std::string c;
  for (size_t i = 0; i < lines.size(); ++i)
    c += text_at("F1", size, x, y - pitch * static_cast<int>(i), lines[i]);
  return c;
}

// The advance of a Helvetica glyph in thousandths of an em, for the letters the tests draw one by
// one.
int helvetica_advance(char c) {
  switch (c) {
    case 'P':
      return 667;
    case 'r':
      return 333;
    case 's':
      return 500;
    case 'I':
    case 't':
    case ' ':
    case ',':
      return 278;
    case 'l':
      return 222;
    default:  // e, u, n, a, digits
      return 556;
  }
}

// `text` in /F1 at `size`, each glyph its own text object, from (x, y) on along the way (dx, dy)
// that `matrix` sets it in.
std::string glyph_by_glyph(const char* matrix, int size, float x, float y, float dx, float dy,
                           const std::string& text) {
  std::string c;
  for (const char g : text) {
    c += turned_at("F1", size, matrix, x, y, std::string(1, g));
    const float advance = static_cast<float>(helvetica_advance(g)) / 1000.0f * size;
    x += dx * advance;
    y += dy * advance;
  }
  return c;
}

// A word set up, down or upside down beside a paragraph, drawn a glyph per text object one after
// another, reads as the same word drawn at once: whole and in its order, never a glyph a line
// backwards, and the paragraph beside it whole. So does a phrase of two words, its word gap a
// space; and the page reads alike shown turned either way.
TEST(PageTurn, ATurnedWordDrawnAGlyphAtATimeReadsAsDrawnAtOnce) {
  const std::string paragraph =
      lines_at(72, 700, 14, 11,
               {"The pump was run at three settings and the readings were taken at each",
                "setting after the flow had settled for ten minutes, which the chart here",
                "shows against the time of day; the pressure rose slowly through the run."});
  struct Case {
    const char* what;
    const char* matrix;
    float x, y, dx, dy;
    const char* text;
  };
  const Case cases[] = {
      {"up the page", kUp, 60, 400, 0, 1, "Pressure"},
      {"down the page", kDown, 560, 500, 0, -1, "Pressure"},
      {"upside down", kUpsideDown, 400, 300, -1, 0, "Pressure"},
      {"two words up the page", kUp, 60, 300, 0, 1, "Inlet pressure"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string by_glyph =
        paragraph + glyph_by_glyph(c.matrix, 10, c.x, c.y, c.dx, c.dy, c.text);
    const Outputs at_once = outputs_of(pages_of(
        "/MediaBox [0 0 612 792]", {paragraph + turned_at("F1", 10, c.matrix, c.x, c.y, c.text)}));
    ASSERT_TRUE(has_line(at_once.text, c.text)) << at_once.text;
    const Outputs read = shown_alike(by_glyph);
    shown_alike_turned_back(by_glyph);
    EXPECT_EQ(read.markdown, at_once.markdown);
    EXPECT_EQ(read.cleaned, at_once.cleaned);
    EXPECT_EQ(read.text, at_once.text);
    EXPECT_EQ(read.tables, at_once.tables);
    EXPECT_EQ(read.elements, at_once.elements);
  }
}

// A row of a sheet, its head at x 72 and its cells set as one string spaced out by character
// spacing, as some producers set them: the spacing carries the pen a column on after each glyph,
// exactly so after a one-digit cell, and a kern takes it back between the glyphs of one cell and
// to the start of the next. Cells `pitch` apart from x0, in /F1 at 8 points, baseline y.
std::string spaced_row(float y, const std::string& head, float x0, float pitch,
                       const std::vector<std::string>& cells) {
  const float digit = static_cast<float>(helvetica_advance('0')) / 1000.0f * 8.0f;
  const float spacing = pitch - digit;
  char buf[128];
  std::snprintf(buf, sizeof buf, "BT /F1 8 Tf 72 %.3f Td (%s) Tj ET\n", y, head.c_str());
  std::string c = buf;
  std::snprintf(buf, sizeof buf, "BT %.3f Tc /F1 8 Tf 1 0 0 1 %.3f %.3f Tm [(", spacing, x0, y);
  c += buf;
  float pen = x0;
  bool first = true;
  for (size_t k = 0; k < cells.size(); ++k) {
    float at = x0 + pitch * static_cast<float>(k);
    for (const char g : cells[k]) {
      const long kern = std::lround((pen - at) / 8.0f * 1000.0f);
      if (!first && kern != 0) c += ") " + std::to_string(kern) + " (";
      first = false;
      c += g;
      const float drawn = pen - static_cast<float>(kern) * 8.0f / 1000.0f;
      at = drawn + static_cast<float>(helvetica_advance(g)) / 1000.0f * 8.0f;
      pen = at + spacing;
    }
  }
  return c + ")] TJ 0 Tc ET\n";
}

// The cells of a sheet's rows, each row set as one string spaced out a column a glyph and pulled
// back together by kerning inside a cell, read a cell apart: the lone 0 of a cell is no part of
// the number in the next one, and the number after a cell's last glyph is a number of its own, in
// the Markdown, the text, the tables and the JSON model, and alike shown turned either way.
TEST(PageTurn, CellsSpacedApartReadApartWhateverThePagesTurn) {
  std::string content = text_at("F2", 14, 72, 720, "Checks by state") +
                        lines_at(72, 700, 13, 10,
                                 {"The counts below are the checks run in the month, by state and",
                                  "by the kind of firearm, as the bureau reported them in full."});
  const char* heads[] = {"Permit", "Handgun", "Long Gun"};
  for (int k = 0; k < 3; ++k) content += text_at("F2", 8, 200 + 70 * k, 640, heads[k]);
  const std::vector<std::pair<std::string, std::vector<std::string>>> rows = {
      {"Nevada", {"1,543", "4,889", "3,272"}}, {"New Hampshire", {"3,630", "4,847", "4,165"}},
      {"New Jersey", {"0", "3,462", "4,704"}}, {"New Mexico", {"829", "5,247", "4,974"}},
      {"New York", {"0", "0", "23,519"}},
  };
  float y = 625;
  for (const auto& [state, numbers] : rows) {
    content += spaced_row(y, state, 200, 70, numbers);
    y -= 12;
  }
  const Outputs read = shown_alike(content);
  shown_alike_turned_back(content);
  EXPECT_NE(read.markdown.find("| New Jersey | 0 | 3,462 | 4,704 |"), std::string::npos)
      << read.markdown;
  EXPECT_NE(read.markdown.find("| New York | 0 | 0 | 23,519 |"), std::string::npos)
      << read.markdown;
  EXPECT_NE(read.text.find("New Jersey\t0\t3,462\t4,704"), std::string::npos) << read.text;
  EXPECT_NE(read.tables.find(R"(New Jersey,0,\"3,462\",\"4,704\")"), std::string::npos)
      << read.tables;
  EXPECT_NE(read.elements.find("4,704"), std::string::npos) << read.elements;
  EXPECT_EQ(read.elements.find("3,4624,704"), std::string::npos) << read.elements;
  EXPECT_EQ(read.elements.find("03,462"), std::string::npos) << read.elements;
}

// A note's 4-point label "NOTE" in the left margin (x 36 to 48), set upside down, running up or
// running down, level with the first two lines of a paragraph whose lines start at x 78: the label
// reads as a line of its own before the paragraph, which reads whole; the paragraph before stays
// before the label.
TEST(PageTurn, AMarginLabelReadsBeforeTheParagraphItMarks) {
  const std::vector<std::string> marked = {
      "Scaling an object changes its size about a fixed point that you choose in the panel,",
      "and the handles of the box move with it while you drag. Objects that hold text keep",
      "their type size unless you ask for it to scale as well. If you scale below the size",
      "the program accepts, the object may cause objects to shrink to nothing. Examples of",
      "the techniques below show how to keep a group in proportion while you work on it."};
  std::string whole;
  for (const std::string& line : marked) whole += (whole.empty() ? "" : " ") + line;
  const std::string page =
      text_at("F2", 16, 78, 740, "Scaling objects") +
      lines_at(78, 712, 13, 10,
               {"Select the objects first and open the panel from the menu. The panel lists",
                "the fixed points and the modes it knows."}) +
      lines_at(78, 660, 13, 10, marked) +
      lines_at(78, 583, 13, 10,
               {"The panel keeps the last mode you chose for the next object you scale, until",
                "you close the file."}) +
      text_at("F1", 10, 300, 36, "12");
  struct Case {
    const char* what;
    std::string label;
  };
  const Case cases[] = {
      {"upside down", turned_at("F1", 4, kUpsideDown, 47.1f, 652, "NOTE")},
      {"running up", turned_at("F1", 4, kUp, 44, 646, "NOTE")},
      {"running down", turned_at("F1", 4, kDown, 40, 657, "NOTE")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Outputs read = shown_alike(page + c.label);
    for (const std::string* out : {&read.markdown, &read.cleaned, &read.text}) {
      EXPECT_TRUE(has_line(*out, "NOTE")) << *out;
      EXPECT_TRUE(has_line(*out, whole)) << *out;
      EXPECT_TRUE(before(*out, "the fixed points and the modes it knows.", "NOTE")) << *out;
      EXPECT_TRUE(before(*out, "NOTE", "Scaling an object changes")) << *out;
    }
  }
}

// The two axes of a plot whose corner stands at (x0, 450): 180 points along, 200 up.
std::string plot_axes(int x0) {
  return std::to_string(x0) + " 450 m " + std::to_string(x0 + 180) + " 450 l S " +
         std::to_string(x0) + " 450 m " + std::to_string(x0) + " 650 l S\n";
}

// A figure's labels make no table, in the tables output or in Markdown, and its caption reads
// before the text under the figure.
void expect_labels_no_table(const Outputs& read, const std::string& caption,
                            const std::string& after) {
  EXPECT_EQ(read.tables, "[]");
  for (const std::string* md : {&read.markdown, &read.cleaned}) {
    EXPECT_EQ(md->find('|'), std::string::npos) << *md;
    EXPECT_TRUE(before(*md, caption, after)) << *md;
  }
}

// Two plots side by side, each with upright ticks under its axis, turned ticks up its side and a
// turned title: their labels line up row by row, but they are a figure's labels, no table.
TEST(PageTurn, AChartsTurnedAndUprightTicksAreNoTable) {
  std::string c = text_at("F2", 12, 72, 740, "Figure 2. Loss and storage moduli") +
                  lines_at(72, 716, 13, 10,
                           {"The loss modulus rises with the frequency up to the relaxation time",
                            "and falls away beyond it, as the model predicts for one mode."});
  const char* const x_ticks[] = {"0.01", "0.1", "1", "10", "100"};
  const char* const y_ticks[] = {"0.0", "0.1", "0.2", "0.3", "0.4", "0.5"};
  for (const int x0 : {110, 350}) {
    c += plot_axes(x0);
    for (int k = 0; k < 5; ++k) c += text_at("F1", 8, x0 + 45 * k - 4, 438, x_ticks[k]);
    for (int k = 0; k < 6; ++k)
      c += turned_at("F1", 8, kUp, static_cast<float>(x0 - 6), 445.0f + 40 * k, y_ticks[k]);
    c += text_at("F1", 10, x0 + 82, 422, "wt");
    c += turned_at("F1", 10, kUp, static_cast<float>(x0 - 20), 540, x0 == 110 ? "G/p" : "Gp/p");
  }
  c += lines_at(72, 380, 13, 10,
                {"The peak stands where the product of the frequency and the relaxation time",
                 "is one, and the storage modulus levels off beyond it."}) +
       text_at("F1", 10, 300, 36, "7");
  expect_labels_no_table(shown_alike(c), "Figure 2.", "The peak stands");
}

// Two plots side by side with upright ticks up their sides and ticks set turned (running up)
// under their axes, hung from them, and a turned title up each side: their labels line up row by
// row, the turned ones under the upright ones, but they are a figure's labels, no table.
TEST(PageTurn, AChartsTicksTurnedUnderItsAxesAreNoTable) {
  std::string c = text_at("F2", 12, 72, 740, "Figure 3. Loss modulus against strain") +
                  lines_at(72, 716, 13, 10,
                           {"The loss modulus rises with the strain up to the yield point and",
                            "falls away beyond it, as the model predicts for one mode."});
  const char* const under[] = {"0.00", "0.25", "0.50", "0.75", "1.00"};
  const char* const side[] = {"0.0", "0.1", "0.2", "0.3", "0.4", "0.5"};
  for (const int x0 : {110, 350}) {
    c += plot_axes(x0);
    // Each tick under the axis is 15.568 points long at 8 points, its end 4 points under the axis.
    for (int k = 0; k < 5; ++k)
      c += turned_at("F1", 8, kUp, static_cast<float>(x0 + 45 * k + 3), 430.432f, under[k]);
    for (int k = 0; k < 6; ++k) c += text_at("F1", 8, x0 - 16, 447 + 40 * k, side[k]);
    c += text_at("F1", 10, x0 + 82, 412, "wt");
    c += turned_at("F1", 10, kUp, static_cast<float>(x0 - 24), 540, x0 == 110 ? "G/p" : "Gp/p");
  }
  c += lines_at(72, 370, 13, 10,
                {"The peak stands where the strain meets the yield point, and the storage",
                 "modulus levels off beyond it."}) +
       text_at("F1", 10, 300, 36, "8");
  expect_labels_no_table(shown_alike(c), "Figure 3.", "The peak stands");
}

// A sheet set sideways under an upright head of three cells and over a foot of two, its right
// cells ending at the right margin: the sheet is the page's only table, read after the head, and
// the foot reads last; sideways prose under a head and foot of two cells gives no table at all.
TEST(PageTurn, AnUprightHeadAndFootAroundASidewaysBodyAreItsMargins) {
  const std::string head = text_at("F1", 9, 40, 760, "Northwind Traders") +
                           "BT /F2 9 Tf 258.23 760 Td (Quarterly stock ledger) Tj ET\n" +
                           "BT /F1 9 Tf 523.46 760 Td (Sheet 2 of 5) Tj ET\n";
  const std::string foot = text_at("F1", 9, 40, 30, "ledger-q3.xlsx") +
                           "BT /F1 9 Tf 489.96 30 Td (Printed 17 Dec 2026) Tj ET\n";
  const char* const items[] = {"Anchor chain", "Bilge pump", "Cleat",      "Deck brush",
                               "Epoxy resin",  "Fender",     "Gasket set", "Hatch seal"};
  const char* const heads[] = {"Item", "Warehouse", "Opening", "Received", "Issued", "Closing"};
  const int columns[] = {40, 160, 280, 360, 440, 520};
  std::string sheet;
  for (int k = 0; k < 6; ++k) sheet += text_at("F2", 9, columns[k], 560, heads[k]);
  std::vector<std::string> rows;
  for (int r = 0; r < 8; ++r) {
    const std::string cells[] = {items[r],
                                 r % 2 == 0 ? "North" : "South",
                                 std::to_string(40 + 3 * r),
                                 std::to_string(12 + r),
                                 std::to_string(9 + 2 * r),
                                 std::to_string(43 + 2 * r)};
    std::string row;
    for (int k = 0; k < 6; ++k) {
      sheet += text_at("F1", 9, columns[k], 540 - 20 * r, cells[k]);
      row += (k == 0 ? "" : ",") + cells[k];
    }
    rows.push_back(row);
  }
  const std::string set_sideways = "q 0 1 -1 0 612 60 cm\n";
  {
    const Outputs read = shown_alike(head + foot + set_sideways + sheet + "Q\n");
    std::string table = "Item,Warehouse,Opening,Received,Issued,Closing\\r\\n";
    for (const std::string& row : rows) table += row + "\\r\\n";
    EXPECT_EQ(read.tables, "[{\"index\":1,\"page\":1,\"text\":\"" + table + "\"}]");
    for (const std::string* out : {&read.markdown, &read.cleaned, &read.text}) {
      EXPECT_EQ(out->find("Northwind Traders |"), std::string::npos) << *out;
      EXPECT_TRUE(before(*out, "Northwind Traders", "Warehouse")) << *out;
      EXPECT_TRUE(before(*out, "Hatch seal", "ledger-q3.xlsx")) << *out;
      EXPECT_TRUE(before(*out, "Hatch seal", "Printed 17 Dec 2026")) << *out;
    }
  }
  {
    std::string prose = text_at("F2", 14, 40, 560, "The quarter in brief");
    for (int i = 0; i < 8; ++i) {
      prose += text_at("F1", 10, 40, 536 - 14 * i,
                       "Stock turned over faster than in any quarter since the yard opened, and "
                       "the ledger closed with every line reconciled.");
    }
    const std::string two_cells = text_at("F1", 9, 40, 760, "Northwind Traders") +
                                  text_at("F1", 9, 480, 760, "Quarterly report") +
                                  text_at("F1", 9, 40, 30, "report-q3.pdf") +
                                  text_at("F1", 9, 480, 30, "Printed 17 Dec 2026");
    const Outputs read = shown_alike(two_cells + set_sideways + prose + "Q\n");
    EXPECT_EQ(read.tables, "[]");
    for (const std::string* out : {&read.markdown, &read.cleaned, &read.text}) {
      EXPECT_TRUE(before(*out, "Quarterly report", "The quarter in brief")) << *out;
      EXPECT_TRUE(before(*out, "reconciled.", "report-q3.pdf")) << *out;
    }
  }
}

// A table of a head row and one row set sideways (running up) among full-width prose, a tenth of
// the page's characters: a table in its own frame, its head row first, read between the
// paragraphs it stands between.
TEST(PageTurn, ASmallSidewaysTableAmongProseIsATable) {
  std::string c = text_at("F2", 14, 72, 740, "Sampling at the inlet") + prose_at(72, 712, 6, 90);
  const char* const head[] = {"Site", "Depth", "Bottles"};
  const char* const row[] = {"Inlet pool", "2.5 m", "6"};
  const float along[] = {470, 540, 600};
  for (int k = 0; k < 3; ++k) {
    c += turned_at("F2", 10, kUp, 290, along[k], head[k]);
    c += turned_at("F1", 10, kUp, 306, along[k], row[k]);
  }
  c += text_at("F1", 10, 72, 440, "Each bottle was shaken before the sample was drawn.") +
       prose_at(72, 427, 4, 90) + text_at("F1", 10, 300, 36, "3");
  const Outputs read = shown_alike(c);
  EXPECT_EQ(read.tables,
            "[{\"index\":1,\"page\":1,\"text\":\"Site,Depth,Bottles\\r\\nInlet "
            "pool,2.5 m,6\\r\\n\"}]");
  for (const std::string* md : {&read.markdown, &read.cleaned}) {
    EXPECT_TRUE(has_line(*md, "| Site | Depth | Bottles |")) << *md;
    EXPECT_TRUE(has_line(*md, "| Inlet pool | 2.5 m | 6 |")) << *md;
    EXPECT_TRUE(before(*md, "Harbour seals", "| Site |")) << *md;
    EXPECT_TRUE(before(*md, "| Inlet pool |", "Each bottle was shaken")) << *md;
  }
  EXPECT_TRUE(before(read.text, "Site\tDepth\tBottles", "Inlet pool\t2.5 m\t6")) << read.text;
}

// Twelve month ticks hung from a chart's axis, running up, their ends at the axis: they read in
// their order along it, on one line of their own, and the axis titles (one turned, one upright)
// each on a line of their own.
TEST(PageTurn, AChartsTurnedTicksReadInTheirOrder) {
  const char* const months[] = {"January",   "February", "March",    "April",
                                "May",       "June",     "July",     "August",
                                "September", "October",  "November", "December"};
  // Each month's length at 8 points in Helvetica.
  const float lengths[] = {28.456f, 32.008f, 22.224f, 16.0f,   15.112f, 17.344f,
                           14.224f, 24.904f, 39.128f, 28.456f, 36.896f, 36.896f};
  std::string c = text_at("F2", 12, 72, 740, "Figure 5. Monthly catch at the harbour") +
                  "100 300 m 500 300 l S 100 300 m 100 600 l S\n";
  for (int k = 0; k <= 5; ++k) c += text_at("F1", 8, 80, 297 + 60 * k, std::to_string(100 * k));
  std::string in_order;
  for (int k = 0; k < 12; ++k) {
    c += turned_at("F1", 8, kUp, 115.0f + 32 * k, 294 - lengths[k], months[k]);
    in_order += (k == 0 ? "" : " ") + std::string(months[k]);
  }
  c += turned_at("F1", 10, kUp, 60, 400, "Catch in tonnes") +
       text_at("F1", 10, 270, 220, "Month of landing") + text_at("F1", 10, 300, 36, "5");
  const Outputs read = shown_alike(c);
  for (const std::string* out : {&read.markdown, &read.cleaned, &read.text}) {
    EXPECT_TRUE(has_line(*out, in_order)) << *out;
    EXPECT_TRUE(has_line(*out, "Catch in tonnes")) << *out;
    EXPECT_TRUE(has_line(*out, "Month of landing")) << *out;
    EXPECT_TRUE(before(*out, in_order, "Month of landing")) << *out;
  }
}

// Two charts side by side, each with six month ticks hung from its axis (running up), the second
// chart's axis 1.5 or 2.5 sizes lower than the first's and its first tick 3.8 sizes from the last
// of the first: the ticks of each chart read in their order on a line of their own, not as one row
// across both charts.
TEST(PageTurn, TheTicksOfTwoChartsAtUnevenHeightsReadApart) {
  const char* const months[] = {"January", "February", "March", "April", "May", "June"};
  // Each month's length at 8 points in Helvetica.
  const float lengths[] = {28.456f, 32.008f, 22.224f, 16.0f, 15.112f, 17.344f};
  const std::string in_order = "January February March April May June";
  for (const int drop : {12, 20}) {
    SCOPED_TRACE(drop);
    std::string c =
        text_at("F2", 12, 72, 740, "Figure 5. Catch at two harbours") + prose_at(72, 712, 3, 90);
    for (int chart = 0; chart < 2; ++chart) {
      const int x0 = 80 + 200 * chart;
      const int axis = 400 - drop * chart;
      c += std::to_string(x0) + " " + std::to_string(axis) + " m " + std::to_string(x0 + 200) +
           " " + std::to_string(axis) + " l S\n";
      for (int k = 0; k < 6; ++k) {
        c += turned_at("F1", 8, kUp, static_cast<float>(x0 + 15 + 32 * k),
                       static_cast<float>(axis - 6) - lengths[k], months[k]);
      }
    }
    c += prose_at(72, 300, 3, 90) + text_at("F1", 10, 300, 36, "5");
    const Outputs read = shown_alike(c);
    for (const std::string* out : {&read.markdown, &read.cleaned, &read.text}) {
      const std::vector<std::string> lines = lines_of(*out);
      EXPECT_EQ(std::count(lines.begin(), lines.end(), in_order), 2) << *out;
    }
  }
}

// Twenty short numbered items set sideways (running up) 2.2 sizes apart, beside one upright
// heading: a list of twenty items in order, under the heading.
TEST(PageTurn, ADoubleSpacedSidewaysListIsAList) {
  const char* const sites[] = {"Arnes outlet", "Bodal snout", "Cairn ford",  "Dale mouth",
                               "Eidet bridge", "Fjell lake",  "Grov bend",   "Holm island",
                               "Isdal weir",   "Jordal pool", "Kvam ferry",  "Lone beach",
                               "Moen flats",   "Nes point",   "Ose quay",    "Prest creek",
                               "Rud mill",     "Sand bar",    "Tverr falls", "Ulv gorge"};
  std::string c = text_at("F2", 14, 72, 740, "Sampling sites on the river");
  for (int i = 0; i < 20; ++i) {
    c += turned_at("F1", 10, kUp, 120.0f + 22 * i, 200, std::to_string(i + 1) + ". " + sites[i]);
  }
  const Outputs read = shown_alike(c);
  for (const std::string* out : {&read.markdown, &read.cleaned, &read.text}) {
    for (int i = 0; i < 20; ++i) {
      const std::string item = std::to_string(i + 1) + ". " + sites[i];
      EXPECT_TRUE(has_line(*out, item)) << item << "\n" << *out;
      if (i > 0) {
        EXPECT_TRUE(before(*out, std::to_string(i) + ". " + sites[i - 1], item)) << *out;
      }
    }
    EXPECT_TRUE(before(*out, "Sampling sites on the river", "1. Arnes outlet")) << *out;
  }
}

// Four numbered sites, each over two sub-items opening with dashes and set in by 1.5 sizes, set
// sideways (running up) 2.4 sizes apart under one upright heading: the lines are not in one
// column, but each opens with a list marker, so they are a list, each item on a line of its own,
// in order, under the heading.
TEST(PageTurn, ANestedDoubleSpacedSidewaysListIsAList) {
  const char* const sites[] = {"Arnes outlet", "Bodal snout", "Cairn ford", "Dale mouth",
                               "Eidet bridge", "Fjell lake",  "Grov bend",  "Holm island",
                               "Isdal weir",   "Jordal pool", "Kvam ferry", "Lone beach"};
  std::string c = text_at("F2", 14, 72, 740, "Sampling sites on the river");
  for (int i = 0; i < 12; ++i) {
    const bool sub = i % 3 != 0;
    const std::string item = (sub ? "- " : std::to_string(i / 3 + 1) + ". ") + sites[i];
    c += turned_at("F1", 10, kUp, 120.0f + 24 * static_cast<float>(i), sub ? 215 : 200, item);
  }
  const Outputs read = shown_alike(c);
  for (const std::string* out : {&read.markdown, &read.cleaned, &read.text}) {
    const std::vector<std::string> lines = lines_of(*out);
    size_t last = 0;
    for (int i = 0; i < 12; ++i) {
      // The item's line: its marker (its number, or its dash as written, as a Markdown bullet or
      // as a bullet glyph) and its text, nothing else.
      const std::string site = sites[i];
      const std::string markers[] = {std::to_string(i / 3 + 1) + ". ", "- ", "* ", "\u2022 "};
      const auto line = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) {
        return std::any_of(std::begin(markers), std::end(markers),
                           [&](const std::string& marker) { return l == marker + site; });
      });
      ASSERT_NE(line, lines.end()) << site << "\n" << *out;
      const auto at = static_cast<size_t>(line - lines.begin());
      EXPECT_LT(last, at) << site << "\n" << *out;
      last = at;
    }
    EXPECT_TRUE(before(*out, "Sampling sites on the river", "1. Arnes outlet")) << *out;
  }
}

// Six rows of a table under its heads, 18 pt apart from 634 down: a name ("<name> A" to
// "<name> F") at 72 and four counts at columns[1] to columns[4], added to `page`; the rows as the
// tables output writes them.
std::string rows_of_counts(const std::string& name, const int (&columns)[5], std::string& page) {
  std::string table;
  for (int r = 0; r < 6; ++r) {
    const int y = 634 - 18 * r;
    std::string row = name + " " + "ABCDEF"[r];
    page += text_at("F1", 10, 72, y, row);
    for (int k = 1; k < 5; ++k) {
      page += text_at("F1", 10, columns[k], y, std::to_string(100 + 7 * r + k));
      row += "," + std::to_string(100 + 7 * r + k);
    }
    table += row + "\\r\\n";
  }
  return table;
}

// A table at the top of a page whose column heads are set turned (running up), over six rows and
// prose: the heads are the table's head row whatever their length, alone at the top, under a
// running head beside an upright first head, or each in two turned lines.
TEST(PageTurn, TurnedHeadsAtATablesTopAreItsHeadRowWhateverTheirLength) {
  struct Case {
    const char* what;
    std::vector<std::string> heads;
    bool running_head;  // a running head over the table, and its first head upright
    bool two_lines;     // each turned head in two lines, the second "(count)"
  };
  const std::vector<std::string> long_heads = {"Station", "Mean depth at low water",
                                               "Seals counted in spring", "Seals counted in autumn",
                                               "Pups born this season"};
  const std::vector<std::string> short_heads = {"Station", "Depth", "Spring", "Autumn", "Pups"};
  const Case cases[] = {
      {"long heads at the top", long_heads, false, false},
      {"short heads at the top", short_heads, false, false},
      {"long heads under a running head", long_heads, true, true},
      {"short heads under a running head", short_heads, true, true},
  };
  const int columns[] = {72, 200, 270, 340, 410};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string page = c.running_head ? text_at("F1", 9, 72, 760, "Seal survey 2026, annual report")
                                      : std::string();
    std::string head_row;
    for (size_t k = 0; k < c.heads.size(); ++k) {
      const auto x = static_cast<float>(columns[k]);
      const std::string head = c.heads[k] + (c.two_lines && k > 0 ? " (count)" : "");
      head_row += (k == 0 ? "" : ",") + head;
      if (k == 0 && c.running_head) {
        page += text_at("F2", 9, columns[k], 652, c.heads[k]);
      } else if (c.two_lines) {
        page += turned_at("F2", 9, kUp, x + 4, 650, c.heads[k]) +
                turned_at("F2", 9, kUp, x + 14, 650, "(count)");
      } else {
        page += turned_at("F2", 9, kUp, x + 9, 650, c.heads[k]);
      }
    }
    std::string table = head_row + "\\r\\n";
    table += rows_of_counts("Station", columns, page);
    page += prose_at(72, 500, 4, 90) + text_at("F1", 10, 300, 36, "4");
    const Outputs read = shown_alike(page);
    EXPECT_EQ(read.tables, "[{\"index\":1,\"page\":1,\"text\":\"" + table + "\"}]");
    std::string md_head = "|";
    for (size_t k = 0; k < c.heads.size(); ++k)
      md_head += " " + c.heads[k] + (c.two_lines && k > 0 ? " (count)" : "") + " |";
    for (const std::string* md : {&read.markdown, &read.cleaned}) {
      EXPECT_TRUE(has_line(*md, md_head)) << *md;
      EXPECT_TRUE(has_line(*md, "| Station A | 101 | 102 | 103 | 104 |")) << *md;
      EXPECT_TRUE(before(*md, md_head, "| Station A |")) << *md;
    }
    EXPECT_TRUE(before(read.text, c.heads[1], "Station A\t101")) << read.text;
  }
}

// A table among prose whose five rows are headed by turned heads (running up) of two words, each
// word a line of its own, the second 1 or 1.2 sizes beside the first: two close lines of several
// cells, but within the body of the upright text and level with the table's rows, so they label
// the rows they stand beside, and each head reads whole, its words in order.
TEST(PageTurn, TurnedRowHeadsInTwoLinesReadWhole) {
  const char* const first[] = {"Ash", "Fen", "Ley", "Oak", "Elm"};
  const char* const second[] = {"pool", "moor", "bank", "wood", "dell"};
  for (const int lead : {10, 12}) {
    SCOPED_TRACE(lead);
    std::string c = text_at("F2", 14, 72, 740, "Counts at the pools") + prose_at(72, 712, 4, 90);
    for (int r = 0; r < 5; ++r) {
      const int y = 600 - 40 * r;
      c += turned_at("F1", 10, kUp, 96, static_cast<float>(y - 6), first[r]) +
           turned_at("F1", 10, kUp, static_cast<float>(96 + lead), static_cast<float>(y - 6),
                     second[r]);
      for (int k = 0; k < 4; ++k)
        c += text_at("F1", 10, 160 + 80 * k, y, std::to_string(100 + 7 * r + k));
    }
    c += prose_at(72, 380, 4, 90) + text_at("F1", 10, 300, 36, "4");
    const Outputs read = shown_alike(c);
    for (const std::string* out : {&read.markdown, &read.cleaned, &read.text}) {
      for (int r = 0; r < 5; ++r) {
        const std::string head = std::string(first[r]) + " " + second[r];
        EXPECT_NE(out->find(head), std::string::npos) << head << "\n" << *out;
      }
    }
  }
}

// A portrait page as read, and the same page set on a landscape box with /Rotate 90 and with
// /Rotate 270, which a viewer shows alike: all three read the same, byte for byte.
Outputs shown_three_ways(const std::string& content) {
  const Outputs read = shown_alike(content);
  const Outputs turned = outputs_of(
      one_page("/MediaBox [0 0 792 612] /Rotate 270", "q 0 -1 1 0 0 612 cm\n" + content + "Q"));
  EXPECT_EQ(turned.markdown, read.markdown);
  EXPECT_EQ(turned.cleaned, read.cleaned);
  EXPECT_EQ(turned.text, read.text);
  EXPECT_EQ(turned.tables, read.tables);
  EXPECT_EQ(turned.elements, read.elements);
  return read;
}

// Column heads set turned (running up, 20 points apart) beside an upright first head, over the
// rows of a table set between paragraphs: the heads read before the rows, each row a line of its
// own, and a table of a head row over two rows or more is a table. Over a single row (no table),
// the heads stand across the row's reach, no margin label of the line they are level with.
TEST(PageTurn, TurnedHeadsOverRowsReadBeforeThem) {
  const char* const heads[] = {"pH", "Oxygen", "Temperature", "Nitrate", "Turbidity"};
  const char* const names[] = {"Northern intake", "Southern intake"};
  const char* const values[2][5] = {{"7.2", "9.1", "15", "2.3", "4.0"},
                                    {"7.4", "8.8", "16", "2.1", "3.6"}};
  for (const int rows : {1, 2}) {
    SCOPED_TRACE(rows);
    std::string page = text_at("F2", 16, 72, 770, "Water quality at the intakes") +
                       prose_at(72, 745, 3, 90) + text_at("F2", 9, 72, 602, "Station");
    for (int k = 0; k < 5; ++k)
      page += turned_at("F2", 9, kUp, static_cast<float>(169 + 20 * k), 600, heads[k]);
    std::vector<std::string> lines;
    for (int r = 0; r < rows; ++r) {
      const int y = 584 - 18 * r;
      page += text_at("F1", 10, 72, y, names[r]);
      std::string line = names[r];
      for (int k = 0; k < 5; ++k) {
        page += text_at("F1", 10, 160 + 20 * k, y, values[r][k]);
        line += std::string(" ") + values[r][k];
      }
      lines.push_back(line);
    }
    page += prose_at(72, 520, 4, 90) + text_at("F1", 10, 300, 36, "4");
    const Outputs read = shown_three_ways(page);
    if (rows == 1) {
      EXPECT_EQ(read.tables, "[]");
      for (const std::string* md : {&read.markdown, &read.cleaned}) {
        EXPECT_TRUE(has_line(*md, "**pH Oxygen Temperature Nitrate Turbidity**")) << *md;
        EXPECT_TRUE(has_line(*md, lines[0])) << *md;
        EXPECT_TRUE(before(*md, "Nitrate", lines[0])) << *md;
      }
      EXPECT_TRUE(has_line(read.text, lines[0])) << read.text;
      EXPECT_TRUE(before(read.text, "Nitrate", lines[0])) << read.text;
    } else {
      EXPECT_EQ(read.tables,
                "[{\"index\":1,\"page\":1,\"text\":\"Station,pH,Oxygen,Temperature,Nitrate,"
                "Turbidity\\r\\nNorthern intake,7.2,9.1,15,2.3,4.0\\r\\nSouthern "
                "intake,7.4,8.8,16,2.1,3.6\\r\\n\"}]");
    }
    for (const std::string* out : {&read.markdown, &read.cleaned, &read.text}) {
      EXPECT_TRUE(before(*out, "Station", "Northern intake")) << *out;
      EXPECT_TRUE(before(*out, "Turbidity", "Northern intake")) << *out;
    }
  }
}

// A plot with upright ticks under its axis and on its right side, turned ticks up its left side,
// a turned title "G/p" on the left and a title "|G(wt0)|" on the right set in pieces as a
// typesetter sets math ("|", "G", "(", "wt", a subscript "0" two sizes smaller and off the
// baseline, ")", "|"), running up or down: the title reads whole, in its order, in every output,
// each tick on its own, and the labels make no table.
TEST(PageTurn, ATurnedTitleSetInPiecesReadsWhole) {
  struct Piece {
    const char* text;
    float length;  // along its way, at its size in Helvetica
    bool sub;
  };
  const Piece title[] = {{"|", 2.6f, false},   {"G", 7.78f, false}, {"\\(", 3.33f, false},
                         {"wt", 10.0f, false}, {"0", 3.892f, true}, {"\\)", 3.33f, false},
                         {"|", 2.6f, false}};
  const char* const left_ticks[] = {"0.0", "0.1", "0.2", "0.3", "0.4", "0.5"};
  for (const bool up : {true, false}) {
    SCOPED_TRACE(up ? "running up" : "running down");
    std::string c = text_at("F2", 12, 72, 740, "Figure 2. Loss and storage moduli") +
                    lines_at(72, 716, 13, 10,
                             {"The loss modulus rises with the frequency up to the relaxation time",
                              "and falls away beyond it, as the model predicts for one mode."}) +
                    "150 450 m 450 450 l S 150 450 m 150 650 l S 450 450 m 450 650 l S\n";
    const char* const x_ticks[] = {"0.01", "0.1", "1", "10", "100"};
    for (int k = 0; k < 5; ++k) c += text_at("F1", 8, 146 + 75 * k, 438, x_ticks[k]);
    for (int k = 0; k < 6; ++k) c += turned_at("F1", 8, kUp, 144, 445.0f + 40 * k, left_ticks[k]);
    for (int k = 0; k < 4; ++k) c += text_at("F1", 8, 454, 447 + 60 * k, std::to_string(2 * k));
    c += text_at("F1", 10, 290, 422, "wt") + turned_at("F1", 10, kUp, 128, 530, "G/p");
    float along = up ? 525.0f : 575.0f;
    for (const Piece& piece : title) {
      const float x = up ? (piece.sub ? 482.0f : 480.0f) : (piece.sub ? 468.0f : 470.0f);
      c += turned_at("F1", piece.sub ? 7 : 10, up ? kUp : kDown, x, along, piece.text);
      along += up ? piece.length : -piece.length;
    }
    c += lines_at(72, 380, 13, 10,
                  {"The peak stands where the product of the frequency and the relaxation time",
                   "is one, and the storage modulus levels off beyond it."}) +
         text_at("F1", 10, 300, 36, "7");
    const Outputs read = shown_three_ways(c);
    EXPECT_EQ(read.tables, "[]");
    for (const std::string* md : {&read.markdown, &read.cleaned})
      EXPECT_NE(md->find("\\|G(wt0)\\|"), std::string::npos) << *md;
    EXPECT_NE(read.text.find("|G(wt0)|"), std::string::npos) << read.text;
    // Each tick stands on its own, none glued to the next up the axis.
    for (const std::string* out : {&read.markdown, &read.text}) {
      for (int k = 0; k < 6; ++k) {
        EXPECT_NE(out->find(left_ticks[k]), std::string::npos) << *out;
        if (k == 0) continue;
        EXPECT_EQ(out->find(std::string(left_ticks[k - 1]) + left_ticks[k]), std::string::npos)
            << *out;
        EXPECT_EQ(out->find(std::string(left_ticks[k]) + left_ticks[k - 1]), std::string::npos)
            << *out;
      }
    }
  }
}

// An axis title beside a paragraph set in pieces running up, down or upside down: "|G|" and a
// superscript "2" a smaller size raised off the baseline, "in dB" a word space on, and "Gain" a
// word space before them, drawn last; or "NH", a subscript "4" a third of a size lower, "+" and
// "in mg/L" a word space on. Its word gaps read as spaces and its pieces as one line in their
// order, the scripts glued to what they follow, in every output.
TEST(PageTurn, ATurnedTitleSetInPiecesKeepsItsWordSpaces) {
  const std::string paragraph =
      lines_at(72, 700, 14, 11,
               {"The amplifier was swept from ten hertz to a hundred kilohertz and the gain",
                "read at each step once the output had settled, which the chart here shows",
                "against the frequency; the gain falls away above the corner frequency."});
  struct Piece {
    const char* text;
    int size;
    float start;  // along its way from the title's start
    float lift;   // towards its glyphs' tops, a quarter turn from its way
  };
  struct Title {
    std::vector<Piece> pieces;
    const char* markdown;
    const char* text;
  };
  // Lengths in Helvetica: "Gain" 21.12, "|G|" 12.98, "NH" 14.44 and "+" 5.84 at 10 points, "2"
  // 3.892 at 7, "4" 3.336 at 6, and a word space 2.78 at 10.
  const Title titles[] = {
      {{{"|G|", 10, 23.9f, 0},
        {"2", 7, 36.88f, 2.5f},
        {"in dB", 10, 43.552f, 0},
        {"Gain", 10, 0, 0}},
       "Gain \\|G\\|2 in dB",
       "Gain |G|2 in dB"},
      {{{"NH", 10, 0, 0},
        {"4", 6, 14.44f, -3.3f},
        {"+", 10, 17.776f, 0},
        {"in mg/L", 10, 26.396f, 0}},
       "NH4+ in mg/L",
       "NH4+ in mg/L"},
  };
  struct Case {
    const char* what;
    const char* matrix;
    float x, y;    // where the title starts
    float dx, dy;  // the way it runs
  };
  const Case cases[] = {{"running up", kUp, 60, 420, 0, 1},
                        {"running down", kDown, 560, 500, 0, -1},
                        {"upside down", kUpsideDown, 400, 300, -1, 0}};
  for (const Title& title : titles) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(title.text) + ", " + c.what);
      std::string page = paragraph;
      for (const Piece& piece : title.pieces) {
        page += turned_at("F1", piece.size, c.matrix, c.x + c.dx * piece.start - c.dy * piece.lift,
                          c.y + c.dy * piece.start + c.dx * piece.lift, piece.text);
      }
      page += text_at("F1", 10, 300, 36, "6");
      const Outputs read = shown_three_ways(page);
      for (const std::string* md : {&read.markdown, &read.cleaned})
        EXPECT_TRUE(has_line(*md, title.markdown)) << *md;
      EXPECT_TRUE(has_line(read.text, title.text)) << read.text;
    }
  }
}

// Twelve short month ticks hung from a chart's axis, running up or down, 2.5 sizes apart (as close
// as the double-spaced lines of one title): they read in their order along the axis.
TEST(PageTurn, ACloseRowOfTurnedTicksReadsInItsOrder) {
  const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // Each month's length at 8 points in Helvetica.
  const float lengths[] = {12.896f, 13.784f, 13.776f, 12.448f, 15.112f, 12.896f,
                           10.224f, 14.232f, 14.232f, 12.448f, 14.224f, 14.224f};
  for (const bool up : {true, false}) {
    SCOPED_TRACE(up ? "running up" : "running down");
    std::string c = text_at("F2", 12, 72, 740, "Figure 5. Monthly catch at the harbour") +
                    "100 300 m 500 300 l S 100 300 m 100 600 l S\n";
    for (int k = 0; k <= 5; ++k) c += text_at("F1", 8, 80, 297 + 60 * k, std::to_string(100 * k));
    std::string in_order;
    for (int k = 0; k < 12; ++k) {
      const float x = 115.0f + 20 * static_cast<float>(k);
      c += up ? turned_at("F1", 8, kUp, x + 8, 294 - lengths[k], months[k])
              : turned_at("F1", 8, kDown, x, 294, months[k]);
      in_order += (k == 0 ? "" : " ") + std::string(months[k]);
    }
    c += turned_at("F1", 10, kUp, 60, 400, "Catch in tonnes") +
         text_at("F1", 10, 270, 220, "Month of landing") + text_at("F1", 10, 300, 36, "5");
    const Outputs read = shown_three_ways(c);
    for (const std::string* out : {&read.markdown, &read.cleaned, &read.text})
      EXPECT_TRUE(has_line(*out, in_order)) << *out;
  }
}

// A plot framed in a box, its upright ticks on three sides (0, 0.5 and 1 on the left, 0 to 50
// under it, 0 to 2 in steps of a half on the right), a title running up its left side and one set
// in pieces running down its right side, and a caption under it: set sideways (turned either way)
// between two paragraphs of a manual's page, its side titles then read upright or upside down and
// leave its ticks alone in their rows; or set upright alone on a page, without titles or caption.
// Its ticks line up in rows, left beside right, but they are a chart's labels: no table.
TEST(PageTurn, APlotsSideTicksAreNoTable) {
  std::string plot = "150 450 m 450 450 l 450 650 l 150 650 l h S\n";
  const char* const left[] = {"0", "0.5", "1"};
  const float left_width[] = {5.004f, 12.51f, 5.004f};  // at 9 points in Helvetica
  for (int k = 0; k < 3; ++k)
    plot += "BT /F1 9 Tf " + std::to_string(145.0f - left_width[k]) + " " +
            std::to_string(447 + 100 * k) + " Td (" + left[k] + ") Tj ET\n";
  for (int k = 0; k < 6; ++k) plot += text_at("F1", 9, 146 + 60 * k, 438, std::to_string(10 * k));
  const char* const right[] = {"0", "0.5", "1", "1.5", "2"};
  for (int k = 0; k < 5; ++k) plot += text_at("F1", 9, 455, 447 + 50 * k, right[k]);
  std::string titles = turned_at("F1", 10, kUp, 125, 540, "G/p");
  // "|G(" 13.71 and "wt" 10 long at 10 points, the subscript "0" 3.892 at 7.
  titles += turned_at("F1", 10, kDown, 480, 575, "|G\\(") +
            turned_at("F1", 10, kDown, 480, 561.29f, "wt") +
            turned_at("F1", 7, kDown, 482, 551.29f, "0") +
            turned_at("F1", 10, kDown, 480, 547.398f, "\\)|");
  const std::string caption = text_at("F1", 10, 150, 400, "Figure 3: Magnitude of the response.");
  const std::string body =
      text_at("F2", 12, 72, 760, "4.2 Frequency response") +
      lines_at(72, 740, 13, 10,
               {"The response of the first-order system to a sinusoidal input is shown in the",
                "figure below, its magnitude plotted against the normalised frequency."});
  const std::string after =
      lines_at(72, 90, 13, 10,
               {"Beyond the corner frequency the magnitude falls away by a factor of ten for",
                "every decade, as the model predicts for one pole."}) +
      text_at("F1", 10, 300, 36, "42");
  struct Case {
    const char* what;
    std::string content;
  };
  const Case cases[] = {
      {"set sideways, turned a quarter left",
       body + "q 0 1 -1 0 706 -4 cm\n" + plot + titles + caption + "Q\n" + after},
      {"set sideways, turned a quarter right",
       body + "q 0 -1 1 0 -94 796 cm\n" + plot + titles + caption + "Q\n" + after},
      {"upright alone", plot},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Outputs read = shown_three_ways(c.content);
    EXPECT_EQ(read.tables, "[]");
    for (const std::string* md : {&read.markdown, &read.cleaned})
      EXPECT_EQ(md->find("| --- |"), std::string::npos) << *md;
    EXPECT_NE(read.text.find("1.5"), std::string::npos) << read.text;
    EXPECT_EQ(read.text.find('\t'), std::string::npos) << read.text;
  }
}

// Column heads of a table mid-page set turned, running up, 50 points apart, over one row of data
// or three, beside an upright "Station" head: hung from one top (their far ends level) with the
// upright head at the head row's top or a little under their lowest point, they read as they do
// with their feet level on the upright head's baseline, byte for byte, at every turn of the page:
// one head row over the rows.
TEST(PageTurn, TurnedHeadsHungFromATopReadAsWithTheirFeetLevel) {
  const char* const heads[] = {"pH", "Oxygen", "Temperature", "Nitrate", "Turbidity"};
  // Their lengths at 10 points in Helvetica.
  const float lengths[] = {12.78f, 34.46f, 57.24f, 29.45f, 38.34f};
  const char* const rows[3][6] = {{"Northern intake", "7.2", "9.1", "14.5", "2.3", "11"},
                                  {"Sluice", "6.9", "8.4", "15.0", "2.9", "14"},
                                  {"Weir", "7.4", "9.8", "13.8", "1.7", "8"}};
  // The heads' far ends level at `top`, or their feet level at 600 when `top` is 0; the upright
  // head's baseline at `station`, the rows from 584 down.
  const auto page = [&](int data_rows, float top, float station) {
    std::string c = text_at("F2", 14, 72, 740, "Water quality") +
                    lines_at(72, 715, 13, 10,
                             {"The samples below were taken at each station on the morning of",
                              "the survey; each value is the mean of three readings."});
    for (int k = 0; k < 5; ++k) {
      c += turned_at("F1", 10, kUp, static_cast<float>(258 + 50 * k),
                     top > 0 ? top - lengths[k] : 600.0f, heads[k]);
    }
    c += turned_at("F2", 10, "1 0 0 1", 72, station, "Station");
    for (int r = 0; r < data_rows; ++r) {
      const float y = 584.0f - 14.0f * static_cast<float>(r);
      c += turned_at("F1", 10, "1 0 0 1", 72, y, rows[r][0]);
      for (int k = 0; k < 5; ++k) {
        c += turned_at("F1", 10, "1 0 0 1", static_cast<float>(250 + 50 * k), y, rows[r][k + 1]);
      }
    }
    return c +
           lines_at(72, 564 - 14 * data_rows, 13, 10,
                    {"The values are given in the units of the standard method of the survey."}) +
           text_at("F1", 10, 300, 36, "5");
  };
  for (const int data_rows : {1, 3}) {
    SCOPED_TRACE(data_rows);
    const Outputs level = shown_three_ways(page(data_rows, 0, 600));
    EXPECT_NE(level.tables.find("Station,pH,Oxygen,Temperature,Nitrate,Turbidity\\r\\nNorthern"),
              std::string::npos)
        << level.tables;
    // The longest head's foot at 600 with the upright head at the head row's top, or 5 or 12
    // points over the upright head's baseline.
    const float hung_at[][2] = {{657.24f, 649.24f}, {662.24f, 600}, {669.24f, 600}};
    for (const auto& [top, station] : hung_at) {
      SCOPED_TRACE(top);
      const Outputs hung = shown_three_ways(page(data_rows, top, station));
      EXPECT_EQ(hung.markdown, level.markdown);
      EXPECT_EQ(hung.cleaned, level.cleaned);
      EXPECT_EQ(hung.text, level.text);
      EXPECT_EQ(hung.tables, level.tables);
    }
  }
}

// An axis title beside a chart's upright ticks set running up in pieces, "Variance s" with a
// subscript "i" two sizes smaller below its baseline and a superscript "2" above it, then " of x"
// and a superscript "2": it reads as one line, the scripts glued to the letter they follow, as it
// does with only the subscript or only the superscripts, at every turn of the page.
TEST(PageTurn, ATurnedTitleWithASubscriptAndSuperscriptsReadsWhole) {
  struct Case {
    bool sub;
    bool sup;
    const char* reads;
  };
  const Case cases[] = {{true, true, "Variance si2 of x2"},
                        {true, false, "Variance si of x"},
                        {false, true, "Variance s2 of x2"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reads);
    std::string page = text_at("F2", 14, 72, 740, "Spread of the samples") +
                       lines_at(72, 715, 13, 10,
                                {"The chart below shows the variance of each sample against its "
                                 "size."}) +
                       "100 250 m 100 450 l S 100 250 m 400 250 l S\n";
    const char* const ticks[] = {"0.5", "1.0", "1.5", "2.0"};
    for (int k = 0; k < 4; ++k) page += text_at("F1", 8, 86, 297 + 50 * k, ticks[k]);
    // "Variance " is 42.8 long at 10 points, "s" 5, "i" 1.554 and "2" 3.892 at 7, " of " 16.68.
    float along = 300;
    page += turned_at("F1", 10, kUp, 80, along, "Variance ");
    along += 42.8f;
    page += turned_at("F1", 10, kUp, 80, along, "s");
    along += 5.0f;
    if (c.sub) page += turned_at("F1", 7, kUp, 82.5f, along, "i");
    if (c.sup) page += turned_at("F1", 7, kUp, 76, along, "2");
    along += c.sup ? 3.892f : 1.554f;
    page += turned_at("F1", 10, kUp, 80, along, " of ");
    along += 16.68f;
    page += turned_at("F1", 10, kUp, 80, along, "x");
    along += 5.0f;
    if (c.sup) page += turned_at("F1", 7, kUp, 76, along, "2");
    page += lines_at(72, 200, 13, 10,
                     {"The variance grows with the size of the sample, as expected."}) +
            text_at("F1", 10, 300, 36, "6");
    const Outputs read = shown_three_ways(page);
    for (const std::string* out : {&read.markdown, &read.cleaned, &read.text}) {
      EXPECT_NE(out->find(c.reads), std::string::npos) << *out;
    }
  }
}

// Column heads of unequal lengths set turned at the page's top, each hung from one top edge (the
// far ends of those running up level, or the origins of those running down), over the rows of a
// table and prose: all of them are the table's head row.
TEST(PageTurn, TurnedHeadsHungFromTheTopAreTheHeadRow) {
  const char* const heads[] = {"Site", "Depth", "Spring count", "Autumn", "Pups born this season"};
  // Each head's length at 9 points in Helvetica-Bold.
  const float lengths[] = {16.506f, 25.497f, 55.512f, 33.993f, 96.525f};
  const int columns[] = {72, 200, 270, 340, 410};
  for (const bool up : {true, false}) {
    SCOPED_TRACE(up ? "running up" : "running down");
    std::string page;
    std::string table;
    std::string md_head = "|";
    for (int k = 0; k < 5; ++k) {
      const auto x = static_cast<float>(columns[k]);
      page += up ? turned_at("F2", 9, kUp, x + 9, 760 - lengths[k], heads[k])
                 : turned_at("F2", 9, kDown, x + 2, 760, heads[k]);
      table += (k == 0 ? "" : ",") + std::string(heads[k]);
      md_head += " " + std::string(heads[k]) + " |";
    }
    table += "\\r\\n";
    table += rows_of_counts("Site", columns, page);
    page += prose_at(72, 500, 4, 90) + text_at("F1", 10, 300, 36, "4");
    const Outputs read = shown_three_ways(page);
    EXPECT_EQ(read.tables, "[{\"index\":1,\"page\":1,\"text\":\"" + table + "\"}]");
    for (const std::string* md : {&read.markdown, &read.cleaned}) {
      EXPECT_TRUE(has_line(*md, md_head)) << *md;
      EXPECT_TRUE(has_line(*md, "| Site A | 101 | 102 | 103 | 104 |")) << *md;
    }
    for (int k = 0; k < 5; ++k)
      EXPECT_TRUE(before(read.text, heads[k], "Site A\t101")) << heads[k] << "\n" << read.text;
  }
}

// A bar chart whose category labels are set turned (running up or down) under its axis, each hung
// from it whatever its length, 44 points or more apart: the labels read along the axis, in its
// order, not in the order of their lengths.
TEST(PageTurn, FarApartTurnedCategoryLabelsReadAlongTheAxis) {
  const char* const kinds[] = {"Herring", "Cod", "Mackerel", "Pollock", "Haddock", "Ling"};
  // Each label's length at 8 points in Helvetica.
  const float lengths[] = {28.456f, 14.672f, 34.68f, 29.336f, 32.912f, 16.0f};
  for (const int apart : {44, 60}) {
    for (const bool up : {true, false}) {
      SCOPED_TRACE(std::to_string(apart) + (up ? " running up" : " running down"));
      std::string c = text_at("F2", 12, 72, 740, "Figure 3. Landings by kind of fish") +
                      "100 300 m 500 300 l S 100 300 m 100 600 l S\n";
      for (int k = 0; k <= 5; ++k) c += text_at("F1", 8, 80, 297 + 60 * k, std::to_string(100 * k));
      for (int k = 0; k < 6; ++k) {
        const auto x = static_cast<float>(120 + apart * k);
        c += up ? turned_at("F1", 8, kUp, x + 8, 294 - lengths[k], kinds[k])
                : turned_at("F1", 8, kDown, x, 294, kinds[k]);
      }
      c += text_at("F1", 10, 270, 220, "Kind of fish") + text_at("F1", 10, 300, 36, "5");
      const Outputs read = shown_three_ways(c);
      for (const std::string* out : {&read.markdown, &read.cleaned, &read.text}) {
        for (int k = 1; k < 6; ++k)
          EXPECT_TRUE(before(*out, kinds[k - 1], kinds[k])) << kinds[k] << "\n" << *out;
        EXPECT_TRUE(before(*out, kinds[5], "Kind of fish")) << *out;
      }
    }
  }
}

// A chart whose axis title is set turned in two lines (running up, its second line to the right of
// its first, or running down, its second line to the left), the lines centred on the axis or
// ending level at its foot, the longer first or second, 1.2 sizes apart or double-spaced (2.2 and
// 2.5 sizes from baseline to baseline): the title reads its first line first.
TEST(PageTurn, ATwoLineTurnedAxisTitleReadsItsFirstLineFirst) {
  struct Case {
    const char* first;
    float first_length;  // at 10 points in Helvetica
    const char* second;
    float second_length;
  };
  const Case cases[] = {{"Catch in tonnes", 72.28f, "per boat and month", 86.72f},
                        {"Landed catch per boat", 99.51f, "in tonnes", 40.58f}};
  for (const Case& title : cases) {
    for (const bool up : {true, false}) {
      for (const bool centred : {true, false}) {
        for (const float pitch : {12.0f, 22.0f, 25.0f}) {
          SCOPED_TRACE(std::string(title.first) + (up ? " running up" : " running down") +
                       (centred ? ", centred, " : ", ends level, ") + std::to_string(pitch));
          std::string c = text_at("F2", 12, 72, 740, "Figure 4. Catch over the year") +
                          "100 300 m 500 300 l S 100 300 m 100 600 l S\n";
          for (int k = 0; k <= 5; ++k)
            c += text_at("F1", 8, 80, 297 + 60 * k, std::to_string(100 * k));
          for (int k = 0; k < 4; ++k)
            c += text_at("F1", 8, 140 + 100 * k, 288, "Q" + std::to_string(k + 1));
          const float first_x = up ? 62.0f - pitch : 62.0f;
          const float second_x = up ? 62.0f : 62.0f - pitch;
          // Centred on the axis, or both ending level at its foot.
          const auto start = [up, centred](float length) {
            const float foot = centred ? 450.0f - length / 2 : 400.0f;
            return up ? foot : foot + length;
          };
          c += turned_at("F1", 10, up ? kUp : kDown, first_x, start(title.first_length),
                         title.first) +
               turned_at("F1", 10, up ? kUp : kDown, second_x, start(title.second_length),
                         title.second) +
               text_at("F1", 10, 270, 266, "Quarter") + text_at("F1", 10, 300, 36, "5");
          const Outputs read = shown_three_ways(c);
          for (const std::string* out : {&read.markdown, &read.cleaned, &read.text}) {
            EXPECT_TRUE(before(*out, title.first, title.second)) << *out;
          }
        }
      }
    }
  }
}

namespace page_turn = tavlo::parser::layout::page_turn;
using page_turn::RunDirection;
using tavlo::parser::clip::Bounds;
using tavlo::parser::layout::SpanList;
using tavlo::parser::layout::TextSpan;

// A page turns only to a direction that holds more than half of its characters: 45 % up stays
// upright, 55 % turns, and so does 55 % down or upside down.
TEST(PageTurn, ADirectionTurnsThePageOnlyWithMoreThanHalfItsCharacters) {
  EXPECT_EQ(page_turn::main_direction({55, 45, 0, 0, 0}), 0);
  EXPECT_EQ(page_turn::main_direction({40, 45, 0, 0, 15}), 0);
  EXPECT_EQ(page_turn::main_direction({45, 55, 0, 0, 0}), 90);
  EXPECT_EQ(page_turn::main_direction({30, 0, 55, 0, 15}), 180);
  EXPECT_EQ(page_turn::main_direction({0, 0, 0, 51, 49}), 270);
}

// Points and boxes turn about a visible box away from the origin, and a part's box comes back to
// where it stands on the page as it is shown.
TEST(PageTurn, TurnsAboutAVisibleBoxAwayFromTheOrigin) {
  const Bounds box{100, 50, 712, 842};
  const Bounds r{110, 60, 130, 70};
  struct Case {
    uint16_t turn;
    Bounds turned_box;
    Bounds turned;
  };
  const Case cases[] = {
      {90, {100, 50, 892, 662}, {110, 632, 120, 652}},
      {180, {100, 50, 712, 842}, {682, 822, 702, 832}},
      {270, {100, 50, 892, 662}, {872, 60, 882, 80}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.turn);
    const Bounds turned_box = page_turn::turn_bounds(c.turn, box, box);
    EXPECT_EQ(turned_box.x0, c.turned_box.x0);
    EXPECT_EQ(turned_box.y0, c.turned_box.y0);
    EXPECT_EQ(turned_box.x1, c.turned_box.x1);
    EXPECT_EQ(turned_box.y1, c.turned_box.y1);
    const Bounds turned = page_turn::turn_bounds(c.turn, box, r);
    EXPECT_EQ(turned.x0, c.turned.x0);
    EXPECT_EQ(turned.y0, c.turned.y0);
    EXPECT_EQ(turned.x1, c.turned.x1);
    EXPECT_EQ(turned.y1, c.turned.y1);
    // Shown as the page is (no /Rotate), the part's box is the page's; shown as it was turned,
    // it stays.
    const Bounds back = page_turn::shown_bounds(c.turn, 0, box, turned);
    EXPECT_EQ(back.x0, r.x0);
    EXPECT_EQ(back.y0, r.y0);
    EXPECT_EQ(back.x1, r.x1);
    EXPECT_EQ(back.y1, r.y1);
    const Bounds same = page_turn::shown_bounds(c.turn, c.turn, box, turned);
    EXPECT_EQ(same.y0, turned.y0);
    EXPECT_EQ(same.y1, turned.y1);
  }
}

// A turn moves every part of the page's material alike: spans, ruling lines, image rectangles and
// the visible box; a column of vertical writing starts at its top and spans its length.
TEST(PageTurn, TurnMovesSpansLinesImagesAndTheBox) {
  SpanList spans(std::vector<TextSpan>{TextSpan("across", {}, 200, 300, 10),
                                       TextSpan("縦書き", {}, 400, 700, 10)});
  spans.set_width(1, 5.0f);
  const page_turn::AlongRun column{1, 405, 710, 30, true, RunDirection::Down};
  std::vector<tavlo::parser::vector_graphics::GraphicsLine> lines{{150, 200, 150, 400, true}};
  std::vector<Bounds> images{{120, 100, 220, 150}};
  Bounds box{100, 50, 712, 842};
  page_turn::turn_page(270, spans, std::span(&column, 1), lines, images, box);
  EXPECT_EQ(box.x0, 100);
  EXPECT_EQ(box.y0, 50);
  EXPECT_EQ(box.x1, 892);
  EXPECT_EQ(box.y1, 662);
  EXPECT_EQ(spans.x(0), 642);  // 842 - 300 + 100
  EXPECT_EQ(spans.y(0), 150);  // 200 - 100 + 50
  // The column's top (405, 710) turns to (232, 355); its line's baseline lies below the middle.
  EXPECT_EQ(spans.x(1), 232);
  EXPECT_FLOAT_EQ(spans.y(1), 355 - (1.0f - page_turn::kDescent) * 0.5f * 10);
  EXPECT_EQ(spans.width(1), 30);
  EXPECT_EQ(lines[0].x1, 742);
  EXPECT_EQ(lines[0].y1, 100);
  EXPECT_EQ(lines[0].x2, 542);
  EXPECT_EQ(lines[0].y2, 100);
  EXPECT_EQ(images[0].x0, 792);
  EXPECT_EQ(images[0].y0, 70);
  EXPECT_EQ(images[0].x1, 842);
  EXPECT_EQ(images[0].y1, 170);
}

// A run of another direction than its frame's lines stands where its glyphs do once turned: run up
// (its glyphs' tops to the left) or down (to the right), it reaches a size from its baseline the
// way its tops face and the descent the other, stands on its lowest point (its end, run down) and
// is marked turned; set upside down it reaches back from its origin, its glyphs' box upright;
// in the frame's direction, slanted, or a column of vertical writing, it stays. Upright runs on a
// page turned by 90 run down its lines.
TEST(PageTurn, ARunAcrossItsFramesLinesStandsWhereItsGlyphsDo) {
  struct Case {
    const char* what;
    uint16_t turn;
    RunDirection direction;
    float x, y, width;  // expected, from (200, 300), 14.45 long, size 10
    bool turned;
  };
  const float descent = page_turn::kDescent * 10;
  const Case cases[] = {
      {"up an upright frame", 0, RunDirection::Up, 190, 300, 10 + descent, true},
      {"down an upright frame", 0, RunDirection::Down, 200 - descent, 300 - 14.45f, 10 + descent,
       true},
      {"upside down in an upright frame", 0, RunDirection::Left, 200 - 14.45f, 300 - (10 - descent),
       14.45f, false},
      {"along an upright frame", 0, RunDirection::Right, 200, 300, 14.45f, false},
      {"slanted", 0, RunDirection::Other, 200, 300, 14.45f, false},
      {"upright on a page turned by 90", 90, RunDirection::Right, 200 - descent, 300 - 14.45f,
       10 + descent, true},
      {"along a page turned by 90", 90, RunDirection::Up, 200, 300, 14.45f, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SpanList spans(std::vector<TextSpan>{TextSpan("QA", {}, 200, 300, 10)});
    spans.set_width(0, 14.45f);
    page_turn::stand_turned_runs(c.turn, spans, std::span(&c.direction, 1));
    EXPECT_FLOAT_EQ(spans.x(0), c.x);
    EXPECT_FLOAT_EQ(spans.y(0), c.y);
    EXPECT_FLOAT_EQ(spans.width(0), c.width);
    EXPECT_EQ(spans.view(0).turned, c.turned);
  }
}

// Runs running down an upright frame side by side: the lines of one title (within a size across,
// or double-spaced and set alike, one font and size, reaching over a common stretch) take each
// other's places across the frame, so that the first line, set rightmost, stands leftmost and reads
// first; runs that are no such lines (a title and a tick beside it, labels one above the other,
// an axis's ticks evenly double-spaced, two lines in two fonts) keep their places.
TEST(PageTurn, OnlyTheLinesOfOneTitleRunningDownChangePlaces) {
  struct Run {
    float x, y, length;  // the origin, at the top, and the length down the frame
    float size;
    const char* font;
  };
  struct Case {
    const char* what;
    std::vector<Run> runs;
    std::vector<size_t> place_of;  // whose place across the frame each run takes
  };
  const Case cases[] = {
      {"two lines a size apart", {{200, 500, 80, 10, "F"}, {212, 490, 60, 10, "F"}}, {1, 0}},
      {"a title and a tick", {{200, 480, 12, 8, "F"}, {212, 500, 80, 10, "F"}}, {0, 1}},
      {"labels one above the other", {{200, 500, 40, 10, "F"}, {212, 440, 40, 10, "F"}}, {0, 1}},
      {"two lines double-spaced", {{200, 500, 80, 10, "F"}, {225, 490, 60, 10, "F"}}, {1, 0}},
      {"two lines double-spaced, level at the foot",
       {{200, 500, 80, 10, "F"}, {225, 480, 60, 10, "F"}},
       {1, 0}},
      {"ticks double-spaced",
       {{200, 500, 20, 10, "F"}, {225, 500, 20, 10, "F"}, {250, 500, 20, 10, "F"}},
       {0, 1, 2}},
      {"two lines double-spaced in two fonts",
       {{200, 500, 80, 10, "F"}, {225, 490, 60, 10, "G"}},
       {0, 1}},
      {"two lines double-spaced, set apart along",
       {{200, 500, 80, 10, "F"}, {225, 470, 30, 10, "F"}},
       {0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<TextSpan> runs;
    for (const Run& run : c.runs) {
      runs.emplace_back("label", run.font, run.x, run.y, run.size);
      runs.back().width = run.length;
    }
    SpanList spans(std::move(runs));
    const std::vector<RunDirection> down(c.runs.size(), RunDirection::Down);
    page_turn::stand_turned_runs(0, spans, down);
    for (size_t k = 0; k < c.runs.size(); ++k) {
      const Run& own = c.runs[k];
      const Run& taken = c.runs[c.place_of[k]];
      EXPECT_FLOAT_EQ(spans.x(k), taken.x - page_turn::kDescent * own.size) << k;
      EXPECT_FLOAT_EQ(spans.y(k), own.y - own.length) << k;
    }
  }
}

// Two pieces of a line running up an upright frame in two fonts (a name and its unit, drawn
// apart): a word space apart or less, they stand together, on one point, the second a hundredth of
// a size across after the first; a size apart, they are two runs, each on its own point.
TEST(PageTurn, PiecesOfATurnedLineStandTogetherOnlyAWordSpaceApart) {
  for (const float gap : {0.3f, 1.0f}) {
    SCOPED_TRACE(gap);
    std::vector<TextSpan> runs;
    runs.emplace_back("Pressure", "F", 200.0f, 300.0f, 10.0f);
    runs.back().width = 38.0f;
    runs.emplace_back("kPa", "G", 200.0f, 338.0f + 10.0f * gap, 10.0f);
    runs.back().width = 15.0f;
    SpanList spans(std::move(runs));
    const std::vector<RunDirection> up(2, RunDirection::Up);
    page_turn::stand_turned_runs(0, spans, up);
    EXPECT_FLOAT_EQ(spans.x(0), 190.0f);
    if (gap < 0.5f) {
      EXPECT_FLOAT_EQ(spans.x(1), 190.1f);
      EXPECT_FLOAT_EQ(spans.y(1), 300.0f);
    } else {
      EXPECT_FLOAT_EQ(spans.x(1), 190.0f);
      EXPECT_FLOAT_EQ(spans.y(1), 348.0f);
    }
  }
}

// Runs running up side by side, hung from one top (their far ends level) and so standing on uneven
// feet: a size or more apart across the frame (the heads of a table's columns), they stand on the
// lowest foot of them all, in one row; closer (the lines of one title), each keeps its own.
TEST(PageTurn, RunsHungFromATopStandInARowOnlyASizeApart) {
  for (const float gap : {0.5f, 1.5f}) {
    SCOPED_TRACE(gap);
    // 12 points across each, their tops at 600.
    std::vector<TextSpan> runs;
    runs.emplace_back("Oxygen", "F", 200.0f, 566.0f, 10.0f);
    runs.back().width = 34.0f;
    runs.emplace_back("Temperature", "F", 212.0f + 10.0f * gap, 543.0f, 10.0f);
    runs.back().width = 57.0f;
    SpanList spans(std::move(runs));
    const std::vector<RunDirection> up(2, RunDirection::Up);
    page_turn::stand_turned_runs(0, spans, up);
    EXPECT_FLOAT_EQ(spans.y(0), gap < 1.0f ? 566.0f : 543.0f);
    EXPECT_FLOAT_EQ(spans.y(1), 543.0f);
  }
}

// A turned run is a word of its own beside an upright one, however close, and beside another
// line of turned text; pieces of one turned line drawn one over another in a column join as any
// pieces do, and merge where they stand on one line.
TEST(PageTurn, ATurnedRunIsAWordOfItsOwn) {
  using tavlo::parser::layout::should_insert_space_between;
  TextSpan word("harbour", {}, 159, 500, 10);
  word.width = 35;
  TextSpan label("QA", {}, 146, 500, 10);
  label.width = 13;
  label.turned = true;
  EXPECT_TRUE(should_insert_space_between(label, word));
  EXPECT_TRUE(should_insert_space_between(word, label));
  label.text = "QA ";
  EXPECT_FALSE(should_insert_space_between(label, word));
  TextSpan next_line = label;
  next_line.text = "OK";
  next_line.x = 158;
  label.text = "QA";
  EXPECT_TRUE(should_insert_space_between(label, next_line));
  TextSpan piece = label;
  piece.text = "B";
  piece.x = 147;
  EXPECT_FALSE(should_insert_space_between(label, piece));
  // Merged: the pieces of one column on one line; not: a label and the upright word it touches,
  // nor two lines of a turned label.
  using tavlo::parser::layout::coalesce_runs;
  piece.x = 146;
  piece.y = 502;
  EXPECT_EQ(coalesce_runs({label, piece}).size(), 1u);
  EXPECT_EQ(coalesce_runs({label, word}).size(), 2u);
  EXPECT_EQ(coalesce_runs({label, next_line}).size(), 2u);
}

// Which runs decide: forty short labels up a chart's axis are not lines of text, so one upright
// title line keeps the page upright though they hold most of its characters; a long turned line
// beside it makes a page of two parts, each run belonging to one; a page whose only long lines run
// up turns whole.
TEST(PageTurn, OnlyLinesOfTextDecideHowAPageReads) {
  const Bounds box{0, 0, 612, 792};
  std::vector<TextSpan> runs{TextSpan("Figure 4. Daily landings at Northport", {}, 72, 740, 12)};
  std::vector<RunDirection> directions{RunDirection::Right};
  page_turn::DirectionCounts counts{32, 0, 0, 0, 0};
  for (int d = 0; d < 40; ++d) {
    runs.emplace_back("2024-01-01", tavlo::parser::layout::FontName{}, 80.0f + 11.0f * d, 230.0f,
                      7.0f);
    directions.push_back(RunDirection::Up);
    counts[1] += 10;
  }
  {
    std::vector<TextSpan> copy = runs;
    const page_turn::PagePlan plan =
        page_turn::plan_page(SpanList(std::move(copy)), directions, {}, box, 0, counts);
    EXPECT_EQ(plan.turn, 0);
    EXPECT_TRUE(plan.part_turns.empty());
  }
  {
    std::vector<TextSpan> copy = runs;
    copy.emplace_back("Copyright 2024 North Shore Seal Trust", tavlo::parser::layout::FontName{},
                      30.0f, 60.0f, 7.0f);
    std::vector<RunDirection> with = directions;
    with.push_back(RunDirection::Up);
    page_turn::DirectionCounts more = counts;
    more[1] += 33;
    const page_turn::PagePlan plan =
        page_turn::plan_page(SpanList(std::move(copy)), with, {}, box, 0, more);
    EXPECT_EQ(plan.part_turns, (std::vector<uint16_t>{0, 90}));
    ASSERT_EQ(plan.part_of.size(), with.size());
    EXPECT_EQ(plan.part_of.front(), 0);
    EXPECT_EQ(plan.part_of.back(), 1);
  }
  {
    std::vector<TextSpan> copy(runs.begin() + 1, runs.end());
    copy.emplace_back("Copyright 2024 North Shore Seal Trust", tavlo::parser::layout::FontName{},
                      30.0f, 60.0f, 7.0f);
    std::vector<RunDirection> up(copy.size(), RunDirection::Up);
    const page_turn::PagePlan plan =
        page_turn::plan_page(SpanList(std::move(copy)), up, {}, box, 0, {0, 433, 0, 0, 0});
    EXPECT_EQ(plan.turn, 90);
    EXPECT_TRUE(plan.part_turns.empty());
  }
}

// A run of a test page: its text, origin, size and direction; its width half an em a character.
struct PlacedRun {
  std::string text;
  float x;
  float y;
  float size;
  RunDirection direction;
};

page_turn::PagePlan plan_of(const std::vector<PlacedRun>& runs, uint16_t shown = 0) {
  std::vector<TextSpan> spans;
  std::vector<RunDirection> directions;
  page_turn::DirectionCounts counts{};
  for (const PlacedRun& run : runs) {
    spans.emplace_back(run.text, tavlo::parser::layout::FontName{}, run.x, run.y, run.size);
    spans.back().width = 0.5f * run.size * static_cast<float>(run.text.size());
    directions.push_back(run.direction);
    counts[static_cast<size_t>(run.direction)] += run.text.size();
  }
  return page_turn::plan_page(SpanList(std::move(spans)), directions, {}, Bounds{0, 0, 612, 792},
                              shown, counts);
}

// Which groups of runs a page reads as parts, and which stay labels of what they stand in.
TEST(PageTurn, WhichGroupsOfRunsArePartsOfAPage) {
  const auto up = RunDirection::Up;
  const auto right = RunDirection::Right;
  // Upright prose from the top, and a table of upright rows under it.
  std::vector<PlacedRun> body;
  for (int i = 0; i < 4; ++i)
    body.push_back({"Harbour seals were counted along the shore", 72, 700.0f - 14 * i, 10, right});
  for (int r = 0; r < 5; ++r) {
    for (int k = 0; k < 4; ++k)
      body.push_back({"1234", 100.0f + 80 * k, 400.0f - 20 * r, 10, right});
  }
  const PlacedRun number{"12", 300, 36, 10, right};
  const auto with = [](std::vector<PlacedRun> runs, const std::vector<PlacedRun>& more) {
    runs.insert(runs.end(), more.begin(), more.end());
    return runs;
  };
  // Turned heads of the table's columns, each a line of its own.
  std::vector<PlacedRun> heads;
  for (int k = 0; k < 4; ++k)
    heads.push_back({"Mean depth in metres", 110.0f + 80 * k, 430, 8, up});
  std::vector<PlacedRun> low_heads;
  for (int k = 0; k < 4; ++k)
    low_heads.push_back({"Mean depth in metres", 110.0f + 80 * k, 80, 8, up});
  // A sideways paragraph holding most of the characters, and two upright lines within it.
  std::vector<PlacedRun> sideways;
  for (int i = 0; i < 12; ++i)
    sideways.push_back({"The survey boat worked the narrow reaches below the falls",
                        400.0f - 13 * i, 100, 10, up});
  struct Case {
    const char* what;
    std::vector<PlacedRun> runs;
    uint16_t shown;
    std::vector<uint16_t> parts;  // the parts' turns; none for a page read in one frame
    uint16_t turn;                // of a page read in one frame
  };
  const Case cases[] = {
      {"a turned phrase of runs within a word gap",
       with(body, {{"Copyright 2024", 30, 350, 10, up}, {"North Shore", 30, 435, 10, up}}),
       0,
       {0, 90},
       0},
      {"a gap breaks the phrase",
       with(body, {{"Copyright 2024", 30, 350, 10, up}, {"North Shore", 30, 445, 10, up}}),
       0,
       {},
       0},
      {"two rows of cells, however far apart",
       with(body, {{"Alder", 200, 100, 10, up},
                   {"14", 200, 200, 10, up},
                   {"Birch", 260, 100, 10, up},
                   {"17", 260, 200, 10, up}}),
       0,
       {0, 90},
       0},
      {"lines of one short run are no rows",
       with(body, {{"Alder", 200, 320, 10, up}, {"Birch", 260, 320, 10, up}}),
       0,
       {},
       0},
      {"turned heads within the body", with(with(body, heads), {number}), 0, {}, 0},
      {"turned heads under the body, over its page number",
       with(with(body, low_heads), {number}),
       0,
       {0, 90},
       0},
      {"a lone turned line within the body",
       with(body, {{"Nitrate in milligrams per litre", 90, 320, 10, up}}),
       0,
       {0, 90},
       0},
      {"upright lines within the largest group",
       with(sideways, {{"Alder Birch Cedar Elm", 280, 250, 10, right},
                       {"Fir Hazel Holly Larch", 280, 236, 10, right}}),
       0,
       {},
       90},
      {"a short run over vertical writing",
       {{"序", 330, 535, 16, right},
        {"わたくしといふ現象は", 360, 500, 14, RunDirection::Down},
        {"假定された有機交流電燈の", 330, 500, 14, RunDirection::Down},
        {"ひとつの青い照明です", 300, 500, 14, RunDirection::Down}},
       0,
       {0, 270},
       0},
      {"the same run beside it as the page is shown",
       {{"序", 330, 535, 16, right},
        {"わたくしといふ現象は", 360, 500, 14, RunDirection::Down},
        {"假定された有機交流電燈の", 330, 500, 14, RunDirection::Down},
        {"ひとつの青い照明です", 300, 500, 14, RunDirection::Down}},
       90,
       {},
       270},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const page_turn::PagePlan plan = plan_of(c.runs, c.shown);
    EXPECT_EQ(plan.part_turns, c.parts);

    if (c.parts.empty()) {
      EXPECT_EQ(plan.turn, c.turn);
    } else if (plan.part_turns == c.parts) {
      // The upright runs read in the upright part.
      ASSERT_EQ(plan.part_of.size(), c.runs.size());
      for (size_t i = 0; i < c.runs.size(); ++i) {
        const uint16_t turn = plan.part_turns[plan.part_of[i]];
        if (c.runs[i].direction == RunDirection::Right) {
          EXPECT_EQ(turn, 0) << c.runs[i].text;
        }
      }
    }
  }
}

// Upright text around a table: four lines of prose at the top, a table of 5 rows and 4 columns
// `pitch` apart from `top` down, its cells "1234" 80 apart from x 100, and the page number under
// all of it.
std::vector<PlacedRun> prose_and_table(float top, float pitch) {
  std::vector<PlacedRun> runs;
  for (int i = 0; i < 4; ++i) {
    runs.push_back({"Harbour seals were counted along the shore", 72, 700.0f - 14 * i, 10,
                    RunDirection::Right});
  }
  for (int r = 0; r < 5; ++r) {
    for (int k = 0; k < 4; ++k)
      runs.push_back({"1234", 100.0f + 80 * k, top - pitch * r, 10, RunDirection::Right});
  }
  runs.push_back({"12", 300, 36, 10, RunDirection::Right});
  return runs;
}

std::vector<PlacedRun> with_runs(std::vector<PlacedRun> runs, const std::vector<PlacedRun>& more) {
  runs.insert(runs.end(), more.begin(), more.end());
  return runs;
}

// A table's row heads set up the page in three stacked lines at a tight leading (0.8 of a size)
// are words of cells, not three rows of a table: they stay labels of the upright table they stand
// in, and the page reads in one frame. Taken as rows, they would read as a table of their own,
// apart from the rows they head.
TEST(PagePlan, StackedTurnedHeadsCloserThanALineAreNoRows) {
  std::vector<PlacedRun> heads;
  const char* words[3] = {"Ash", "Fen", "Ley"};
  for (int line = 0; line < 3; ++line) {
    for (int r = 0; r < 5; ++r)
      heads.push_back({words[line], 80.0f + 8 * line, 480.0f - 40 * r, 10, RunDirection::Up});
  }
  const page_turn::PagePlan plan = plan_of(with_runs(prose_and_table(480, 40), heads));
  EXPECT_TRUE(plan.part_turns.empty());
  EXPECT_EQ(plan.turn, 0);
}

// Turned heads of a table's columns, two words each, standing over the columns above the table's
// top row (outside the body of the upright text), in one column at a steady pitch as a list's
// lines do: they stand at the table's top, and the page reads in one frame, the heads as labels
// over the columns they head.
TEST(PagePlan, TurnedColumnHeadsOverATableLabelIt) {
  std::vector<PlacedRun> runs;
  for (int r = 0; r < 5; ++r) {
    for (int k = 0; k < 4; ++k)
      runs.push_back({"1234", 100.0f + 80 * k, 600.0f - 20 * r, 10, RunDirection::Right});
  }
  for (int k = 0; k < 4; ++k)
    runs.push_back({"Mean depth", 112.0f + 80 * k, 610, 8, RunDirection::Up});
  for (int i = 0; i < 4; ++i) {
    runs.push_back({"Harbour seals were counted along the shore", 72, 480.0f - 14 * i, 10,
                    RunDirection::Right});
  }
  runs.push_back({"12", 300, 36, 10, RunDirection::Right});
  const page_turn::PagePlan plan = plan_of(runs);
  EXPECT_TRUE(plan.part_turns.empty());
  EXPECT_EQ(plan.turn, 0);
}

// Long turned lines over the columns of a page's top table, their foot a line over its first row,
// are its column heads: the page reads in one frame. Further up than kCloseRows sizes, beside an
// upright line that reaches past the table, or over a paragraph, they are text of their own, and
// so are two close rows of cells there, a small table of their own.
TEST(PagePlan, TurnedLinesHeadATableOnlyAtItsTop) {
  const auto table_at = [](float top) {
    std::vector<PlacedRun> runs;
    for (int r = 0; r < 5; ++r) {
      for (int k = 0; k < 4; ++k)
        runs.push_back({"1234", 100.0f + 80 * k, top - 20 * r, 10, RunDirection::Right});
    }
    return runs;
  };
  const auto prose_at = [](float top) {
    std::vector<PlacedRun> runs;
    for (int i = 0; i < 4; ++i) {
      runs.push_back({"Harbour seals were counted along the shore", 72, top - 14 * i, 10,
                      RunDirection::Right});
    }
    return runs;
  };
  const auto heads_at = [](float foot) {
    std::vector<PlacedRun> runs;
    for (int k = 0; k < 4; ++k)
      runs.push_back({"Mean depth at low water", 112.0f + 80 * k, foot, 8, RunDirection::Up});
    return runs;
  };
  // Two close turned rows of three cells each over the table's columns: a small sideways table.
  std::vector<PlacedRun> rows;
  for (int r = 0; r < 2; ++r) {
    for (int k = 0; k < 3; ++k)
      rows.push_back({"Mean", 112.0f + 12 * r, 610.0f + 40 * k, 8, RunDirection::Up});
  }
  const PlacedRun number{"12", 300, 36, 10, RunDirection::Right};
  const PlacedRun beside{"Harbour seals were counted", 400, 650, 10, RunDirection::Right};
  struct Case {
    const char* what;
    std::vector<PlacedRun> page;
    bool heads;
  };
  const Case cases[] = {
      {"at the top", with_runs(with_runs(table_at(600), prose_at(480)), heads_at(610)), true},
      {"too far up", with_runs(with_runs(table_at(600), prose_at(480)), heads_at(650)), false},
      {"beside a line past the table",
       with_runs(with_runs(table_at(600), prose_at(480)), with_runs(heads_at(610), {beside})),
       false},
      {"over a paragraph", with_runs(with_runs(prose_at(600), table_at(480)), heads_at(610)),
       false},
      {"rows of cells", with_runs(with_runs(table_at(600), prose_at(480)), rows), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const page_turn::PagePlan plan = plan_of(with_runs(c.page, {number}));
    if (c.heads) {
      EXPECT_TRUE(plan.part_turns.empty());
      EXPECT_EQ(plan.turn, 0);
    } else {
      EXPECT_EQ(plan.part_turns, (std::vector<uint16_t>{0, 90}));
    }
  }
}

// Ten upright lines of prose from the top and a page number under them.
std::vector<PlacedRun> ten_lines_and_a_number() {
  std::vector<PlacedRun> page;
  for (int i = 0; i < 10; ++i) {
    page.push_back({"Harbour seals were counted along the shore", 72, 700.0f - 14 * i, 10,
                    RunDirection::Right});
  }
  page.push_back({"12", 300, 36, 10, RunDirection::Right});
  return page;
}

// A sideways table of four close rows beside a column of prose, under a title reaching over both:
// it lies within the body of the upright text, level with its lines, but a table of three rows or
// more reads as a part of its own wherever it stands.
TEST(PagePlan, ATableOfThreeRowsAmongTheTextIsAPart) {
  std::vector<PlacedRun> page{
      {"Harbour seals were counted along the shore and the counts were taken at low water", 72, 714,
       10, RunDirection::Right}};
  for (int i = 0; i < 30; ++i) {
    page.push_back({"Harbour seals were counted along the shore", 72, 700.0f - 14 * i, 10,
                    RunDirection::Right});
  }
  for (int r = 0; r < 4; ++r) {
    for (int k = 0; k < 3; ++k)
      page.push_back({"1234", 400.0f + 12 * r, 400.0f + 60 * k, 10, RunDirection::Up});
  }
  const page_turn::PagePlan plan = plan_of(page);
  EXPECT_EQ(plan.part_turns, (std::vector<uint16_t>{0, 90}));
}

// A text of two lines far apart (a slide's title and its foot line) has no margin line: both are
// its body, and two turned lines standing between them label it. Were either taken for a margin
// line, the turned lines would stand outside the body and read as a part of their own.
TEST(PagePlan, TwoLinesFarApartAreBothTheBody) {
  const std::vector<PlacedRun> page{
      {"Harbour seals were counted along the shore", 72, 700, 10, RunDirection::Right},
      {"Harbour seals were counted along the shore", 72, 200, 10, RunDirection::Right},
      {"Mean depth at low water", 200, 300, 8, RunDirection::Up},
      {"Seals counted in spring", 212, 300, 8, RunDirection::Up}};
  const page_turn::PagePlan plan = plan_of(page);
  EXPECT_TRUE(plan.part_turns.empty());
  EXPECT_EQ(plan.turn, 0);
}

// Turned labels of two words each, hung from a chart's axis (their ends level, their starts apart)
// a bar's width apart under the upright text: lines of words too far apart for a paragraph, and
// not in one column, so no list either. The page reads in one frame.
TEST(PagePlan, TurnedWordsABarApartAreNoParagraph) {
  std::vector<PlacedRun> page = ten_lines_and_a_number();
  const char* const labels[] = {"North shore", "Inlet pool", "South bay", "Outer reef"};
  for (int k = 0; k < 4; ++k) {
    const std::string label = labels[k];
    page.push_back({label, 200.0f + 32 * k, 300.0f - 5.0f * static_cast<float>(label.size()), 10,
                    RunDirection::Up});
  }
  const page_turn::PagePlan plan = plan_of(page);
  EXPECT_TRUE(plan.part_turns.empty());
  EXPECT_EQ(plan.turn, 0);
}

// Short turned lines of two words each, a line apart, standing on their own below the upright
// text: two are no list and stay labels of the page's one frame; three are a list and read as a
// part of their own.
TEST(PagePlan, AListTakesThreeLines) {
  const std::vector<PlacedRun> page = ten_lines_and_a_number();
  const std::vector<PlacedRun> items{{"Site notes", 200, 300, 10, RunDirection::Up},
                                     {"Tide tables", 212, 300, 10, RunDirection::Up},
                                     {"Boat crews", 224, 300, 10, RunDirection::Up}};
  {
    SCOPED_TRACE("two lines");
    const page_turn::PagePlan plan = plan_of(with_runs(page, {items[0], items[1]}));
    EXPECT_TRUE(plan.part_turns.empty());
    EXPECT_EQ(plan.turn, 0);
  }
  {
    SCOPED_TRACE("three lines");
    const page_turn::PagePlan plan = plan_of(with_runs(page, items));
    EXPECT_EQ(plan.part_turns, (std::vector<uint16_t>{0, 90}));
  }
}

// Four turned lines of two words each, further apart than the lines of a paragraph, standing on
// their own below the upright text: a list, read as a part of its own, where they stand in one
// column at a steady pitch however far apart, or where each opens with a list marker, at an
// unsteady pitch or set in by turns; at an unsteady pitch without markers they are no list, and
// stay labels of the page's one frame.
TEST(PagePlan, TurnedLinesFarApartAreAListInOneColumnOrMarked) {
  struct Case {
    const char* what;
    std::vector<float> across;  // where each line stands, its baseline
    std::vector<float> starts;  // where each line starts along it
    std::vector<std::string> items;
    bool list;
  };
  const std::vector<std::string> plain = {"Site notes", "Tide tables", "Boat crews", "Fish counts"};
  const std::vector<std::string> numbered = {"1. Site notes", "2. Tide tables", "3. Boat crews",
                                             "4. Fish counts"};
  const std::vector<std::string> nested = {"1. Site notes", "- Tide tables", "- Boat crews",
                                           "2. Fish counts"};
  const std::vector<float> level = {300, 300, 300, 300};
  const std::vector<float> unsteady = {200, 230, 270, 300};
  const Case cases[] = {
      {"one column, 2.2 sizes apart", {200, 222, 244, 266}, level, plain, true},
      {"one column, 3 sizes apart", {200, 230, 260, 290}, level, plain, true},
      {"one column, 6 sizes apart", {200, 260, 320, 380}, level, plain, true},
      {"an unsteady pitch", unsteady, level, plain, false},
      {"numbered, an unsteady pitch", unsteady, level, numbered, true},
      {"numbered and dashed, set in by turns",
       {200, 224, 248, 272},
       {300, 315, 315, 300},
       nested,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<PlacedRun> page = ten_lines_and_a_number();
    for (size_t i = 0; i < c.items.size(); ++i)
      page.push_back({c.items[i], c.across[i], c.starts[i], 10, RunDirection::Up});
    const page_turn::PagePlan plan = plan_of(page);
    if (c.list) {
      EXPECT_EQ(plan.part_turns, (std::vector<uint16_t>{0, 90}));
    } else {
      EXPECT_TRUE(plan.part_turns.empty());
      EXPECT_EQ(plan.turn, 0);
    }
  }
}

// An upright title over vertical writing reads in a part of its own only where the page is shown
// so that it reads upright (no /Rotate): shown upside down (/Rotate 180) it stands under the
// columns, upside down, and shown as the columns read (/Rotate 270) it stands beside them; either
// way it is a label of the columns' frame.
TEST(PagePlan, AnUprightTitleReadsApartOnlyAsThePageIsShownUpright) {
  const std::vector<PlacedRun> page{{"序", 330, 535, 16, RunDirection::Right},
                                    {"わたくしといふ現象は", 360, 500, 14, RunDirection::Down},
                                    {"假定された有機交流電燈の", 330, 500, 14, RunDirection::Down},
                                    {"ひとつの青い照明です", 300, 500, 14, RunDirection::Down}};
  struct Case {
    uint16_t shown;
    std::vector<uint16_t> parts;
  };
  const Case cases[] = {{0, {0, 270}}, {90, {}}, {180, {}}, {270, {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE("shown " + std::to_string(c.shown));
    const page_turn::PagePlan plan = plan_of(page, c.shown);
    EXPECT_EQ(plan.part_turns, c.parts);
    if (c.parts.empty()) {
      EXPECT_EQ(plan.turn, 270);
    }
  }
}

// A /Rotate below zero is shown the way the same turn counted forwards is: -90 as 270, -270 as 90;
// any multiple of 360 away from those too, and a /Rotate that is no multiple of 90 as none.
TEST(PagePlan, ANegativeRotateTurnsAsItsForwardTwin) {
  const std::pair<int32_t, uint16_t> cases[] = {{0, 0},     {90, 90},  {-90, 270},  {-180, 180},
                                                {-270, 90}, {-360, 0}, {-450, 270}, {450, 90},
                                                {-630, 90}, {45, 0},   {-45, 0},    {INT32_MIN, 0}};
  for (const auto& [rotation, shown] : cases) {
    EXPECT_EQ(page_turn::shown_turn(rotation), shown) << rotation;
  }
}

// Where two directions' lines hold as many characters, the main text is that of the smaller turn:
// upright prose against as much sideways prose is the main text, and two turned lines lying within
// the prose label it, leaving the page two parts. Were the sideways prose the main text, the
// turned lines would lie outside its body and read as a third part.
TEST(PagePlan, ATieForTheMainTextGoesToTheSmallerTurn) {
  const std::string line = "Harbour seals were counted along the shore";
  std::vector<PlacedRun> runs;
  for (int i = 0; i < 10; ++i) {
    runs.push_back({line, 72, 700.0f - 14 * i, 10, RunDirection::Right});
    runs.push_back({line, 450.0f + 13 * i, 100, 10, RunDirection::Up});
  }
  runs.push_back({"Mean depth in metres", 100, 690, 8, RunDirection::Down});
  runs.push_back({"Mean depth in metres", 112, 690, 8, RunDirection::Down});
  const page_turn::PagePlan plan = plan_of(runs);
  EXPECT_EQ(plan.part_turns, (std::vector<uint16_t>{0, 90}));
  ASSERT_EQ(plan.part_of.size(), runs.size());
  EXPECT_EQ(plan.part_turns[plan.part_of.back()], 0);
}

// A column of vertical writing is laid from its top, along its middle, as its column reads: so a
// Latin word set down the column and the column's glyphs a little below it are one phrase (of 18
// characters, the ideographs counting two), a line of text that reads as a part of its own beside
// the upright prose. Laid from its first glyph's corner (half a glyph to the side, most of one
// down) the column would start past a word gap from the Latin word, and neither piece would be a
// phrase.
TEST(PagePlan, AColumnOfVerticalWritingLiesAlongItsMiddleFromItsTop) {
  std::vector<TextSpan> spans;
  std::vector<RunDirection> directions;
  page_turn::DirectionCounts counts{};
  for (int i = 0; i < 10; ++i) {
    spans.emplace_back("Harbour seals were counted along the shore",
                       tavlo::parser::layout::FontName{}, 72.0f, 700.0f - 14 * i, 10.0f);
    spans.back().width = 210;
    directions.push_back(RunDirection::Right);
    counts[0] += 42;
  }
  // The column's middle runs down x 500; the Latin word's glyphs, centred on it, stand on a
  // baseline 3.5 to its left, from the column's head at y 700 down 63.
  spans.emplace_back("Tokyo Bay", tavlo::parser::layout::FontName{}, 496.5f, 700.0f, 14.0f);
  spans.back().width = 63;
  directions.push_back(RunDirection::Down);
  // 20 below the word's end: the column's top at (500, 617), its first glyph's corner 7 to the
  // left and 12.32 down; a span of vertical writing is one glyph wide.
  spans.emplace_back("東京湾の潮", tavlo::parser::layout::FontName{}, 493.0f, 604.68f, 14.0f);
  spans.back().width = 14;
  directions.push_back(RunDirection::Down);
  counts[3] += 9 + 15;
  const page_turn::AlongRun column{11, 500, 617, 70, true, RunDirection::Down};
  const page_turn::PagePlan plan =
      page_turn::plan_page(SpanList(std::move(spans)), directions, std::span(&column, 1),
                           Bounds{0, 0, 612, 792}, 0, counts);
  EXPECT_EQ(plan.part_turns, (std::vector<uint16_t>{0, 270}));
  ASSERT_EQ(plan.part_of.size(), 12u);
  EXPECT_EQ(plan.part_turns[plan.part_of[10]], 270);
  EXPECT_EQ(plan.part_turns[plan.part_of[11]], 270);
}

// A running head over the upright text, and its page number under it, are margin lines, not its
// body: turned lines standing between either and the text lie outside the body and read as a part
// of their own, as they would with no head or foot at all.
TEST(PagePlan, MarginLinesStayOutOfTheBodyOfTheText) {
  std::vector<PlacedRun> text;
  for (int i = 0; i < 10; ++i) {
    text.push_back({"Harbour seals were counted along the shore", 72, 600.0f - 14 * i, 10,
                    RunDirection::Right});
  }
  const PlacedRun head{"Annual report of the survey 2024", 72, 760, 10, RunDirection::Right};
  const PlacedRun foot{"12", 300, 36, 10, RunDirection::Right};
  const auto turned = [](float y) {
    return std::vector<PlacedRun>{{"Mean depth in metres", 100, y, 8, RunDirection::Up},
                                  {"Mean depth in metres", 112, y, 8, RunDirection::Up}};
  };
  struct Case {
    const char* what;
    std::vector<PlacedRun> runs;
  };
  const Case cases[] = {
      {"between the head and the text", with_runs(with_runs(text, {head, foot}), turned(620))},
      {"between the text and the foot", with_runs(with_runs(text, {head, foot}), turned(60))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(plan_of(c.runs).part_turns, (std::vector<uint16_t>{0, 90}));
  }
}

// A run that lies as near to two parts (here a stamp set upside down, as far under the upright
// prose as over the sideways paragraph) is text of the larger part, whichever comes first.
TEST(PagePlan, ARunAsNearToTwoPartsJoinsTheLarger) {
  std::vector<PlacedRun> runs;
  for (int i = 0; i < 10; ++i) {
    runs.push_back({"Harbour seals were counted along the shore", 72, 700.0f - 14 * i, 10,
                    RunDirection::Right});
  }
  for (int i = 0; i < 12; ++i) {
    runs.push_back({"The survey boat worked the narrow reaches below the falls", 100.0f + 13 * i,
                    200, 10, RunDirection::Up});
  }
  // 44.5 under the prose's last baseline (574), as far over the paragraph's top (200 + 285).
  runs.push_back({"OK", 150, 529.5f, 10, RunDirection::Left});
  const page_turn::PagePlan plan = plan_of(runs);
  ASSERT_EQ(plan.part_turns, (std::vector<uint16_t>{0, 90}));
  EXPECT_EQ(plan.part_turns[plan.part_of.back()], 90);
}

// A run whose glyphs' tops face clockwise of its advance is mirrored (drawn from the back of the
// page): it turns no way that would make it read, in any of the four directions.
TEST(PagePlan, AMirroredRunRunsNoWay) {
  EXPECT_EQ(page_turn::run_direction(1, 0, 0, 1), RunDirection::Right);
  EXPECT_EQ(page_turn::run_direction(1, 0, 0, -1), RunDirection::Other);
  EXPECT_EQ(page_turn::run_direction(0, 1, -1, 0), RunDirection::Up);
  EXPECT_EQ(page_turn::run_direction(0, 1, 1, 0), RunDirection::Other);
  EXPECT_EQ(page_turn::run_direction(-1, 0, 0, -1), RunDirection::Left);
  EXPECT_EQ(page_turn::run_direction(-1, 0, 0, 1), RunDirection::Other);
  EXPECT_EQ(page_turn::run_direction(0, -1, 1, 0), RunDirection::Down);
  EXPECT_EQ(page_turn::run_direction(0, -1, -1, 0), RunDirection::Other);
}

// A direction turns the page only with more than half of its characters: exactly half leaves the
// page as it is set.
TEST(PagePlan, HalfOfThePageIsNoMainDirection) {
  EXPECT_EQ(page_turn::main_direction({50, 50, 0, 0, 0}), 0);
  EXPECT_EQ(page_turn::main_direction({0, 0, 0, 40, 40}), 0);
  EXPECT_EQ(page_turn::main_direction({49, 51, 0, 0, 0}), 90);
}

// A part's box comes back to where it stands on the page as a viewer shows it, whatever the
// page's /Rotate and the part's own turn.
TEST(PageTurn, APartsBoxStandsWhereThePageShowsIt) {
  const Bounds box{100, 50, 712, 842};
  // One rectangle of the page as each turn leaves it.
  const Bounds at[4] = {
      {110, 60, 130, 70}, {110, 632, 120, 652}, {682, 822, 702, 832}, {872, 60, 882, 80}};
  struct Case {
    uint16_t turn;
    uint16_t shown;
  };
  const Case cases[] = {{0, 90}, {270, 90}, {180, 90}, {90, 270}, {180, 270}, {0, 270}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.turn) + " shown " + std::to_string(c.shown));
    const Bounds shown = page_turn::shown_bounds(c.turn, c.shown, box, at[c.turn / 90]);
    const Bounds& want = at[c.shown / 90];
    EXPECT_EQ(shown.x0, want.x0);
    EXPECT_EQ(shown.y0, want.y0);
    EXPECT_EQ(shown.x1, want.x1);
    EXPECT_EQ(shown.y1, want.y1);
  }
}

}  // namespace
