/*
 * Checks how one image sample in a gray, RGB, CMYK or palette color space becomes output bytes. A
 * table of spaces and components is run through push_pixel into a buffer that already holds a
 * byte. Separate tests then cover palette entries missing from the lookup bytes, the queries on a
 * space, and a call with too few components.
 */
#include "tavlo/parser/backend/color_space.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

namespace tavlo::parser::backend {
namespace {

// The dereference relies on indexed accepting a device space as base. A lookup shorter than hival
// + 1 entries is accepted too, which the short palette test depends on.
ImageColorSpace rgb_palette(uint8_t hival, std::vector<uint8_t> lookup) {
  return *ImageColorSpace::indexed(ImageColorSpace::device_rgb(), hival, std::move(lookup));
}

TEST(ImageColorSpace, PushPixel) {
  struct Case {
    const char* name;
    ImageColorSpace cs;
    std::vector<float> components;
    std::vector<uint8_t> expected;
  };
  // Scaling is by 255 after clamping: 0.5 gives 127.5, which rounds to 128. In the unclamped CMYK
  // row K is 0.5, so red is (1 + 1) * 0.5 = 1, or 255, and green is 0.5 * 0.5 = 0.25, or 63.75,
  // rounded to 64. For palettes, 3.6 becomes index 3 and is capped at hival 2, although the lookup
  // holds a fourth entry.
  const Case cases[] = {
      {"gray", ImageColorSpace::device_gray(), {0.5f}, {128}},
      {"gray rounds half away from zero", ImageColorSpace::device_gray(), {0.5f / 255.0f}, {1}},
      {"gray NaN", ImageColorSpace::device_gray(), {NAN}, {0}},
      {"gray clamps", ImageColorSpace::device_gray(), {-3.0f}, {0}},
      {"rgb clamps each component",
       ImageColorSpace::device_rgb(),
       {0.5f, 1.2f, -1.0f},
       {128, 255, 0}},
      {"cmyk white", ImageColorSpace::device_cmyk(), {0, 0, 0, 0}, {255, 255, 255}},
      {"cmyk full black", ImageColorSpace::device_cmyk(), {0, 0, 0, 1}, {0, 0, 0}},
      {"cmyk cyan", ImageColorSpace::device_cmyk(), {1, 0, 0, 0}, {0, 255, 255}},
      // C is not clamped before 1 - C: a negative cyan brightens red past 1, then clamps.
      {"cmyk unclamped components",
       ImageColorSpace::device_cmyk(),
       {-1, 0.5f, 0, 0.5f},
       {255, 64, 128}},
      {"cmyk K clamped", ImageColorSpace::device_cmyk(), {0, 0, 0, 2}, {0, 0, 0}},
      {"indexed rounds the index down",
       rgb_palette(2, {1, 2, 3, 4, 5, 6, 7, 8, 9}),
       {1.4f},
       {4, 5, 6}},
      {"indexed index capped at hival",
       rgb_palette(2, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}),
       {3.6f},
       {7, 8, 9}},
      {"indexed negative index", rgb_palette(2, {1, 2, 3, 4, 5, 6, 7, 8, 9}), {-5.0f}, {1, 2, 3}},
      {"indexed gray palette",
       *ImageColorSpace::indexed(ImageColorSpace::device_gray(), 1, {0, 200}),
       {1.0f},
       {200}},
      {"indexed cmyk palette",
       *ImageColorSpace::indexed(ImageColorSpace::device_cmyk(), 0, {0, 0, 0, 255}),
       {0.0f},
       {0, 0, 0}},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> out = {42};  // appended to, never replaced
    EXPECT_TRUE(c.cs.push_pixel(c.components, out)) << c.name;
    std::vector<uint8_t> expected = {42};
    expected.insert(expected.end(), c.expected.begin(), c.expected.end());
    EXPECT_EQ(out, expected) << c.name;
  }
}

TEST(ImageColorSpace, PaletteEntryBeyondLookupAppendsNothing) {
  // Index 2 is within hival, so capping does not catch it; its bytes 6 to 8 start just past the
  // six supplied.
  auto cs = rgb_palette(3, {1, 2, 3, 4, 5, 6});  // two entries, hival 3
  std::vector<uint8_t> out;
  EXPECT_TRUE(cs.push_pixel(std::vector<float>{1.0f}, out));
  // The successful call appended 4, 5, 6, which must go before the emptiness check means anything.
  out.clear();
  EXPECT_FALSE(cs.push_pixel(std::vector<float>{2.0f}, out));
  EXPECT_TRUE(out.empty());
  // A partial last entry does not count.
  auto partial = rgb_palette(1, {1, 2, 3, 4, 5});
  EXPECT_FALSE(partial.push_pixel(std::vector<float>{1.0f}, out));
}

TEST(ImageColorSpace, ShapeOfEachSpace) {
  EXPECT_EQ(ImageColorSpace::device_gray().components(), 1u);
  EXPECT_EQ(ImageColorSpace::device_rgb().components(), 3u);
  EXPECT_EQ(ImageColorSpace::device_cmyk().components(), 4u);
  auto idx = *ImageColorSpace::indexed(ImageColorSpace::device_cmyk(), 0, {});
  EXPECT_EQ(idx.components(), 1u);
  EXPECT_EQ(idx.base(), ImageColorSpace::device_cmyk());
  EXPECT_FALSE(idx.gray_output());
  EXPECT_TRUE(ImageColorSpace::indexed(ImageColorSpace::device_gray(), 0, {})->gray_output());
  // An indexed space cannot be the base of another.
  EXPECT_FALSE(ImageColorSpace::indexed(idx, 0, {}).has_value());
  // clone is deep: changing the copy's source does not reach it.
  auto copy = rgb_palette(0, {9, 9, 9}).clone();
  // The source was a temporary and is already destroyed here, so the copy has to own its bytes.
  EXPECT_EQ(copy.lookup(), (std::vector<uint8_t>{9, 9, 9}));
}

TEST(ImageColorSpace, TooFewComponentsIsAnInvariantFault) {
  std::vector<uint8_t> out;
  EXPECT_THROW(ImageColorSpace::device_rgb().push_pixel(std::vector<float>{1, 1}, out),
               std::invalid_argument);
}

}  // namespace
}  // namespace tavlo::parser::backend
