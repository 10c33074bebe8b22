/*
 * Checks Cover, which remembers painted intervals of integers and passes to the callback of paint
 * only the stretches that were not covered before. The tests paint some intervals with a callback
 * that does nothing, then collect what a last paint reports.
 */
#include "tavlo/parser/fonts/interval_cover.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace tavlo::parser::interval_cover {
namespace {

using Stretches = std::vector<std::pair<uint64_t, uint64_t>>;

TEST(IntervalCover, ReportsOnlyWhatIsNotCoveredYet) {
  struct Case {
    const char* name;
    Stretches painted_before;
    std::pair<uint64_t, uint64_t> paint;
    Stretches expected_new;
  };
  // Both ends of an interval count: with 0 to 4 and 8 to 20 painted, painting 2 to 10 reports just
  // 5 to 7.
  const Case cases[] = {
      {"empty cover", {}, {5, 9}, {{5, 9}}},
      {"fully covered", {{0, 20}}, {5, 9}, {}},
      {"hole in the middle", {{0, 4}, {8, 20}}, {2, 10}, {{5, 7}}},
      {"touching neighbours", {{0, 4}, {10, 12}}, {5, 9}, {{5, 9}}},
      {"covers several", {{3, 3}, {5, 6}, {9, 9}}, {0, 10}, {{0, 2}, {4, 4}, {7, 8}, {10, 10}}},
      {"sticks out at both ends", {{5, 6}}, {4, 7}, {{4, 4}, {7, 7}}},
      {"reversed interval", {}, {9, 5}, {}},
      {"top of the range", {{0, 10}}, {5, UINT64_MAX - 1}, {{11, UINT64_MAX - 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Painting changes the cover, so each case needs a fresh one.
    Cover cover;
    for (auto [a, b] : c.painted_before) cover.paint(a, b, [](uint64_t, uint64_t) {});
    Stretches got;
    cover.paint(c.paint.first, c.paint.second,
                [&](uint64_t a, uint64_t b) { got.emplace_back(a, b); });
    EXPECT_EQ(got, c.expected_new);
  }
}

TEST(IntervalCover, CoveredAfterMerging) {
  Cover cover;
  auto none = [](uint64_t, uint64_t) {};
  cover.paint(1, 2, none);
  cover.paint(4, 5, none);
  cover.paint(3, 3, none);
  for (uint64_t c = 1; c <= 5; ++c) EXPECT_TRUE(cover.covered(c)) << c;
  EXPECT_FALSE(cover.covered(0));
  EXPECT_FALSE(cover.covered(6));
  Stretches got;
  // One stretch on each side and none between shows that 1 to 5 has no gap left.
  cover.paint(0, 6, [&](uint64_t a, uint64_t b) { got.emplace_back(a, b); });
  EXPECT_EQ(got, (Stretches{{0, 0}, {6, 6}}));
}

}  // namespace
}  // namespace tavlo::parser::interval_cover
