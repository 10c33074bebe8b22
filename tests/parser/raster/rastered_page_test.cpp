/*
 * Encodes small RGBA pages as PNG and decodes them again to compare size and colours, and expects
 * an exception when the buffer does not fit the page size.
 */
#include "tavlo/parser/raster/rastered_page.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "support/png_reader.h"

namespace {

using tavlo::parser::raster::RasteredPage;

TEST(RasteredPage, PngHoldsTheColourBytes) {
  RasteredPage page;
  page.width = 3;
  page.height = 2;
  // Every colour byte is different, so swapped channels, pixels or rows would show.
  page.rgba = {1,  2,  3,  255, 4,  5,  6,  255, 7,  8,  9,  255,
               10, 11, 12, 255, 13, 14, 15, 255, 16, 17, 18, 255};
  auto png = page.to_png();
  std::string error;
  auto decoded = tavlo_test::read_png(png, &error);
  ASSERT_TRUE(decoded) << error;
  EXPECT_EQ(decoded->width, 3u);
  EXPECT_EQ(decoded->height, 2u);
  EXPECT_TRUE(decoded->color);
  // Alpha is dropped: 6 pixels x 3 bytes leave 18 of the 24.
  EXPECT_EQ(decoded->pixels,
            (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18}));
  EXPECT_EQ(tavlo_test::pngcheck_accepts(png), std::optional<bool>(true));
}

TEST(RasteredPage, WrongBufferIsAFault) {
  RasteredPage page;
  page.width = 2;
  page.height = 2;
  // A 2 x 2 page needs 16 bytes.
  page.rgba.resize(3);
  EXPECT_THROW(page.to_png(), std::logic_error);
}

}  // namespace
