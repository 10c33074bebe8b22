/*
 * Checks how FontStatistics finds a page's body and heading sizes. add() weighs a text by its
 * characters other than white space and adds that to a histogram keyed by tenths of a point;
 * analyze() then takes the heaviest key as the body size and lists clearly larger sizes as
 * headings. Results are current only after analyze().
 */
#include "tavlo/parser/layout/font_statistics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace {

using tavlo::parser::layout::FontStatistics;

TEST(FontStatistics, HistogramKeysTruncateTenthsOfAPoint) {
  struct Case {
    float size;
    int32_t key;
  };
  // 11.96 gives 119.6 and so key 119. A plain cast of NaN or of a value outside int32_t is
  // undefined in C++, so those results are pinned: 0 and the nearest limit.
  const Case cases[] = {
      {11.96f, 119},
      {10.05f, 100},
      {12.0f, 120},
      {0.09f, 0},
      {-11.96f, -119},  // truncation is toward zero
      {NAN, 0},
      {std::numeric_limits<float>::infinity(), std::numeric_limits<int32_t>::max()},
      {-1e30f, std::numeric_limits<int32_t>::min()},
  };
  for (const auto& c : cases) EXPECT_EQ(FontStatistics::histogram_key(c.size), c.key) << c.size;
}

TEST(FontStatistics, WeightCountsNonWhiteSpaceScalarValues) {
  // The literal is split because "\xA0c" would be read as one longer hex escape.
  EXPECT_EQ(FontStatistics::weight_of("a b\xC2\xA0"
                                      "c"),
            3u);  // U+0020 and U+00A0 do not count
  EXPECT_EQ(FontStatistics::weight_of(""), 0u);
  EXPECT_EQ(FontStatistics::weight_of(" \t\xE3\x80\x80"), 0u);  // U+3000 is white space
  EXPECT_EQ(FontStatistics::weight_of("\xE4\xB8\xAD\xE6\x96\x87"), 2u);
}

TEST(FontStatistics, BodyAndHeadingSizes) {
  struct Case {
    const char* name;
    std::vector<std::pair<float, size_t>> sizes;  // size, characters
    float body;
    std::vector<float> headings;
  };
  const Case cases[] = {
      {"one size", {{10, 400}}, 10, {}},
      {"tie goes to the larger key", {{10, 300}, {12, 300}}, 12, {}},
      {"headings largest first, 10.4 not above 10.5",
       {{10, 500}, {10.4f, 20}, {10.6f, 10}, {14, 5}, {18, 3}},
       10,
       {18, 14, 10.6f}},
      {"a truncated size is a heading size as truncated", {{10, 50}, {11.96f, 1}}, 10, {11.9f}},
  };
  for (const auto& c : cases) {
    FontStatistics stats;
    // A run of n letters weighs n, so the table's counts are the histogram's weights.
    for (const auto& [size, count] : c.sizes) stats.add(std::string(count, 'x'), size);
    stats.analyze();
    EXPECT_EQ(stats.body_size, c.body) << c.name;
    EXPECT_EQ(stats.heading_sizes, c.headings) << c.name;
  }
}

TEST(FontStatistics, EmptyHistogramGivesTwelveAndKeepsHeadingSizes) {
  FontStatistics stats;
  stats.add("   ", 20);  // white space only: no key is created
  EXPECT_TRUE(stats.size_histogram.empty());
  stats.analyze();
  EXPECT_EQ(stats.body_size, 12.0f);
  EXPECT_TRUE(stats.heading_sizes.empty());

  // With an empty histogram analyze() sets the body size only, so a value put here beforehand
  // survives.
  stats.heading_sizes = {30};
  stats.analyze();
  EXPECT_EQ(stats.heading_sizes, std::vector<float>{30});
}

TEST(FontStatistics, HistogramOnlyAccumulatesAcrossAnalyses) {
  FontStatistics stats;
  stats.add("abc", 10);
  stats.analyze();
  stats.add("abcdef", 14);
  stats.analyze();
  EXPECT_EQ(stats.body_size, 14.0f);
  // The second analysis sees 3 characters at key 100 and 6 at key 140: the earlier weight is
  // neither lost nor counted twice, and 10, once the body size, is no heading under 14.
  EXPECT_EQ(stats.size_histogram.at(100), 3u);
  EXPECT_TRUE(stats.heading_sizes.empty());
}

}  // namespace
