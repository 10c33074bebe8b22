/*
 * Checks two steps that prepare text spans for an XY cut: deriving gap thresholds from font sizes,
 * and turning spans into boxes. Each threshold row goes through median_font_size and xycut_config,
 * and some also through debug_text, so one row pins the whole chain. The box table feeds
 * xycut_blocks one span at a time and compares position, trimmed width and height together.
 */
#include "tavlo/parser/layout/xycut_boxes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "support/span_builder.h"

namespace {

using tavlo::parser::layout::median_font_size;
using tavlo::parser::layout::TextSpan;
using tavlo::parser::layout::xycut_blocks;
using tavlo::parser::layout::xycut_config;
using tavlo::parser::xycut::Block;
using tavlo::parser::xycut::debug_text;
using tavlo::parser::xycut::XyCutConfig;
using tavlo_test::Span;

std::vector<TextSpan> sized(std::initializer_list<float> sizes) {
  std::vector<TextSpan> spans;
  for (const float s : sizes) spans.push_back(Span("a").size(s));
  return spans;
}

// The expected gaps are 5, 3 and 0.5 times the median, with lower bounds of 60, 36 and 4. Size 25
// gives 125, 75 and 12.5; size 2 gives 10, 6 and 1, so all three bounds apply. An even count takes
// the upper middle: 10, 11, 12, 13 gives 12. No spans at all also gives 12.
TEST(XyCutConfig, FromTheUpperMedianFontSize) {
  struct Case {
    std::vector<TextSpan> spans;
    float median;
    XyCutConfig config;
    // Null skips the debug text check for that row.
    const char* text;
  };
  const Case cases[] = {
      {{}, 12, {60, 36, 6}, "XyCutConfig { min_x_gap: 60.0, min_y_gap: 36.0, min_gutter: 6.0 }"},
      {sized({13, 10, 12, 11}), 12, {60, 36, 6}, nullptr},
      {sized({20}),
       20,
       {100, 60, 10},
       "XyCutConfig { min_x_gap: 100.0, min_y_gap: 60.0, min_gutter: 10.0 }"},
      {sized({25, 25, 9}),
       25,
       {125, 75, 12.5f},
       "XyCutConfig { min_x_gap: 125.0, min_y_gap: 75.0, min_gutter: 12.5 }"},
      {sized({2, 2, 2}), 2, {60, 36, 4}, nullptr},  // the bounds
      {sized({-10}), -10, {60, 36, 4}, nullptr},
      {sized({NAN}), NAN, {60, 36, 4}, nullptr},  // a product that is not a number takes the bound
      {sized({std::numeric_limits<float>::infinity()}),
       std::numeric_limits<float>::infinity(),
       {std::numeric_limits<float>::infinity(), std::numeric_limits<float>::infinity(),
        std::numeric_limits<float>::infinity()},
       "XyCutConfig { min_x_gap: inf, min_y_gap: inf, min_gutter: inf }"},
  };
  for (const auto& c : cases) {
    const float m = median_font_size(c.spans);
    // NaN is unequal to itself, so EXPECT_EQ could not match this row.
    if (std::isnan(c.median)) {
      EXPECT_TRUE(std::isnan(m));
    } else {
      EXPECT_EQ(m, c.median);
    }
    EXPECT_EQ(xycut_config(c.spans), c.config) << c.median;
    if (c.text) {
      EXPECT_EQ(debug_text(xycut_config(c.spans)), c.text);
    }
  }
}

TEST(XyCutConfig, DebugTextKeepsShortestDigits) {
  EXPECT_EQ(debug_text(XyCutConfig{66.5f, 39.9f, 0.1f}),
            "XyCutConfig { min_x_gap: 66.5, min_y_gap: 39.9, min_gutter: 0.1 }");
  // Large values print without an exponent, and negative zero keeps its sign.
  EXPECT_EQ(debug_text(XyCutConfig{1234567.0f, -0.0f, NAN}),
            "XyCutConfig { min_x_gap: 1234567.0, min_y_gap: -0.0, min_gutter: NaN }");
}

TEST(XyCutConfig, MedianWithNotANumbersStaysSound) {
  // NaN sizes compare as equal to everything; the sort must not fault and must stay the same.
  std::vector<TextSpan> spans;
  // NaN lands on every third span, mixed among sizes that fall from 39 to -9.
  for (int i = 0; i < 50; ++i) spans.push_back(Span("a").size(i % 3 == 0 ? NAN : 40.0f - i));
  const float first = median_font_size(spans);
  const float second = median_font_size(spans);
  // Either a number or NaN is accepted, as long as both calls agree.
  EXPECT_TRUE(first == second || (std::isnan(first) && std::isnan(second)));
}

// At size 10 the estimate is 5 per character, so abc gives 15. Each trailing space byte takes off
// 2.5: two spaces turn 30 into 25, and four would turn 2 into -8, which is clamped to 0.
TEST(XyCutBlocks, VisibleWidthOfEachSpan) {
  struct Case {
    const char* name;
    TextSpan span;
    Block box;
  };
  const Case cases[] = {
      {"measured", Span("abc").at(100, 700).size(10).width(20), {100, 700, 20, 10}},
      {"unmeasured: the estimate", Span("abc").at(100, 700).size(10), {100, 700, 15, 10}},
      {"two trailing spaces lose 5",
       Span("abc  ").at(100, 700).size(10).width(30),
       {100, 700, 25, 10}},
      {"no-break space counts two bytes",
       Span("abc\xC2\xA0").at(100, 700).size(10).width(30),
       {100, 700, 25, 10}},
      {"never below zero", Span("a    ").at(100, 700).size(10).width(2), {100, 700, 0, 10}},
      {"leading spaces stay", Span("  abc").at(100, 700).size(10).width(30), {100, 700, 30, 10}},
  };
  for (const auto& c : cases) {
    const auto boxes = xycut_blocks(std::vector<TextSpan>{c.span});
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], c.box) << c.name;
  }
  // A width that is negative or not a number is replaced by the estimate.
  TextSpan odd = Span("ab").at(0, 0).size(10);
  odd.width = -4;
  EXPECT_EQ(xycut_blocks(std::vector<TextSpan>{odd})[0].width, 10.0f);
  odd.width = NAN;
  EXPECT_EQ(xycut_blocks(std::vector<TextSpan>{odd})[0].width, 10.0f);
  EXPECT_TRUE(xycut_blocks(std::vector<TextSpan>{}).empty());
}

}  // namespace
