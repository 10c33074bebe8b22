#include "tavlo/parser/layout/span_list.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "support/failing_allocations.h"
#include "support/span_builder.h"

namespace {

using tavlo::parser::layout::SpanList;
using tavlo::parser::layout::TextSpan;
using tavlo_test::Span;

// Every field, bit for bit where a float's sign or infinity matters.
void expect_same(const TextSpan& got, const TextSpan& want, size_t i) {
  EXPECT_EQ(got, want) << "span " << i;
  EXPECT_EQ(got.font_name.str(), want.font_name.str()) << "span " << i;
  EXPECT_EQ(got.font_name.has_bold_word(), want.font_name.has_bold_word()) << "span " << i;
  EXPECT_EQ(got.font_name.has_italic_word(), want.font_name.has_italic_word()) << "span " << i;
  EXPECT_EQ(std::signbit(got.x), std::signbit(want.x)) << "span " << i;
  EXPECT_EQ(std::signbit(got.font_size), std::signbit(want.font_size)) << "span " << i;
}

TEST(SpanList, GivesBackEverySpanAsItWasAndReleasesTheVector) {
  TextSpan no_font;
  no_font.text = "x";
  TextSpan negative_zero = Span("0").at(-0.0f, 5).size(-9);
  negative_zero.width = INFINITY;
  const std::vector<TextSpan> spans = {
      Span("Total").at(72, 700).size(12).width(30),
      Span("\xC3\x9C"
           "berschrift \xE4\xB8\xAD")
          .font("Times-BoldItalic")
          .at(1e7f, -1e7f),
      Span("a line longer than any string holds in itself").size(0.5f).estimated_width(),
      Span("").font(""),
      Span("b").font("Helvetica-Bold").bold(false).italic(true),
      Span("c").bold(true),
      Span("Total").at(72, 700).size(12).width(30),  // a repeat, in the font of the first
      no_font,
      negative_zero,
  };
  std::vector<TextSpan> moved = spans;
  const SpanList list(std::move(moved));
  EXPECT_TRUE(moved.empty());
  EXPECT_EQ(moved.capacity(), 0u);

  ASSERT_EQ(list.size(), spans.size());
  const std::vector<TextSpan> back = list.to_vector();
  ASSERT_EQ(back.size(), spans.size());
  for (size_t i = 0; i < spans.size(); ++i) {
    expect_same(list.span(i), spans[i], i);
    expect_same(back[i], spans[i], i);
    EXPECT_EQ(list.text(i), spans[i].text) << "span " << i;
    EXPECT_EQ(list.font_size(i), spans[i].font_size) << "span " << i;
  }
  EXPECT_TRUE(SpanList().empty());
}

// A page shown glyph by glyph holds millions of one-character spans at once: as TextSpans each
// costs sizeof(TextSpan); held in the list, about 30 bytes.
TEST(SpanList, HoldsAOneGlyphSpanInAboutThirtyBytes) {
  constexpr size_t kSpans = 10000;
  std::vector<TextSpan> spans;
  spans.reserve(kSpans);
  const TextSpan regular = Span("a").font("Helvetica");
  const TextSpan bold = Span("b").font("Helvetica-Bold").width(4);
  for (size_t i = 0; i < kSpans; ++i) {
    TextSpan span = i % 3 == 0 ? bold : regular;
    span.x = static_cast<float>(i);
    spans.push_back(std::move(span));
  }
  size_t bytes = 0;
  {
    const tavlo_test::CountedAllocations counted;
    const SpanList list(std::move(spans));
    bytes = counted.bytes();
    ASSERT_EQ(list.size(), kSpans);
  }
  EXPECT_LE(bytes, kSpans * 31 + 1024);
  EXPECT_LE(bytes * 2, kSpans * sizeof(TextSpan));
}

}  // namespace
