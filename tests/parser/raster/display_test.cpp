/*
 * Feeds single floats to display_f32 and compares the text: the shortest digits that identify the
 * float, written as a plain decimal without an exponent.
 */
#include "tavlo/parser/raster/display.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

using tavlo::parser::raster::display_f32;

TEST(DisplayF32, ShortestPlainDecimal) {
  // Negative zero keeps its sign, and 1e-40f is subnormal, below the smallest normal float.
  struct Case {
    float value;
    const char* text;
  } cases[] = {
      {0.0f, "0"},
      {-0.0f, "-0"},
      {-2.5f, "-2.5"},
      {150.0f, "150"},
      {7200.0f, "7200"},
      {-72.0f, "-72"},
      {0.1f, "0.1"},
      {1.5e-5f, "0.000015"},
      {123.456f, "123.456"},
      {1e30f, "1000000000000000000000000000000"},
      {1e-40f, "0.0000000000000000000000000000000000000001"},
      {std::numeric_limits<float>::quiet_NaN(), "NaN"},
      {std::numeric_limits<float>::infinity(), "inf"},
      {-std::numeric_limits<float>::infinity(), "-inf"},
  };
  for (const auto& c : cases) EXPECT_EQ(display_f32(c.value), c.text) << c.text;
}

}  // namespace
