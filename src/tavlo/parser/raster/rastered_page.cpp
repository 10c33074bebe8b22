/*
 * Turns a painted RGBA page into a PNG by letting the encoder ask for one row at a time and
 * copying each pixel's colour bytes into it, so no second full-size buffer is built here.
 */
#include "tavlo/parser/raster/rastered_page.h"

#include <stdexcept>

#include "tavlo/parser/raster/png_encode.h"

namespace tavlo::parser::raster {

std::vector<uint8_t> RasteredPage::to_png() const {
  // Widened before multiplying, since a width of 2^30 times 4 would wrap to 0 in 32 bits and
  // misplace the row offsets.
  const size_t row_bytes = static_cast<size_t>(width) * 4;
  if (rgba.size() != row_bytes * height) {
    throw std::logic_error("an RGB buffer of width * height pixels encodes");
  }
  auto png = png_encode::encode_rows(width, height, true, png_encode::kFastLevel,
                                     [&](uint32_t y, std::span<uint8_t> row) {
                                       const uint8_t* src = rgba.data() + row_bytes * y;
                                       for (uint32_t x = 0; x < width; ++x) {
                                         row[3 * x] = src[4 * x];
                                         row[3 * x + 1] = src[4 * x + 1];
                                         row[3 * x + 2] = src[4 * x + 2];
                                       }
                                     });
  if (!png) throw std::logic_error("an RGB buffer of width * height pixels encodes");
  return std::move(*png);
}

}  // namespace tavlo::parser::raster
