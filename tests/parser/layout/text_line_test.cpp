/*
 * Pins how positioned text spans become lines of text. The first tests build a line with
 * from_spans and read its size, origin, display text and letter case. The grouping tests pass
 * loose spans to the analyzer and count the lines that come back. The script tests then check when
 * a small raised line belongs to a neighbouring base line, both by asking is_script_of directly
 * and by looking at the merged result. Each test builds its own spans, so the tests share no state
 * and can run in any order.
 */
#include "tavlo/parser/layout/text_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/span_builder.h"
#include "tavlo/parser/layout/analyzer.h"

namespace {

using tavlo::parser::layout::attach_script_lines;
using tavlo::parser::layout::is_script_of;
using tavlo::parser::layout::LayoutAnalyzer;
using tavlo::parser::layout::TextLine;
using tavlo::parser::layout::TextSpan;
using tavlo_test::Span;

TEST(TextLineFromSpans, SizeIsByteWeightedUnlessTheLineIsInSmallCapitals) {
  struct Case {
    const char* name;
    std::vector<TextSpan> spans;
    float size;
  };
  // In the first row two bytes at 12 and four at 10 give (24 + 40) / 6. A small-capital word keeps
  // the full 12 only if it has one large capital followed by smaller capitals: 9 of 12 still
  // qualifies, 7 of 12 does not. One lower-case letter, a second large capital or a small span in
  // front brings back the weighted mean. Empty texts have no bytes to weigh, yet the line must
  // still get a size.
  const Case cases[] = {
      {"weighted", {Span("ab").size(12).at(0, 0), Span("cdef").size(10).at(20, 0)}, 64.0f / 6.0f},
      {"small caps", {Span("H").size(12).at(0, 0), Span("ELLO").size(9).at(8, 0)}, 12.0f},
      {"small caps, two words",
       {Span("H").size(12).at(0, 0), Span("ELLO").size(9).at(8, 0), Span("W").size(12).at(40, 0),
        Span("ORLD").size(9).at(48, 0)},
       12.0f},
      {"lower-case letter",
       {Span("H").size(12).at(0, 0), Span("ELLo").size(9).at(8, 0)},
       (12.0f + 36.0f) / 5.0f},
      {"two full capitals in a word",
       {Span("HE").size(12).at(0, 0), Span("LLO").size(9).at(14, 0)},
       (24.0f + 27.0f) / 5.0f},
      {"too small for small caps",
       {Span("H").size(12).at(0, 0), Span("ELLO").size(7).at(8, 0)},
       (12.0f + 28.0f) / 5.0f},
      {"small span first",
       {Span("ELLO").size(9).at(0, 0), Span("H").size(12).at(30, 0)},
       (36.0f + 12.0f) / 5.0f},
      {"small span first, then a small-capital word",
       {Span("X").size(9).at(0, 0), Span("H").size(12).at(10, 0), Span("ELLO").size(9).at(18, 0)},
       (9.0f + 12.0f + 36.0f) / 6.0f},
      {"empty texts", {Span("").size(11).at(0, 0), Span("").size(7).at(5, 0)}, 11.0f},
  };
  for (const Case& c : cases) {
    EXPECT_FLOAT_EQ(TextLine::from_spans(c.spans).font_size, c.size) << c.name;
  }
}

TEST(TextLineFromSpans, OrdersByXAndTakesTheLeftmostOrigin) {
  // The spans arrive right to left with different baselines, so y must come from the leftmost span
  // (100), not from the first one passed in (99).
  const TextLine line =
      TextLine::from_spans({Span("world").at(50, 99), Span("hello").at(10, 100).width(30)});
  ASSERT_EQ(line.spans.size(), 2u);
  EXPECT_EQ(line.spans[0].text, "hello");
  EXPECT_EQ(line.x, 10);
  EXPECT_EQ(line.y, 100);
  EXPECT_FALSE(line.heading_level);
  // With no spans there is no weight to divide by; the size must be 0, not NaN.
  const TextLine empty = TextLine::from_spans({});
  EXPECT_EQ(empty.font_size, 0);
  EXPECT_EQ(empty.text(), "");
}

TEST(TextLineText, OneSpanIsKeptAsShownAndRtlLinesAreReordered) {
  // A single span is never reordered, even when it holds Hebrew.
  EXPECT_EQ(TextLine::from_spans({Span("\u05D0\u05D1")}).text(), "\u05D0\u05D1");
  // Two Hebrew words shown in logical order, a word gap apart, come out in display order.
  const TextLine line = TextLine::from_spans(
      {Span("\u05D0\u05D1").at(0, 0).width(12), Span("\u05D2\u05D3").at(20, 0).width(12)});
  // The letters inside each word are reversed as well as the word order, and the gap from 12 to 20
  // becomes the space.
  EXPECT_EQ(line.text(), "\u05D3\u05D2 \u05D1\u05D0");
}

TEST(TextLineIsUppercase, NeedsALetterAndNoLowerCase) {
  struct Case {
    const char* text;
    bool upper;
  };
  // Digits and Hangul have no case, so they cannot make a line upper case by themselves, while
  // accented capitals outside ASCII count.
  const Case cases[] = {{"ABC 12", true},        {"123", false}, {"AbC", false},
                        {"\u00C9T\u00C9", true}, {"", false},    {"\uD55C\uAE00", false}};
  for (const Case& c : cases) {
    EXPECT_EQ(TextLine::from_spans({Span(c.text)}).is_uppercase(), c.upper) << c.text;
  }
}

TEST(LineGrouping, ToleranceIsMeasuredFromTheLinesFirstSpan) {
  struct Case {
    const char* name;
    std::vector<TextSpan> spans;
    size_t lines;
  };
  // At size 10 the limit lies between 2.9 and 3.1. In the last row each span is only 1 below its
  // neighbour, so comparing neighbours would chain all five into one line; measured from the first
  // span, the last is 4 away and a second line must start.
  const Case cases[] = {
      {"2.9 apart joins", {Span("a").at(0, 100).size(10), Span("b").at(30, 97.1f).size(10)}, 1},
      {"3.1 apart breaks", {Span("a").at(0, 100).size(10), Span("b").at(30, 96.9f).size(10)}, 2},
      {"smaller size sets tolerance",
       {Span("a").at(0, 100).size(10), Span("b").at(30, 98.3f).size(6)},
       1},
      {"no drift",
       {Span("a").at(0, 100).size(10), Span("b").at(30, 99).size(10), Span("c").at(60, 98).size(10),
        Span("d").at(90, 97).size(10), Span("e").at(120, 96).size(10)},
       2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LayoutAnalyzer::group_spans_into_lines_single_column(c.spans).size(), c.lines)
        << c.name;
  }
}

TEST(ScriptLines, AFootnoteDigitFoldsIntoItsBaseLine) {
  const TextLine base = TextLine::from_spans({Span("x").at(100, 100).size(12).width(6)});
  const TextLine digit = TextLine::from_spans({Span("2").at(106.5f, 104).size(8).width(4)});
  EXPECT_TRUE(is_script_of(digit, base));
  // The digit sits 4 above the base, too far for the baseline tolerance, so only script folding
  // can bring the two together.
  const std::vector<TextLine> lines = LayoutAnalyzer::group_spans_into_lines_single_column(
      {Span("x").at(100, 100).size(12).width(6), Span("2").at(106.5f, 104).size(8).width(4)});
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].y, 100);
  // The base line's size is kept: a byte-weighted mean over both spans would give 10.
  EXPECT_EQ(lines[0].font_size, 12);
  EXPECT_EQ(lines[0].spans.size(), 2u);
  EXPECT_EQ(lines[0].text(), "x2");
}

