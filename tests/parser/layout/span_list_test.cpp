#include "tavlo/parser/layout/span_list.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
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

// The text pass writes into the list as it goes: a white-space run lengthens the last span, and
// the end drops the spans whose values are not numbers and clamps the others. Whatever is kept
// or changed, each span reads back as the TextSpan the same steps make of a vector.
TEST(SpanList, KeepsChangesAndDropsInPlaceAsAVectorWould) {
  std::vector<TextSpan> spans = {
      Span("drop").at(1, 1),
      Span("Total").font("Times-Bold").at(72, 700).size(12).width(30),
      Span("a line longer than any string holds in itself").size(0.5f),
      Span("").font(""),
      Span("\xE4\xB8\xAD").font("Helvetica").at(-5, 3),
      Span("gone too"),
      Span("last").font("Times-Bold").bold(false),
  };
  SpanList list{std::vector<TextSpan>(spans)};
  for (size_t i = 0; i < spans.size(); ++i) {
    const auto view = list.view(i);
    const TextSpan& want = spans[i];
    EXPECT_EQ(view.text, want.text) << i;
    EXPECT_EQ(view.font_name, want.font_name) << i;
    EXPECT_EQ(std::tie(view.x, view.y, view.width, view.font_size),
              std::tie(want.x, want.y, want.width, want.font_size))
        << i;
    EXPECT_EQ(std::tie(view.width_known, view.is_bold, view.is_italic),
              std::tie(want.width_known, want.is_bold, want.is_italic))
        << i;
  }

  list.append_to_last(' ');
  spans.back().text.push_back(' ');
  list.set_width(1, 31);
  spans[1].width = 31;
  std::vector<size_t> asked;
  list.keep_if([&](size_t i) {
    asked.push_back(i);
    if (spans[i].text == "drop" || spans[i].text == "gone too") return false;
    list.set_x(i, 2 * list.x(i));
    list.set_y(i, list.y(i) + 1);
    list.set_font_size(i, -list.font_size(i));
    return true;
  });
  EXPECT_EQ(asked, (std::vector<size_t>{0, 1, 2, 3, 4, 5, 6}));
  std::vector<TextSpan> want;
  for (TextSpan span : spans) {
    if (span.text == "drop" || span.text == "gone too") continue;
    span.x = 2 * span.x;
    span.y = span.y + 1;
    span.font_size = -span.font_size;
    want.push_back(std::move(span));
  }
  ASSERT_EQ(list.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) expect_same(list.span(i), want[i], i);
  EXPECT_TRUE(list == SpanList(std::vector<TextSpan>(want)));

  // Equal spans are equal lists whatever order their fonts were first met in.
  std::vector<TextSpan> one_font = {Span("a").font("A"), Span("b").font("B")};
  SpanList first{std::vector<TextSpan>{Span("b").font("B")}};
  first.keep_if([](size_t) { return false; });
  first.push_back(one_font[0]);
  first.push_back(one_font[1]);
  EXPECT_TRUE(first == SpanList(std::vector<TextSpan>(one_font)));
  one_font[1].x = 1;
  EXPECT_FALSE(first == SpanList(std::vector<TextSpan>(one_font)));

  list.keep_if([](size_t) { return false; });
  EXPECT_TRUE(list.empty());
  EXPECT_TRUE(list == SpanList());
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

// A page read in parts hands each span to its part: in order, every field kept, a span of no part
// (past the parts, or past the list of parts) dropped, the list left empty.
TEST(SpanList, SplitHandsEachSpanToItsPartInOrder) {
  const std::vector<TextSpan> spans = {
      Span("Alder").at(72, 700).size(10).width(25),
      Span("up").at(300, 100).size(8).font("Helvetica-Bold"),
      Span("Birch").at(110, 700).size(10).width(25).italic(),
      Span("gone").at(1, 2).size(3),
      Span("the side").at(300, 130).size(8).font("Times-Roman").width(30),
      Span("past").at(5, 6).size(7),
  };
  SpanList list{std::vector<TextSpan>(spans)};
  list.set_turned(4);
  const std::vector<uint8_t> part_of = {0, 1, 0, 2, 1};
  std::vector<SpanList> parts = std::move(list).split(part_of, 2);
  EXPECT_TRUE(list.empty());
  EXPECT_TRUE(list == SpanList());
  ASSERT_EQ(parts.size(), 2u);
  ASSERT_EQ(parts[0].size(), 2u);
  ASSERT_EQ(parts[1].size(), 2u);
  expect_same(parts[0].span(0), spans[0], 0);
  expect_same(parts[0].span(1), spans[2], 2);
  expect_same(parts[1].span(0), spans[1], 1);
  TextSpan turned = spans[4];
  turned.turned = true;
  turned.label = true;
  turned.width_known = false;
  expect_same(parts[1].span(1), turned, 4);
  // Each part goes on as a list of its own.
  parts[1].push_back(spans[5]);
  expect_same(parts[1].span(2), spans[5], 5);
  EXPECT_EQ(parts[1].text(1), "the side");
}

// The split releases each of the list's columns once the parts hold its values, and makes the
// parts' at their sizes: it holds at most a quarter of what the list held beside it at any time,
// where copying the spans before releasing the list would hold all of it twice.
TEST(SpanList, SplitHoldsThePageOnce) {
  constexpr size_t kSpans = 20000;
  std::vector<TextSpan> spans;
  spans.reserve(kSpans);
  for (size_t i = 0; i < kSpans; ++i) {
    TextSpan span = Span("w" + std::to_string(i % 1000)).font(i % 2 == 0 ? "Helvetica" : "Symbol");
    span.x = static_cast<float>(i);
    spans.push_back(std::move(span));
  }
  std::vector<uint8_t> part_of(kSpans);
  for (size_t i = 0; i < kSpans; ++i) part_of[i] = static_cast<uint8_t>(i % 7 < 4 ? 0 : 1);
  size_t held = 0;
  std::optional<SpanList> list;
  {
    const tavlo_test::CountedAllocations counted;
    list.emplace(std::move(spans));
    held = counted.bytes();
  }
  size_t peak = 0;
  size_t asked = 0;
  std::vector<SpanList> parts;
  {
    const tavlo_test::CountedAllocations counted;
    parts = std::move(*list).split(part_of, 2);
    peak = counted.peak();
    asked = counted.bytes();
  }
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_EQ(parts[0].size() + parts[1].size(), kSpans);
  EXPECT_LE(peak * 4, held);
  EXPECT_LE(asked, held + 1024);
}

}  // namespace
