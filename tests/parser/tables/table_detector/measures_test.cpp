#include "tavlo/parser/tables/table_detector/measures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "morvel_shared/floats.h"

namespace {

using tavlo::parser::table_detector::upper_median;

// The element a full sort under the total order puts at the middle, to the bit.
uint32_t sorted_middle(std::vector<float> values) {
  std::sort(values.begin(), values.end(), morvel_shared::floats::total_less<float>);
  return std::bit_cast<uint32_t>(values[values.size() / 2]);
}

TEST(UpperMedian, IsTheMiddleOfTheTotalOrder) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  std::mt19937 random(3);
  // Sizes with many repeats, signed zeros, infinities and NaNs of both signs: the total order
  // puts -NaN first and NaN last, and -0 before 0.
  const std::vector<float> pool = {10, 10, 12, 9.5f, 0.0f, -0.0f, inf, -inf, nan, -nan, 1e-40f};
  for (size_t n = 1; n <= 40; ++n) {
    for (int round = 0; round < 20; ++round) {
      std::vector<float> values(n);
      for (float& v : values) v = pool[random() % pool.size()];
      EXPECT_EQ(std::bit_cast<uint32_t>(upper_median(values)), sorted_middle(values)) << n;
    }
  }
  EXPECT_EQ(upper_median({3, 1, 2, 4}), 3.0f);  // the upper of the two middle values
  EXPECT_TRUE(std::isnan(upper_median({})));
}

}  // namespace
