/*
 * Pins how floating-point values are converted, rounded, compared and ordered at the edges: NaN,
 * infinities, signed zeros and values outside the target type. Conversions truncate toward zero
 * and clamp to the target's range, with NaN giving 0. Rounding to an integer type combines the
 * rounding and the clamping. The last test sorts one list with total_less and checks each
 * position.
 */
#include "morvel_shared/floats.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <vector>

namespace morvel_shared::floats {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(Floats, SaturatingToUnsigned) {
  struct Case {
    float in;
    uint32_t out;
  };
  // 4294967296 is 2^32, one more than uint32_t can hold, so it has to clamp; a plain cast of it
  // would be undefined behaviour.
  const Case cases[] = {
      {kNaN, 0},          {-kNaN, 0}, {-1.5f, 0},
      {-0.0f, 0},         {0.0f, 0},  {0.99f, 0},
      {1.0f, 1},          {2.7f, 2},  {4294967296.0f, UINT32_MAX},
      {kInf, UINT32_MAX}, {-kInf, 0}, {1e30f, UINT32_MAX},
  };
  for (const auto& c : cases) EXPECT_EQ(saturating_to<uint32_t>(c.in), c.out) << c.in;
  EXPECT_EQ(saturating_to<uint8_t>(300.0f), 255);
  EXPECT_EQ(saturating_to<uint16_t>(65535.9f), 65535);
}

TEST(Floats, SaturatingToSigned) {
  EXPECT_EQ(saturating_to<int32_t>(kNaN), 0);
  EXPECT_EQ(saturating_to<int32_t>(-kInf), INT32_MIN);
  EXPECT_EQ(saturating_to<int32_t>(kInf), INT32_MAX);
  EXPECT_EQ(saturating_to<int32_t>(-2.7f), -2);
  EXPECT_EQ(saturating_to<int64_t>(1e30), INT64_MAX);
}

TEST(Floats, RoundHalfAwayFromZero) {
  struct Case {
    float in;
    float out;
  };
  // Negative and positive zero compare equal, so the -0.4 case does not check the sign of its
  // result.
  const Case cases[] = {{0.5f, 1.0f},   {1.5f, 2.0f},    {2.5f, 3.0f},   {-0.5f, -1.0f},
                        {-2.5f, -3.0f}, {2.4999f, 2.0f}, {-0.4f, -0.0f}, {0.0f, 0.0f}};
  for (const auto& c : cases) EXPECT_EQ(round_half_away(c.in), c.out) << c.in;
  // NaN is unequal to itself, so it cannot go in the table above.
  EXPECT_TRUE(std::isnan(round_half_away(kNaN)));
  EXPECT_EQ(round_to<uint32_t>(2.5f), 3u);
  // Rounds to -3 first, then clamps to 0.
  EXPECT_EQ(round_to<uint32_t>(-2.5f), 0u);
  EXPECT_EQ(round_to<int32_t>(-2.5f), -3);
}

TEST(Floats, MinMaxSkipNaN) {
  EXPECT_EQ(min_skip_nan(kNaN, 2.0f), 2.0f);
  EXPECT_EQ(min_skip_nan(2.0f, kNaN), 2.0f);
  EXPECT_EQ(max_skip_nan(kNaN, -3.0f), -3.0f);
  EXPECT_EQ(min_skip_nan(1.0f, 2.0f), 1.0f);
  EXPECT_EQ(max_skip_nan(1.0f, 2.0f), 2.0f);
  EXPECT_TRUE(std::isnan(min_skip_nan(kNaN, kNaN)));
  EXPECT_EQ(max_skip_nan(-kInf, kInf), kInf);
}

TEST(Floats, TotalOrderSortsEverything) {
  std::vector<float> v = {3.0f, kNaN, -0.0f, -kInf, 0.0f, -kNaN, kInf, -1.0f, 1e-45f};
  // std::sort needs a strict weak ordering, which plain < does not give once NaN is in the list.
  std::sort(v.begin(), v.end(), [](float a, float b) { return total_less(a, b); });
  EXPECT_TRUE(std::isnan(v[0]) && std::signbit(v[0]));
  EXPECT_EQ(v[1], -kInf);
  EXPECT_EQ(v[2], -1.0f);
  // The == holds for both zeros; the sign bit tells that the negative one came first.
  EXPECT_TRUE(v[3] == 0.0f && std::signbit(v[3]));
  EXPECT_TRUE(v[4] == 0.0f && !std::signbit(v[4]));
  EXPECT_EQ(v[5], 1e-45f);
  EXPECT_EQ(v[6], 3.0f);
  EXPECT_EQ(v[7], kInf);
  EXPECT_TRUE(std::isnan(v[8]) && !std::signbit(v[8]));
  EXPECT_EQ(total_compare(1.0f, 1.0f), 0);
  EXPECT_LT(total_compare(1.0, 2.0), 0);
}

}  // namespace
}  // namespace morvel_shared::floats
