// A painted page: its pixels and what could not be painted on it.
#pragma once

#include <cstdint>
#include <vector>

namespace tavlo::parser::raster {

struct RasteredPage {
  // 4 bytes a pixel (red, green, blue, alpha), rows from the top, width x 4 bytes a row. The
  // canvas starts opaque and every paint blends over it, so alpha is 255 throughout.
  std::vector<uint8_t> rgba;
  uint32_t width = 0;
  uint32_t height = 0;
  // Text-showing operations not painted completely.
  uint32_t text_runs = 0;
  // Image XObjects that could not be drawn.
  uint32_t images = 0;
  // Inline images met (none is painted).
  uint32_t inline_images = 0;
  // Shadings ("sh") and fills or strokes whose colour space is a pattern.
  uint32_t shadings = 0;
  // The page's own content streams that were missing or failed to decode.
  uint32_t undecodable_content_streams = 0;
  // Text-showing operations painted with a built-in substitute font program.
  uint32_t substituted_text_runs = 0;

  // The page as an 8-bit RGB PNG file (alpha dropped).
  std::vector<uint8_t> to_png() const;
};

}  // namespace tavlo::parser::raster
