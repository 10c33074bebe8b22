/*
 * Checks the steps from colour operands to canvas bytes: `number` picks the numeric operands,
 * PaintSpace::color turns them into RGB within 0 to 1 or into nothing, and paint_bytes joins RGB
 * and alpha into four bytes. The inputs include short lists, out-of-range values and NaN.
 */
#include "tavlo/parser/raster/paint_space.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

namespace {

using namespace tavlo::parser::raster;
using tavlo::parser::backend::ImageColorSpace;

// The highest index is 3, so a full lookup has 4 x 3 = 12 bytes. With a shorter one, color gives
// nothing for the missing entry.
PaintSpace indexed_rgb(std::vector<uint8_t> lookup) {
  return PaintSpace::Indexed{std::make_shared<const ImageColorSpace>(
      *ImageColorSpace::indexed(ImageColorSpace::device_rgb(), 3, lookup))};
}

TEST(PaintSpace, Colors) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<uint8_t> palette = {255, 0, 0, 0, 255, 0, 0, 0, 255, 128, 128, 0};
  // Missing components count as 0. An index is rounded, then clamped: 1.5 gives entry 2 and 7.6
  // gives entry 3. Other yields a gray of 1 minus the largest tint, skipping NaN: 0.2, NaN, 0.6
  // gives 0.4.
  struct Case {
    PaintSpace space;
    std::vector<float> components;
    std::optional<Rgb> color;
  } cases[] = {
      {PaintSpace::Gray{}, {}, Rgb{0, 0, 0}},
      {PaintSpace::Gray{}, {0.25f}, Rgb{0.25f, 0.25f, 0.25f}},
      {PaintSpace::Rgb{}, {1.5f, -2, 0.5f}, Rgb{1, 0, 0.5f}},
      {PaintSpace::Cmyk{}, {0, 0, 0, 1}, Rgb{0, 0, 0}},
      {PaintSpace::Cmyk{}, {0, 0, 0, 0}, Rgb{1, 1, 1}},
      {PaintSpace::Cmyk{}, {1, 0, 0, 0}, Rgb{0, 1, 1}},
      {PaintSpace::Cmyk{}, {0.5f, 0, 0}, Rgb{0.5f, 1, 1}},
      {indexed_rgb(palette), {7.6f}, Rgb{128 / 255.0f, 128 / 255.0f, 0}},
      {indexed_rgb(palette), {-2}, Rgb{1, 0, 0}},
      {indexed_rgb(palette), {1.5f}, Rgb{0, 0, 1}},
      {indexed_rgb(palette), {}, std::nullopt},
      {indexed_rgb({255, 0, 0, 0, 255, 0, 0, 0}), {3}, std::nullopt},
      {PaintSpace::Pattern{}, {1, 0, 0}, std::nullopt},
      {PaintSpace::Other{1}, {0.25f}, Rgb{0.75f, 0.75f, 0.75f}},
      {PaintSpace::Other{1}, {1}, Rgb{0, 0, 0}},
      {PaintSpace::Other{3}, {0.2f, nan, 0.6f}, Rgb{0.4f, 0.4f, 0.4f}},
      {PaintSpace::Other{0}, {1}, Rgb{1, 1, 1}},
  };
  for (const auto& c : cases) {
    auto got = c.space.color(c.components);
    ASSERT_EQ(got.has_value(), c.color.has_value());
    if (!got) continue;
    for (int i = 0; i < 3; ++i) EXPECT_FLOAT_EQ((*got)[i], (*c.color)[i]) << i;
  }
}

TEST(PaintSpace, CanvasBytes) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_EQ(paint_bytes(Rgb{1, 0, 0.5f}, 1), (Rgba8{255, 0, 128, 255}));
  // NaN becomes 0, and green stays 255 under alpha 0, so the colour is not premultiplied here.
  EXPECT_EQ(paint_bytes(Rgb{nan, 2, -1}, nan), (Rgba8{0, 255, 0, 0}));
  EXPECT_EQ(paint_bytes(Rgb{0, 0, 0}, 0.5f), (Rgba8{0, 0, 0, 128}));
  EXPECT_EQ(paint_bytes(Rgb{0, 0, 0}, 3), (Rgba8{0, 0, 0, 255}));
}

TEST(PaintSpace, NumberSkipsNonNumbers) {
  using tavlo::parser::raw::PdfValue;
  // The name and the string leave no gap: 0.5 moves up to second place.
  std::vector<PdfValue> operands = {PdfValue(int64_t{2}), PdfValue::name("P0"), PdfValue(0.5f),
                                    PdfValue::string("x")};
  EXPECT_EQ(number(operands), (std::vector<float>{2, 0.5f}));
}

}  // namespace