TEST(ScriptLines, Rules) {
  const TextLine base = TextLine::from_spans({Span("word").at(100, 100).size(10).width(40)});
  struct Case {
    const char* name;
    TextLine candidate;
    bool script;
  };
  // The base word covers x 100 to 140 at size 10. Accepted and rejected candidates differ in one
  // respect at a time: size 9 passes and 10 fails, a rise of 4 passes and 6.5 fails, x 115 falls
  // inside the word, and 151 leaves a gap of 11, more than one em.
  const Case cases[] = {
      {"same size", TextLine::from_spans({Span("1").at(141, 104).size(10).width(5)}), false},
      {"just small enough", TextLine::from_spans({Span("1").at(141, 104).size(9).width(5)}), true},
      {"too far above", TextLine::from_spans({Span("1").at(141, 106.5f).size(6).width(3)}), false},
      {"over the word", TextLine::from_spans({Span("1").at(115, 104).size(6).width(3)}), false},
      {"beyond an em", TextLine::from_spans({Span("1").at(151, 104).size(6).width(3)}), false},
      {"empty", TextLine::from_spans({}), false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_script_of(c.candidate, base), c.script) << c.name;
}

TEST(ScriptLines, AnEquidistantScriptGoesToThePreviousLine) {
  std::vector<TextLine> lines;
  lines.push_back(TextLine::from_spans({Span("upper").at(100, 110).size(10).width(40)}));
  // The digit is 5 below the upper baseline, 5 above the lower one and 1 to the right of both
  // words, so only the tie rule decides.
  lines.push_back(TextLine::from_spans({Span("1").at(141, 105).size(6).width(3)}));
  lines.push_back(TextLine::from_spans({Span("lower").at(100, 100).size(10).width(40)}));
  const std::vector<TextLine> out = attach_script_lines(std::move(lines));
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].spans.size(), 2u);
  EXPECT_EQ(out[0].y, 110);
  EXPECT_EQ(out[1].spans.size(), 1u);
}

}  // namespace
