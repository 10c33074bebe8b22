#include "tavlo/parser/layout/header_footer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fake_backend.h"
#include "support/span_builder.h"
#include "tavlo/parser/layout/analyzer.h"

namespace {

using tavlo::parser::backend::PageBox;
using tavlo::parser::layout::filter_header_footer_spans;
using tavlo::parser::layout::is_page_number_pattern;
using tavlo::parser::layout::LayoutAnalyzer;
using tavlo::parser::layout::TextSpan;
using tavlo_test::Span;

constexpr PageBox kLetter{0, 0, 612, 792};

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
      {"12/05/2024", 20, true},
  };
  for (const auto& c : cases) {
    std::vector<TextSpan> spans = {
        Span("Body text of the page").at(72, 600).size(10).width(468),
        Span(c.text).at(300, c.y).size(10),
        Span("More body text").at(72, 580).size(10).width(468),
    };
    filter_header_footer_spans(spans, kLetter);
    const std::vector<std::string> expected =
        c.kept ? std::vector<std::string>{"Body text of the page", c.text, "More body text"}
               : std::vector<std::string>{"Body text of the page", "More body text"};
    EXPECT_EQ(texts(spans), expected) << c.text << " at " << c.y;
  }
}

TEST(HeaderFooterBands, BoxWithoutHeightOrWidth) {
  const std::vector<TextSpan> page = {
      Span("Body").at(72, 600).size(10).width(468),
      Span("12").at(300, 0).size(10),
      Span("7").at(20, 500).size(10),
  };
  for (const PageBox box : {PageBox{0, 792, 612, 792}, PageBox{0, 800, 612, 0}}) {
    std::vector<TextSpan> spans = page;
    filter_header_footer_spans(spans, box);
    EXPECT_EQ(spans, page) << "no height: neither phase runs";
  }
  // Without width the bands still apply, the margins do not.
  std::vector<TextSpan> spans = page;
  filter_header_footer_spans(spans, PageBox{612, 0, 0, 792});
  EXPECT_EQ(texts(spans), (std::vector<std::string>{"Body", "7"}));
  std::vector<TextSpan> none;
  filter_header_footer_spans(none, kLetter);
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

TEST(HeaderFooterMargins, SideMarks) {
  struct Case {
    const char* name;
    std::vector<TextSpan> extra;  // added after the body
    std::vector<bool> kept;       // per extra span
  };
  const std::vector<Case> cases = {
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
  for (const auto& c : cases) {
    std::vector<TextSpan> spans = body();
    spans.insert(spans.end(), c.extra.begin(), c.extra.end());
    std::vector<TextSpan> expected = body();
    for (size_t i = 0; i < c.extra.size(); ++i) {
      if (c.kept[i]) expected.push_back(c.extra[i]);
    }
    filter_header_footer_spans(spans, kLetter);
    EXPECT_EQ(texts(spans), texts(expected)) << c.name;
  }
}

TEST(HeaderFooterMargins, NeedsBodyText) {
  // Only candidates: nothing to measure the margins against.
  std::vector<TextSpan> spans = {Span("7").at(20, 500).size(10), Span("8").at(20, 400).size(10)};
  const auto before = spans;
  filter_header_footer_spans(spans, kLetter);
  EXPECT_EQ(spans, before);
}

TEST(FilterSpansForPage, UsesThePagesCropBox) {
  tavlo_test::FakeBackend fake;
  const auto page = fake.add_page(1);
  // A crop box lifted by 1000: the bands are y <= 1039.6 and y >= 1752.4. On the default box
  // the spans at 700 and 1400 would swap fates.
  fake.set_crop_box(page, PageBox{0, 1000, 612, 1792});
  const LayoutAnalyzer analyzer(fake, false);
  const std::vector<TextSpan> page_spans = {Span("Body").at(72, 1500).size(10).width(400),
                                            Span("12").at(300, 1400).size(10),
                                            Span("13").at(300, 700).size(10)};
  std::vector<TextSpan> spans = page_spans;
  analyzer.filter_spans_for_page(spans, 1);
  EXPECT_EQ(texts(spans), (std::vector<std::string>{"Body", "12"}));
  EXPECT_EQ(fake.calls["crop_box"], 1);

  spans = page_spans;
  analyzer.filter_spans_for_page(spans, 2);  // no such page
  EXPECT_EQ(spans, page_spans);
}

}  // namespace
