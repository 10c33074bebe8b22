#include "tavlo/parser/layout/text_span.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "support/span_builder.h"

namespace {

using tavlo::parser::layout::estimate_text_width;
using tavlo::parser::layout::FontName;
using tavlo::parser::layout::is_wide_for_width_estimate;
using tavlo::parser::layout::TextSpan;

TEST(TextSpanStyle, FlagsComeFromPlainSubstringsOfTheLowerCasedName) {
  struct Case {
    const char* font;
    bool bold;
    bool italic;
  };
  const Case cases[] = {
      {"Helvetica-BoldOblique", true, true},
      {"TimesNewRomanPS-BlackItalicMT", true, true},
      {"ARIAL-HEAVY", true, false},        // upper case is lower-cased first
      {"Blackadder", true, false},         // no word boundaries
      {"Myriad-SemiboldIt", true, false},  // "It" is not "italic"
      {"Futura-ExtraBold", true, false},
      {"Garamond-Demi", false, false},  // demi, medium, light, slanted: nothing
      {"Avenir-Medium", false, false},
      {"Lato-Light", false, false},
      {"Cmu-Slanted", false, false},
      {"Courier", false, false},
      {"", false, false},
      {"Minion-ObliqueX", false, true},
      {"\xC3\x89TOILE-BOLD", true, false},  // non-ASCII names are lower-cased by ICU
      {"\xC3\x9C"
       "BERITALIC",
       false, true},
  };
  for (const auto& c : cases) {
    const TextSpan span("x", c.font, 1, 2, 10);
    EXPECT_EQ(span.is_bold, c.bold) << c.font;
    EXPECT_EQ(span.is_italic, c.italic) << c.font;
  }
}

TEST(TextSpanStyle, NewSpanHasNoMeasuredWidth) {
  const TextSpan span("Hello world", "Helvetica", 72, 700, 12);
  EXPECT_EQ(span.width, 0.0f);
  EXPECT_FALSE(span.width_known);
  EXPECT_EQ(span.x, 72.0f);
  EXPECT_EQ(span.y, 700.0f);
  EXPECT_EQ(span.font_size, 12.0f);
  EXPECT_EQ(span.text, "Hello world");
  EXPECT_EQ(span.font_name, "Helvetica");
}

// Copies share one counted name; the last owner to go frees it (the sanitizers see a leak or a
// second free). A span holds the name in one pointer, which keeps a span at 64 bytes.
TEST(TextSpanFontName, CopiesShareOneCountedName) {
  static_assert(sizeof(FontName) == sizeof(void*));
  static_assert(sizeof(TextSpan) <= 64);
  FontName a("Times-Bold");
  {
    const FontName b = a;
    FontName c;
    c = b;
    const FontName& same = c;
    c = same;  // assigning a name to itself keeps it
    EXPECT_EQ(c, a);
    EXPECT_EQ(&c.str(), &a.str());
    EXPECT_TRUE(c.has_bold_word());
  }
  FontName moved = std::move(a);
  EXPECT_EQ(moved.str(), "Times-Bold");
  EXPECT_TRUE(a.empty());  // NOLINT(bugprone-use-after-move): a moved-from name is empty
  a = moved;
  moved = FontName("Courier");
  EXPECT_EQ(a.str(), "Times-Bold");
  EXPECT_EQ(moved.str(), "Courier");
  EXPECT_FALSE(moved.has_bold_word());
  EXPECT_EQ(FontName(), "");
}

TEST(WidthEstimate, EmWidthsByCharacterClass) {
  struct Case {
    std::string text;
    float size;
    float expected;
  };
  const Case cases[] = {
      {"ab", 10, 10},
      {"a b", 12, 15},                       // 0.5 + 0.25 + 0.5
      {"\xE4\xB8\xAD\xE6\x96\x87", 10, 20},  // two CJK ideographs
      {"\xE3\x80\x80", 10, 10},              // U+3000 is wide before it is white space
      {"\xEF\xBC\xA1", 10, 5},               // full-width A: not wide
      {"\xEA\xB0\x80", 10, 10},              // Hangul syllable
      {"", 10, 0},
      {"12", 10, 10},                      // digits are half an em
      {"\t\n\xC2\xA0\xE2\x80\x80", 4, 4},  // four white-space characters
      {"ab", -10, -10},                    // no absolute value is taken
      {"\xF0\xA0\x80\x80", 8, 8},          // U+20000, Extension B
      {"\xEF\xA4\x80", 10, 5},             // U+F900, a compatibility ideograph
  };
  for (const auto& c : cases) {
    EXPECT_EQ(estimate_text_width(c.text, c.size), c.expected) << c.text;
  }
}

TEST(WidthEstimate, WideRangesAreExactlyTheListedBlocks) {
  struct Case {
    char32_t c;
    bool wide;
  };
  const Case cases[] = {
      {0x4E00, true},  {0x9FFF, true},  {0xA000, false},  {0x3400, true},   {0x4DBF, true},
      {0x33FF, false}, {0x20000, true}, {0x2A6DF, true},  {0x2A6E0, false}, {0x2A700, true},
      {0x2B73F, true}, {0x2B740, true}, {0x2B81F, true},  {0x2B820, true},  {0x2CEAF, true},
      {0x2CEB0, true}, {0x2EBEF, true}, {0x2EBF0, false}, {0x3000, true},   {0x303F, true},
      {0x3040, true},  {0x309F, true},  {0x30A0, true},   {0x30FF, true},   {0x3100, false},
      {0xAC00, true},  {0xD7AF, true},  {0x1100, true},   {0x11FF, true},   {0x3130, true},
      {0x318F, true},  {0xA960, true},  {0xA97F, true},   {0xD7B0, true},   {0xD7FF, true},
      {0xFF21, false}, {0xF900, false}, {0x2E80, false},  {0xFFA0, false},  {'A', false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_wide_for_width_estimate(c.c), c.wide) << std::hex << static_cast<uint32_t>(c.c);
  }
}

TEST(SpanBuilder, BuildsMeasuredAndEstimatedSpans) {
  const TextSpan measured = tavlo_test::Span("Total").at(72, 700).size(12).width(30);
  EXPECT_TRUE(measured.width_known);
  EXPECT_EQ(measured.width, 30.0f);
  const TextSpan estimated = tavlo_test::Span("ab").size(10).estimated_width();
  EXPECT_FALSE(estimated.width_known);
  EXPECT_EQ(estimated.width, 10.0f);
  const TextSpan styled = tavlo_test::Span("x").font("Helvetica-Bold").bold(false);
  EXPECT_FALSE(styled.is_bold);
}

}  // namespace
