#include "tavlo/parser/layout/header_footer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "fmt/format.h"
#include "morvel_shared/floats.h"
#include "morvel_shared/utf8.h"
#include "support/fake_backend.h"
#include "support/pdf_builder.h"
#include "support/returned_text.h"
#include "support/span_builder.h"
#include "tavlo.h"
#include "tavlo/limits.h"
#include "tavlo/parser/layout/analyzer.h"

namespace {

using tavlo::parser::backend::PageBox;
using tavlo::parser::layout::estimate_text_width;
using tavlo::parser::layout::is_page_number_pattern;
using tavlo::parser::layout::LayoutAnalyzer;
using tavlo::parser::layout::SpanList;
using tavlo::parser::layout::TextSpan;
using tavlo_test::Span;

constexpr PageBox kLetter{0, 0, 612, 792};

// The filter over the spans held as a page holds them, compactly, given back as a list.
void filter_spans(std::vector<TextSpan>& spans, const PageBox& box) {
  SpanList list{std::move(spans)};
  tavlo::parser::layout::filter_header_footer_spans(list, box);
  spans = list.to_vector();
}

std::vector<std::string> texts(const std::vector<TextSpan>& spans) {
  std::vector<std::string> out;
  for (const auto& s : spans) out.push_back(s.text);
  return out;
}

TEST(PageNumberPattern, Cases) {
  struct Case {
    const char* text;
    bool expected;
  };
  const Case cases[] = {
      // Framed by one kind of dash, digits or nothing between.
      {"- 12 -", true},
      {"\xE2\x80\x93"
       "7\xE2\x80\x93",
       true},  // en dashes
      {"\xE2\x80\x94 3 \xE2\x80\x94", true},
      {"--", true},
      {"\xE2\x80\x94\xE2\x80\x94", true},
      {"  - 4 -  ", true},  // trimmed first
      {"- 3", false},       // one side only
      {"3 -", false},
      {"-", false},
      {"- a -", false},
      {"\xE2\x80\x93 7 -", false},  // mixed dashes
      // A roman numeral in its usual form, all lower or all upper case, between two dashes.
      {"- iv -", true},
      {"\xE2\x80\x94 iii \xE2\x80\x94", true},
      {"\xE2\x80\x93XII\xE2\x80\x93", true},
      {"- I -", true},
      {"- iv", false},
      {"iii \xE2\x80\x94", false},
      {"- Mix -", false},
      {"- civil -", false},
      {"- mid -", false},
      {"- iiii -", false},
      {"- iV -", false},
      {"- i v -", false},
      {"\xE2\x80\x94 iv -", false},
      // The word and exactly one space, then digits.
      {"Page 7", true},
      {"page 7", true},
      {"Page   12", true},
      {"PAGE 3", false},
      {"Page\t7", false},
      {"Page 7a", false},
      {"Page 7 of 9", false},
      {"Pages 7", false},
      // Two numbers around a slash, or "of".
      {"3/12", true},
      {"3 / 12", true},
      {"4 of 9", true},
      {"4\tof\t9", true},
      {"4 Of 9", false},
      {"4 of", false},
      {"3 12", false},  // no slash
      {"12/05/2024", false},
      {"a/b", false},
      // Not page numbers.
      {"12", false},
      {"p. 7", false},
      {"iv", false},
      {"", false},
      {"Chapter 3", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_page_number_pattern(c.text), c.expected) << c.text;
}

TEST(HeaderFooterBands, RemovesPageNumbersAndBlanksInTheBandsOnly) {
  // Bands of the letter page: y >= 752.4 and y <= 39.6. Body text in the middle keeps the side
  // margins out of play (the numbers sit at x 300, inside the body's extent).
  struct Case {
    const char* text;
    float y;
    bool kept;
  };
  const Case cases[] = {
      {"12", 30, false},
      {"12", 39.6f, false},  // on the band's edge
      {"12", 40, true},
      {"12", 400, true},
      {"12", 760, false},
      {"12345", 30, false},  // any digit run in a band
      {"Annual report", 770, true},
      {"   ", 770, false},
      {"   ", 400, true},
      {"- 3 -", 20, false},
      {"Page 7", 20, false},
      {"page 7", 780, false},
      {"4 of 9", 20, false},
      {"4/9", 20, false},
      {"Page 7 of 9", 20, true},
      {"p. 7", 20, true},
      {"iv", 20, true},
      {"\xE2\x80\x94 iii \xE2\x80\x94", 780, false},
      {"- XIV -", 20, false},
      {"- iv -", 400, true},
      {"I", 780, true},
      {"\xE2\x80\x94 Mix \xE2\x80\x94", 780, true},
      {"Section v of the act", 20, true},
      {"12/05/2024", 20, true},
  };
  for (const auto& c : cases) {
    std::vector<TextSpan> spans = {
        Span("Body text of the page").at(72, 600).size(10).width(468),
        Span(c.text).at(300, c.y).size(10),
        Span("More body text").at(72, 580).size(10).width(468),
    };
    filter_spans(spans, kLetter);
    const std::vector<std::string> expected =
        c.kept ? std::vector<std::string>{"Body text of the page", c.text, "More body text"}
               : std::vector<std::string>{"Body text of the page", "More body text"};
    EXPECT_EQ(texts(spans), expected) << c.text << " at " << c.y;
  }
}

// Each character its own span, as a page drawn glyph by glyph gives them: Courier's advance is
// 0.6 of the size, spaces included.
std::vector<TextSpan> glyphs(std::string_view text, float x, float y, float size) {
  std::vector<TextSpan> out;
  for (size_t i = 0; i < text.size(); ++i) {
    out.push_back(Span(std::string(1, text[i]))
                      .at(x + 0.6f * size * static_cast<float>(i), y)
                      .size(size)
                      .width(0.6f * size));
  }
  return out;
}

std::vector<TextSpan> join(std::vector<std::vector<TextSpan>> parts) {
  std::vector<TextSpan> out;
  for (auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// The non-blank texts left, read line by line from the top and along each line, one string a
// line, the spans of a line parted by "~": what a reader would see. Baselines within 4 points
// are one line.
std::vector<std::string> band_lines(std::vector<TextSpan> spans) {
  std::erase_if(spans, [](const TextSpan& s) { return morvel_shared::utf8::trim(s.text).empty(); });
  std::stable_sort(spans.begin(), spans.end(),
                   [](const TextSpan& a, const TextSpan& b) { return a.y > b.y; });
  std::vector<std::string> lines;
  for (size_t begin = 0; begin < spans.size();) {
    size_t end = begin + 1;
    while (end < spans.size() && spans[begin].y - spans[end].y <= 4) ++end;
    std::vector<TextSpan> line(spans.begin() + static_cast<std::ptrdiff_t>(begin),
                               spans.begin() + static_cast<std::ptrdiff_t>(end));
    std::stable_sort(line.begin(), line.end(),
                     [](const TextSpan& a, const TextSpan& b) { return a.x < b.x; });
    std::string text;
    for (const TextSpan& s : line) text += (text.empty() ? "" : "~") + s.text;
    lines.push_back(text);
    begin = end;
  }
  return lines;
}

// The band_lines the filter keeps of `band` on a letter page of two body lines, those left out.
std::vector<std::string> band_lines_kept(const std::vector<TextSpan>& band) {
  std::vector<TextSpan> spans = {
      Span("Body text of the page").at(72, 600).size(10).width(468),
      Span("More body text").at(72, 580).size(10).width(468),
  };
  spans.insert(spans.end(), band.begin(), band.end());
  filter_spans(spans, kLetter);
  std::vector<std::string> seen = band_lines(spans);
  std::erase_if(seen, [](const std::string& line) {
    return line == "Body text of the page" || line == "More body text";
  });
  return seen;
}

TEST(HeaderFooterBands, ANumberGoesOnlyWhereItStandsAloneOnItsLine) {
  // The letter page's bands are y >= 752.4 and y <= 39.6; the body between keeps the side margins
  // out of play.
  struct Case {
    const char* name;
    std::vector<TextSpan> band;
    std::vector<std::string> kept;  // band_lines of what stays, body lines left out
  };
  const std::vector<Case> cases = {
      {"a page number alone", {Span("12").at(300, 30).size(10)}, {}},
      {"a page number drawn digit by digit", glyphs("12", 300, 30, 10), {}},
      {"a running title and its page number",
       {Span("Chapter 3 Results").at(72, 770).size(10).width(85),
        Span("17").at(528, 770).size(10).width(11)},
       {"Chapter 3 Results"}},
      {"a page number before the running title, its words apart",
       {Span("18").at(72, 770).size(10).width(11), Span("Chapter").at(250, 770).size(10).width(35),
        Span("3").at(288, 770).size(10).width(6), Span("Results").at(297, 770).size(10).width(36)},
       {"Chapter~3~Results"}},
      {"a page number between a title and a date",
       {Span("Annual report").at(72, 30).size(9).width(60), Span("- 4 -").at(290, 30).size(9),
        Span("March 2024").at(480, 30).size(9).width(50)},
       {"Annual report~March 2024"}},
      {"the word and the number drawn apart",
       {Span("Page").at(280, 30).size(10).width(22), Span("7").at(305, 30).size(10).width(6)},
       {"Page"}},
      {"a table's head row",
       {Span("Region").at(72, 770).size(10).width(32), Span("2021").at(250, 770).size(10).width(22),
        Span("2022").at(350, 770).size(10).width(22), Span("2023").at(450, 770).size(10).width(22)},
       {"Region~2021~2022~2023"}},
      {"a table's first row",
       {Span("Area 1").at(72, 754.5f).size(10).width(29),
        Span("101").at(250, 754.5f).size(10).width(17),
        Span("203").at(350, 754.5f).size(10).width(17),
        Span("307").at(450, 754.5f).size(10).width(17)},
       {"Area 1~101~203~307"}},
      {"a row of cells with one count among them",
       {Span("06/22/2015").at(40, 30).size(8).width(40),
        Span("Boeing Company").at(180, 30).size(8).width(60),
        Span("Huntington Beach").at(330, 30).size(8).width(64),
        Span("65").at(450, 30).size(8).width(9), Span("Layoff").at(500, 30).size(8).width(24)},
       {"06/22/2015~Boeing Company~Huntington Beach~65~Layoff"}},
      {"a body line drawn glyph by glyph, its number in the middle",
       glyphs("Reservoir levels rose by 4.2 percent", 72, 760, 10),
       {"R~e~s~e~r~v~o~i~r~l~e~v~e~l~s~r~o~s~e~b~y~4~.~2~p~e~r~c~e~n~t"}},
      {"a running title with its page number a size away",
       {Span("Monthly Labor Review \xE2\x80\xA2 January 2012 ").at(418, 27).size(8).width(131),
        Span("65").at(555, 27).size(8).width(8)},
       {"Monthly Labor Review \xE2\x80\xA2 January 2012 "}},
      {"a page number set against a bar",
       {Span("Health financing (Revised) ").at(300, 20).size(11).width(200),
        Span("Page ").at(509, 20).size(11).width(36), Span("|").at(545, 20).size(11).width(5),
        Span("23").at(550, 20).size(11).width(12)},
       {"Health financing (Revised) ~Page ~|"}},
      {"a page number between two ornaments",
       {Span("\xEF\xBC\xAB ").at(281.6f, 36.4f).size(10).width(10.7f),
        Span("51 ").at(300.4f, 36.1f).size(11).width(13.6f),
        Span("\xEF\xBC\xAB ").at(322.2f, 36.4f).size(10).width(10.7f)},
       {"\xEF\xBC\xAB ~\xEF\xBC\xAB "}},
      {"a number between two words, a word space either side",
       {Span("from").at(281.6f, 36.4f).size(10).width(20),
        Span("51").at(304.4f, 36.4f).size(10).width(11),
        Span("on").at(318.2f, 36.4f).size(10).width(10)},
       {"from~51~on"}},
      {"page and count, words apart",
       {Span("Appendix A").at(300, 38).size(10).width(50),
        Span("Page ").at(490, 38).size(10).width(23), Span("1 ").at(513, 38).size(10).width(8),
        Span("of ").at(521, 38).size(10).width(11), Span("51").at(532, 38).size(10).width(10)},
       {"Appendix A~Page ~1 ~of ~51"}},
      {"small lines close together, glyph by glyph, a page number under them",
       join({glyphs("logged 118 hours", 72, 36, 7.3f),
             glyphs("of running", 72, 28.4f, 7.3f),
             {Span("5").at(300, 12).size(7.3f).width(4)}}),
       {"l~o~g~g~e~d~1~1~8~h~o~u~r~s", "o~f~r~u~n~n~i~n~g"}},
      {"a superscript on the line of its word",
       {Span("Levels rose").at(72, 760).size(10).width(52),
        Span("2").at(124, 763.5f).size(6).width(3.3f)},
       {"Levels rose~2"}},
  };
  for (const auto& c : cases) EXPECT_EQ(band_lines_kept(c.band), c.kept) << c.name;
}

// The guards of the band rule, each a case its fault changes: a line of two number runs keeps
// both (the rule takes a line's number only where it is the line's one number run); digits
// drawn a tenth of a size apart are one number; and the column questions a page may ask are
// bounded, the numbers past the bound going as lone numbers do.
TEST(HeaderFooterBands, GuardsOfTheBandRule) {
  struct Case {
    const char* name;
    std::vector<TextSpan> band;
    std::vector<std::string> kept;
  };
  const std::vector<Case> cases = {
      {"a label and two counts",
       {Span("Total").at(72, 30).size(10).width(25), Span("12").at(300, 30).size(10).width(11),
        Span("45").at(450, 30).size(10).width(11)},
       {"Total~12~45"}},
      {"two counts",
       {Span("12").at(250, 30).size(10).width(11), Span("45").at(450, 30).size(10).width(11)},
       {"12~45"}},
      {"a running title, its number's digits drawn a tenth of a size apart",
       {Span("Harbour report").at(72, 30).size(10).width(66),
        Span("1").at(500, 30).size(10).width(5.56f),
        Span("2").at(506.56f, 30).size(10).width(5.56f)},
       {"Harbour report"}},
  };
  for (const auto& c : cases) EXPECT_EQ(band_lines_kept(c.band), c.kept) << c.name;

  // A tall page whose foot band (y <= 500) holds a column of lone numbers at a steady step, each
  // a line of its own: the lowest kMaxBandColumnChecks are asked and stay in their column, the
  // rest go unasked.
  constexpr size_t kNumbers = tavlo::limits::kMaxBandColumnChecks + 6;
  std::vector<TextSpan> spans = {Span("Body text of the page").at(72, 5000).size(10).width(468),
                                 Span("More body text").at(72, 4980).size(10).width(468)};
  for (size_t k = 0; k < kNumbers; ++k) {
    spans.push_back(
        Span(std::to_string(100 + k)).at(300, 10 + 7 * static_cast<float>(k)).size(6).width(10));
  }
  filter_spans(spans, PageBox{0, 0, 612, 10000});
  std::vector<std::string> kept;
  for (const TextSpan& span : spans) {
    if (span.y < 1000) kept.push_back(span.text);
  }
  ASSERT_EQ(kept.size(), tavlo::limits::kMaxBandColumnChecks);
  EXPECT_EQ(kept.front(), "100");
  EXPECT_EQ(kept.back(), std::to_string(100 + tavlo::limits::kMaxBandColumnChecks - 1));
}

// What the filter shows the document: every number of a band line, or of the page's first or last
// line near its edge, with the line's words and whether the page took it; and the document's
// verdicts, which the filter follows on the page's second reading.
TEST(HeaderFooterBands, MarksAndVerdicts) {
  using Mark = tavlo::model::PageNumberMark;
  const std::vector<TextSpan> page = {
      Span("Body text of the page").at(72, 600).size(10).width(468),
      Span("More body text").at(72, 580).size(10).width(468),
      // A foot of a journal: two numbers, so the page keeps both.
      Span("26").at(72, 30).size(9).width(10),
      Span("The EFSA Journal").at(150, 30).size(9).width(70),
      Span("2009").at(240, 30).size(9).width(20), Span("26/312").at(500, 30).size(9).width(28),
      // A head an inch in, out of the band: the page keeps its number.
      Span("Chapter 8: Base modules").at(72, 720).size(9).width(100),
      Span("120").at(525, 720).size(9).width(15),
      // A title and its page number under the journal's foot: the page takes the number.
      Span("Harbour report").at(72, 15).size(9).width(60), Span("7").at(530, 15).size(9).width(5)};
  SpanList list{std::vector<TextSpan>(page)};
  std::vector<Mark> marks;
  tavlo::parser::layout::filter_header_footer_spans(list, kLetter, {&marks, nullptr});
  std::vector<std::string> seen;
  for (const Mark& m : marks) {
    std::string words;
    for (const std::string& w : m.words) words += w + ",";
    seen.push_back(fmt::format("{} {} {} [{}] {}", m.text, m.number, static_cast<int>(m.edge),
                               words, m.removed ? "gone" : "kept"));
  }
  EXPECT_EQ(seen,
            (std::vector<std::string>{
                "7 7 1 [harbour,report,] gone", "26 26 1 [efsa,journal,the,] kept",
                "2009 2009 1 [efsa,journal,the,] kept", "26/312 26/312 1 [efsa,journal,the,] kept",
                "120 120 0 [base,chapter,modules,] kept"}));
  EXPECT_EQ(texts(list.to_vector()),
            (std::vector<std::string>{"Body text of the page", "More body text", "26",
                                      "The EFSA Journal", "2009", "26/312",
                                      "Chapter 8: Base modules", "120", "Harbour report"}));

  // The document's verdicts: the journal's page numbers and the chapter head's go, the title's
  // number comes back.
  for (Mark& m : marks) m.removed = m.text != "2009" && m.text != "7";
  list = SpanList{std::vector<TextSpan>(page)};
  std::vector<Mark> again;
  tavlo::parser::layout::filter_header_footer_spans(list, kLetter, {&again, &marks});
  EXPECT_EQ(texts(list.to_vector()),
            (std::vector<std::string>{"Body text of the page", "More body text", "The EFSA Journal",
                                      "2009", "Chapter 8: Base modules", "Harbour report", "7"}));
}

TEST(HeaderFooterBands, BoxWithoutHeightOrWidth) {
  const std::vector<TextSpan> page = {
      Span("Body").at(72, 600).size(10).width(468),
      Span("12").at(300, 0).size(10),
      Span("7").at(20, 500).size(10),
  };
  for (const PageBox box : {PageBox{0, 792, 612, 792}, PageBox{0, 800, 612, 0}}) {
    std::vector<TextSpan> spans = page;
    filter_spans(spans, box);
    EXPECT_EQ(spans, page) << "no height: neither phase runs";
  }
  // Without width the bands still apply, the margins do not.
  std::vector<TextSpan> spans = page;
  filter_spans(spans, PageBox{612, 0, 0, 792});
  EXPECT_EQ(texts(spans), (std::vector<std::string>{"Body", "7"}));
  std::vector<TextSpan> none;
  filter_spans(none, kLetter);
  EXPECT_TRUE(none.empty());
}

// Body text from x 72 to 540 in 10 points on six lines; the letter page's side limits are
// 91.8 and 520.2.
std::vector<TextSpan> body() {
  std::vector<TextSpan> spans;
  for (int i = 0; i < 6; ++i) {
    spans.push_back(
        Span("Body line").at(72, 700.0f - 20.0f * static_cast<float>(i)).size(10).width(468));
  }
  return spans;
}

// Spans added beside the body, and which of them the filter keeps.
struct MarginCase {
  const char* name;
  std::vector<TextSpan> extra;  // added after the body
  std::vector<bool> kept;       // per extra span
};

void expect_margin_cases(const std::vector<MarginCase>& cases) {
  for (const auto& c : cases) {
    std::vector<TextSpan> spans = body();
    spans.insert(spans.end(), c.extra.begin(), c.extra.end());
    std::vector<TextSpan> expected = body();
    for (size_t i = 0; i < c.extra.size(); ++i) {
      if (c.kept[i]) expected.push_back(c.extra[i]);
    }
    filter_spans(spans, kLetter);
    EXPECT_EQ(texts(spans), texts(expected)) << c.name;
  }
}

TEST(HeaderFooterMargins, SideMarks) {
  const std::vector<MarginCase> cases = {
      {"lone number in the left margin", {Span("7").at(20, 500).size(10).width(5)}, {false}},
      // 20 + 5 + 10 > 72 would not hold at x 60: 60 + 5 + 10 = 75 > 72.
      {"too close to the body on the left", {Span("7").at(60, 500).size(10).width(5)}, {true}},
      {"lone number in the right margin (estimated width)",
       {Span("7").at(560, 500).size(10)},
       {false}},
      {"right margin but within a font size of the body",
       {Span("7").at(545, 500).size(10)},
       {true}},
      {"pattern in the margin", {Span("Page 3").at(10, 500).size(10)}, {false}},
      {"larger than 1.05 times the body size", {Span("3").at(20, 500).size(14)}, {true}},
      {"two down the left side go",
       {Span("1").at(20, 500).size(10), Span("2").at(20, 400).size(10)},
       {false, false}},
      {"three down the left side are line numbers",
       {Span("1").at(20, 500).size(10), Span("2").at(20, 400).size(10),
        Span("3").at(20, 300).size(10)},
       {true, true, true}},
      {"sides count apart: three left stay, one right goes",
       {Span("1").at(20, 500).size(10), Span("2").at(20, 400).size(10),
        Span("3").at(20, 300).size(10), Span("9").at(570, 300).size(10)},
       {true, true, true, false}},
      {"on the baseline of a heading",
       {Span("Heading").at(100, 500).size(12).width(80), Span("7").at(20, 500).size(10)},
       {true, true}},
      {"on the baseline of bold body text",
       {Span("Bold").at(100, 500).size(10).width(80).bold(), Span("7").at(20, 500).size(10)},
       {true, true}},
      {"on the baseline of plain body text",
       {Span("Plain").at(100, 500).size(10).width(80), Span("7").at(20, 500).size(10)},
       {true, false}},
      {"heading baseline out of reach (more than 0.3 of 12 away)",
       {Span("Heading").at(100, 504).size(12).width(80), Span("7").at(20, 500).size(10)},
       {true, false}},
  };
  expect_margin_cases(cases);
}

// A number past the body's edge, or alone with a label in a band, that stands in line with other
// figures at a steady step is a chart's tick or a table's figure, and stays; a page number stands
// alone, or off the step of the figures beside it, and goes.
TEST(HeaderFooterMargins, FiguresInLineAtASteadyStepStay) {
  const auto tick = [](const char* text, float centre, float y) {
    const float width = 5.0f * static_cast<float>(std::string_view(text).size());
    return Span(text).at(centre - 0.5f * width, y).size(10).width(width);
  };
  const std::vector<MarginCase> cases = {
      {"a chart's ticks along its axis: the last reaches the right margin",
       {tick("0", 310, 300), tick("20", 360, 300), tick("40", 410, 300), tick("60", 460, 300),
        tick("80", 510, 300), tick("100", 560, 300)},
       {true, true, true, true, true, true}},
      {"ticks up a side, the lowest held by the bold line it stands on",
       {Span("Axis").at(100, 350).size(10).width(40).bold(), tick("0", 565, 350),
        tick("50", 565, 400), tick("100", 565, 450)},
       {true, true, true, true}},
      {"a row of figures running on into the margin at its step",
       {tick("1.5", 162, 500), tick("2.5", 362, 500), tick("7", 562, 500)},
       {true, true, true}},
      {"a page number on a line of figures off their step",
       {tick("1.5", 102, 500), tick("2.5", 302, 500), tick("7", 562, 500)},
       {true, true, false}},
      {"a page number under figures off their step",
       {Span("Axis").at(100, 350).size(10).width(40).bold(), tick("0", 565, 350),
        tick("50", 565, 400), tick("100", 565, 480)},
       {true, true, false, false}},
  };
  expect_margin_cases(cases);

  // In the footer band (y 39.6 and below), a table's last row keeps its figure in the column of
  // the rows above it; a footer standing further off than the rows step goes.
  const auto table_foot = [](float footer_y) {
    std::vector<TextSpan> spans = body();
    const char* rows[][2] = {{"Apples", "12"}, {"Pears", "40"}};
    float y = 60;
    for (const auto& row : rows) {
      spans.push_back(Span(row[0]).at(72, y).size(10).width(30));
      spans.push_back(Span(row[1]).at(290, y).size(10).width(10));
      y -= 12;
    }
    spans.push_back(Span("Total").at(72, footer_y).size(10).width(25));
    spans.push_back(Span("65").at(290, footer_y).size(10).width(10));
    return spans;
  };
  std::vector<TextSpan> last_row = table_foot(36);
  filter_spans(last_row, kLetter);
  EXPECT_EQ(texts(last_row).back(), "65");
  std::vector<TextSpan> footer = table_foot(20);
  filter_spans(footer, kLetter);
  EXPECT_EQ(texts(footer).back(), "Total");
}

TEST(HeaderFooterMargins, NeedsBodyText) {
  // Only candidates: nothing to measure the margins against.
  std::vector<TextSpan> spans = {Span("7").at(20, 500).size(10), Span("8").at(20, 400).size(10)};
  const auto before = spans;
  filter_spans(spans, kLetter);
  EXPECT_EQ(spans, before);
}

// The filter as plainly as it can be written, every margin number tested against every span.
// Counts how often a number was held by a baseline, and how often exactly on the reach's edge.
struct ReferenceCounts {
  size_t held = 0;
  size_t held_on_edge = 0;
  size_t stepped = 0;  // numbers kept for standing in a run of figures
};

std::vector<TextSpan> reference_filter(std::vector<TextSpan> spans, const PageBox& box,
                                       ReferenceCounts& counts) {
  namespace floats = morvel_shared::floats;
  using morvel_shared::utf8::trim;
  const auto digits = [](std::string_view t) {
    return !t.empty() &&
           std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  const float height = box.y1 - box.y0;
  if (spans.empty() || !(height > 0)) return spans;
  std::vector<TextSpan> banded;
  for (const TextSpan& s : spans) {
    const std::string_view t = trim(s.text);
    const bool in_band = s.y >= box.y1 - 0.05f * height || s.y <= box.y0 + 0.05f * height;
    if (!(in_band && (t.empty() || digits(t) || is_page_number_pattern(t)))) banded.push_back(s);
  }
  spans = banded;
  const float width = box.x1 - box.x0;
  if (spans.size() < 2 || !(width > 0)) return spans;
  const auto is_candidate = [&](const TextSpan& s) {
    const std::string_view t = trim(s.text);
    return (digits(t) && t.size() <= 4) || is_page_number_pattern(t);
  };
  const auto extent = [](const TextSpan& s) {
    return s.width > 0 ? s.width : estimate_text_width(trim(s.text), s.font_size);
  };
  std::vector<float> sizes;
  float left = std::numeric_limits<float>::max();
  float right = -std::numeric_limits<float>::max();
  for (const TextSpan& s : spans) {
    if (is_candidate(s)) continue;
    left = floats::min_skip_nan(left, s.x);
    right = floats::max_skip_nan(right, s.x + extent(s));
    sizes.push_back(s.font_size);
  }
  if (sizes.empty()) return spans;
  std::sort(sizes.begin(), sizes.end(), floats::total_less<float>);
  const float median = sizes[sizes.size() / 2];
  std::vector<int> side(spans.size(), 0);  // -1 left, 1 right
  int left_count = 0, right_count = 0;
  for (size_t i = 0; i < spans.size(); ++i) {
    const TextSpan& s = spans[i];
    if (!is_candidate(s) || s.font_size > 1.05f * median) continue;
    const float w = extent(s);
    if (s.x + w <= box.x0 + 0.15f * width && s.x + w + s.font_size <= left) {
      side[i] = -1;
    } else if (s.x >= box.x1 - 0.15f * width && s.x >= right + s.font_size) {
      side[i] = 1;
    }
    if (side[i] == 0) continue;
    for (const TextSpan& b : spans) {
      if (is_candidate(b) || !(b.font_size > 1.1f * median || b.is_bold)) continue;
      const float reach = 0.3f * floats::max_skip_nan(b.font_size, s.font_size);
      if (std::fabs(b.y - s.y) <= reach) {
        ++counts.held;
        if (std::fabs(b.y - s.y) == reach) ++counts.held_on_edge;
        side[i] = 0;
        break;
      }
    }
    if (side[i] < 0) ++left_count;
    if (side[i] > 0) ++right_count;
  }
  // A figure in line with two others at a steady step stays: the nearest two places on one side,
  // or the nearest on each, step evenly.
  const auto figure = [](const TextSpan& s) {
    const std::string_view t = trim(s.text);
    bool digit = false;
    for (size_t k = 0; k < t.size();) {
      const char32_t c = morvel_shared::utf8::decode(t, k);
      if (c >= U'0' && c <= U'9') {
        digit = true;
      } else if (std::u32string_view(U".,+-%()\u2212\u2013").find(c) == std::u32string_view::npos) {
        return false;
      }
    }
    return digit;
  };
  const auto ink = [&](const TextSpan& s) {
    const float w = extent(s);
    if (!morvel_shared::utf8::ends_with_white_space(s.text)) return s.x + w;
    return s.x + floats::min_skip_nan(w, estimate_text_width(trim(s.text), std::fabs(s.font_size)));
  };
  const auto even = [](float a, float b) {
    return a > 0 && b > 0 && std::fabs(a - b) <= 0.1f * std::max(a, b);
  };
  const auto nearest_two = [](std::vector<float> d, float same) {
    std::sort(d.begin(), d.end(), floats::total_less<float>);
    std::vector<float> kept;
    for (const float v : d) {
      if (v > 0 && (kept.empty() || v - kept.back() > 0.5f * same) && kept.size() < 2) {
        kept.push_back(v);
      }
    }
    return kept;
  };
  const auto steady = [&](const std::vector<float>& one, const std::vector<float>& other,
                          float same) {
    const auto a = nearest_two(one, same);
    const auto b = nearest_two(other, same);
    return (a.size() == 2 && even(a[0], a[1] - a[0])) ||
           (b.size() == 2 && even(b[0], b[1] - b[0])) ||
           (!a.empty() && !b.empty() && even(a[0], b[0]));
  };
  const auto stepped = [&](const TextSpan& s) {
    const float l = s.x, r = ink(s), size = std::fabs(s.font_size);
    std::vector<float> up, down, before, after;
    for (const TextSpan& f : spans) {
      if (!figure(f)) continue;
      const float fl = f.x, fr = ink(f), fsize = std::fabs(f.font_size);
      const float dy = f.y - s.y;
      if (fl < r && fr > l && std::fabs(dy) > 0.5f * size) {
        (dy > 0 ? up : down).push_back(std::fabs(dy));
      }
      if (std::fabs(f.y - s.y) <= 0.5f * floats::max_skip_nan(size, fsize)) {
        const float centre = fl + 0.5f * (fr - fl), middle = l + 0.5f * (r - l);
        if (fl - r > 0.5f * size) after.push_back(centre - middle);
        if (l - fr > 0.5f * size) before.push_back(middle - centre);
      }
    }
    return steady(up, down, size) || steady(before, after, 0);
  };
  std::vector<TextSpan> out;
  for (size_t i = 0; i < spans.size(); ++i) {
    const bool dropped = (side[i] < 0 && left_count <= 2) || (side[i] > 0 && right_count <= 2);
    if (dropped) {
      if (!(figure(spans[i]) && stepped(spans[i]))) continue;
      ++counts.stepped;
    }
    out.push_back(spans[i]);
  }
  return out;
}

TEST(HeaderFooterMargins, MatchesThePairwiseRuleOnRandomPages) {
  // Small pages (so that one side rarely holds three marks and the baselines decide), coarse
  // heights that tie, sizes of every sign, and heights put exactly on, or one float either side
  // of, the reach of an earlier span. One page in eight carries a value that is not finite.
  std::mt19937 random(5020);
  const auto pick = [&](const auto& options) { return options[random() % std::size(options)]; };
  const char* const numbers[] = {"7", "12", "1234", "Page 3", "- 4 -", "3/12", " 9 "};
  const char* const words[] = {"Body text", "Heading", "x", "12345"};
  const float margin_xs[] = {0, 10, 20, 40, 300, 560, 580, 600};
  const float body_xs[] = {72, 100, 300};
  const float widths[] = {0, 5, 50, 400};
  const float heights[] = {300, 301, 302, 303, 305, 310};
  const float sizes[] = {10, 12, 9, 11, 14, 0, -0.0f, -10, -3, 3.3f, 7.7f, 10.1f};
  const float odd[] = {std::numeric_limits<float>::quiet_NaN(),
                       std::numeric_limits<float>::infinity(),
                       -std::numeric_limits<float>::infinity()};
  ReferenceCounts counts;
  size_t removed = 0;
  for (int page = 0; page < 20000; ++page) {
    std::vector<TextSpan> spans;
    const size_t n = 2 + random() % 9;
    for (size_t i = 0; i < n; ++i) {
      const bool number = random() % 2 == 0;
      TextSpan span = Span(number ? pick(numbers) : pick(words))
                          .at(number ? pick(margin_xs) : pick(body_xs), pick(heights))
                          .size(pick(sizes))
                          .bold(random() % 3 == 0);
      if (!number) span.width = pick(widths);
      if (!spans.empty() && random() % 2 == 0) {
        const TextSpan& other = spans[random() % spans.size()];
        const float reach = 0.3f * (random() % 2 == 0 ? other.font_size : span.font_size);
        float y = random() % 2 == 0 ? other.y + reach : other.y - reach;
        const int nudge = static_cast<int>(random() % 3) - 1;
        if (nudge != 0) y = std::nextafter(y, nudge * std::numeric_limits<float>::infinity());
        span.y = y;
      }
      spans.push_back(span);
    }
    if (random() % 8 == 0) {
      TextSpan& span = spans[random() % spans.size()];
      (random() % 2 == 0 ? span.y : span.font_size) = pick(odd);
    }
    const std::vector<TextSpan> expected = reference_filter(spans, kLetter, counts);
    removed += spans.size() - expected.size();
    filter_spans(spans, kLetter);
    ASSERT_EQ(spans.size(), expected.size()) << "page " << page;
    for (size_t i = 0; i < spans.size(); ++i) {
      // Compared by their bits, NaN included.
      EXPECT_EQ(spans[i].text, expected[i].text) << "page " << page;
      EXPECT_EQ(morvel_shared::floats::total_compare(spans[i].y, expected[i].y), 0);
      EXPECT_EQ(morvel_shared::floats::total_compare(spans[i].font_size, expected[i].font_size), 0);
      EXPECT_EQ(morvel_shared::floats::total_compare(spans[i].x, expected[i].x), 0);
    }
  }
  // The pages reach the cases that matter: numbers removed, numbers held, some on the edge, some
  // kept in a run of figures.
  EXPECT_GT(removed, 1000u);
  EXPECT_GT(counts.held, 1000u);
  EXPECT_GT(counts.held_on_edge, 50u);
  EXPECT_GT(counts.stepped, 100u);
}

TEST(HeaderFooterMargins, ManyMarginNumbersBesideManyBoldLines) {
  // A page set glyph by glyph: 200,000 digits down the left margin, each on the baseline of a
  // bold body line but two, whose lines sit 1 point higher. Tested pair by pair this is 4e10
  // tests; it has to finish in the time of a sort. Only the two unheld numbers go.
  constexpr int kLines = 200000;
  const PageBox tall{0, 0, 612, 1e6f};
  std::vector<TextSpan> spans;
  spans.reserve(2 * kLines);
  for (int i = 0; i < kLines; ++i) {
    const float y = 100000.0f + 2.0f * static_cast<float>(i);
    const bool unheld = i == 777 || i == 150001;
    spans.push_back(Span("Bold line").at(100, unheld ? y + 1 : y).size(1).width(400).bold());
    // The unheld two stand off the column of the others, alone as page numbers stand: in line
    // with the figures above and below at their steady step they would be a column's figures.
    spans.push_back(Span(std::to_string(i % 10)).at(unheld ? 1 : 0, y).size(1).width(0.5f));
  }
  filter_spans(spans, tall);
  ASSERT_EQ(spans.size(), 2u * kLines - 2);
  // Where the first went, its line and the next line now stand side by side.
  EXPECT_EQ(spans[2 * 777].text, "Bold line");
  EXPECT_EQ(spans[2 * 777 + 1].text, "Bold line");
  EXPECT_EQ(spans[2 * 777 + 1].y, 100000.0f + 2.0f * 778);
  EXPECT_EQ(std::count_if(spans.begin(), spans.end(),
                          [](const TextSpan& s) { return s.text != "Bold line"; }),
            kLines - 2);
}

TEST(FilterSpansForPage, UsesThePagesCropBox) {
  tavlo_test::FakeBackend fake;
  const auto page = fake.add_page(1);
  // A crop box lifted by 1000: the bands are y <= 1039.6 and y >= 1752.4. On the default box
  // the spans at 700 and 1400 would swap fates.
  fake.set_crop_box(page, PageBox{0, 1000, 612, 1792});
  LayoutAnalyzer analyzer(fake, false);
  const std::vector<TextSpan> page_spans = {Span("Body").at(72, 1500).size(10).width(400),
                                            Span("12").at(300, 1400).size(10),
                                            Span("13").at(300, 700).size(10)};
  SpanList spans{std::vector<TextSpan>(page_spans)};
  analyzer.filter_spans_for_page(spans, 1);
  EXPECT_EQ(texts(spans.to_vector()), (std::vector<std::string>{"Body", "12"}));
  EXPECT_EQ(fake.calls["crop_box"], 1);

  spans = SpanList(std::vector<TextSpan>(page_spans));
  analyzer.filter_spans_for_page(spans, 2);  // no such page
  EXPECT_EQ(spans.to_vector(), page_spans);

  // A box whose corner lies far out: the spans are placed from that corner, where the bands are
  // y <= 39.6 and y >= 752.4. Measured against the box where it lies in page space, every span
  // would stand in the bottom band and the number in the body would go.
  const auto far = fake.add_page(3);
  fake.set_crop_box(far, PageBox{2e7f, 2e7f, 2e7f + 612, 2e7f + 792});
  spans = SpanList(std::vector<TextSpan>{Span("Body").at(72, 500).size(10).width(400),
                                         Span("1999").at(72, 486).size(10),
                                         Span("13").at(300, 30).size(10)});
  analyzer.filter_spans_for_page(spans, 3);
  EXPECT_EQ(texts(spans.to_vector()), (std::vector<std::string>{"Body", "1999"}));
}

// Whole pages: what a reader gets of a page, in every output.
using tavlo_test::FreeDocument;
using tavlo_test::take;

struct Read {
  std::string markdown, cleaned, text, tables, json;
};

Read read_pdf(const std::string& pdf) {
  const std::unique_ptr<TavloDocument, FreeDocument> doc(
      tavlo_parse_bytes(reinterpret_cast<const uint8_t*>(pdf.data()), pdf.size()));
  if (!doc) return Read{"<parse failed>", "", "", "", ""};
  return Read{take(tavlo_to_markdown(doc.get(), 0)), take(tavlo_to_markdown(doc.get(), 0x10)),
              take(tavlo_to_text(doc.get())), take(tavlo_tables(doc.get(), 0)),
              take(tavlo_to_json(doc.get(), 0))};
}

// One page of `content` on `box` (its /MediaBox and the rest), /F1 Helvetica and /F2 Courier.
std::string page_pdf(const std::string& box, const std::string& content) {
  return tavlo_test::one_page_two_fonts(box, "Courier", content);
}

std::string number(double v) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.2f", v);
  return buffer;
}

std::string shown(const char* font, double size, double x, double y, const std::string& text) {
  return "BT /" + std::string(font) + " " + number(size) + " Tf " + number(x) + " " + number(y) +
         " Td (" + text + ") Tj ET\n";
}

// A line in Courier, one text object a glyph, each placed by Courier's advance of 0.6 of the size.
std::string shown_glyph_by_glyph(double size, double x, double y, const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == ' ') continue;
    out += shown("F2", size, x + 0.6 * size * static_cast<double>(i), y, std::string(1, text[i]));
  }
  return out;
}

std::string prose(double top, int lines) {
  std::string out;
  for (int i = 0; i < lines; ++i) {
    out += shown("F1", 10, 72, top - 14 * i,
                 "The survey of the reservoirs goes on through the spring, line " +
                     std::string(1, static_cast<char>('a' + i)) + " of the notes.");
  }
  return out;
}

// A table whose head row stands 22 points under the top of a letter page, its rows 15.5 apart:
// the head row and the first row lie in the top band. A page number stands alone at the foot.
std::string table_at_top() {
  const char* rows[6][4] = {{"Region", "2021", "2022", "2023"}, {"Area 1", "101", "203", "307"},
                            {"Area 2", "412", "518", "629"},    {"Area 3", "734", "845", "956"},
                            {"Area 4", "160", "270", "380"},    {"Area 5", "490", "590", "690"}};
  std::string c;
  for (int r = 0; r < 6; ++r) {
    for (int k = 0; k < 4; ++k) {
      c += shown("F1", 10, 72 + 130 * k, 770 - 15.5 * r, rows[r][k]);
    }
  }
  return c + prose(640, 8) + shown("F1", 10, 300, 30, "417");
}

// Rows of a landscape report from the top band to the bottom one, each with one count among
// dates and names.
std::string report_rows() {
  std::string c;
  for (int r = 0; r < 36; ++r) {
    const double y = 590 - 16 * r;
    const std::string count = r == 0 ? "65" : r == 35 ? "88" : std::to_string(100 + r);
    const char* cells[] = {"07/17/2015", "09/18/2015", "07/21/2015", "Boeing Company",
                           "Huntington Beach"};
    const double xs[] = {40, 100, 160, 240, 420};
    for (int k = 0; k < 5; ++k) c += shown("F1", 8, xs[k], y, cells[k]);
    c += shown("F1", 8, 560, y, count);
    c += shown("F1", 8, 620, y, "Layoff Unknown at this time");
  }
  return c;
}

// A body line 32 points under the top drawn one glyph per text object, and whole lines under it.
std::string glyph_line_at_top() {
  return shown_glyph_by_glyph(10, 72, 760, "Reservoir levels rose by 4.2 percent in March.") +
         prose(740, 8);
}

// Small lines close together at the foot, one glyph per text object, under whole lines.
std::string small_lines_at_foot() {
  return prose(700, 8) +
         shown_glyph_by_glyph(7.3, 72, 36, "The pumps were checked twice a day and they") +
         shown_glyph_by_glyph(7.3, 72, 28.4, "logged 118 hours of running in March, against") +
         shown_glyph_by_glyph(7.3, 72, 20.8, "96 hours in the month before that one.");
}

TEST(HeaderFooterPages, NumbersInTheBandsReachEveryOutput) {
  struct Case {
    const char* name;
    std::string box;
    std::string content;
    std::vector<std::string> words;   // in every output, Markdown, text and JSON
    std::vector<std::string> cells;   // in the tables output
    std::vector<std::string> absent;  // in none
  };
  const std::vector<Case> cases = {
      {"a table at the page's top",
       "/MediaBox [0 0 612 792]",
       table_at_top(),
       {"2021", "2022", "2023", "101", "203", "307"},
       {"2021", "2022", "2023", "101", "203", "307"},
       {"417"}},
      {"rows of a report at the top and the foot",
       "/MediaBox [0 0 792 612]",
       report_rows(),
       {"65", "88"},
       {",65,", ",88,"},
       {}},
      {"a line drawn glyph by glyph at the top",
       "/MediaBox [0 0 612 792]",
       glyph_line_at_top(),
       {"rose by 4.2 percent"},
       {},
       {}},
      {"small lines drawn glyph by glyph at the foot",
       "/MediaBox [0 0 612 792]",
       small_lines_at_foot(),
       {"logged 118 hours", "against 96 hours"},
       {},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Read upright = read_pdf(page_pdf(c.box, c.content));
    const std::pair<const char*, const std::string*> outputs[] = {
        {"markdown", &upright.markdown},
        {"cleaned markdown", &upright.cleaned},
        {"text", &upright.text},
        {"json", &upright.json}};
    for (const auto& [what, out] : outputs) {
      for (const std::string& word : c.words) {
        EXPECT_NE(out->find(word), std::string::npos) << what << " lacks " << word << ":\n" << *out;
      }
      for (const std::string& word : c.absent) {
        EXPECT_EQ(out->find(word), std::string::npos) << what << " holds " << word;
      }
    }
    for (const std::string& cell : c.cells) {
      EXPECT_NE(upright.tables.find(cell), std::string::npos) << "tables lack " << cell << ":\n"
                                                              << upright.tables;
    }
    // The same bytes shown turned read the same.
    for (const char* rotate : {" /Rotate 90", " /Rotate 270"}) {
      SCOPED_TRACE(rotate);
      const Read turned = read_pdf(page_pdf(c.box + rotate, c.content));
      EXPECT_EQ(turned.markdown, upright.markdown);
      EXPECT_EQ(turned.cleaned, upright.cleaned);
      EXPECT_EQ(turned.text, upright.text);
      EXPECT_EQ(turned.tables, upright.tables);
    }
  }
}

}  // namespace
