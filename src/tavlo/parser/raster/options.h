// What a caller asks of a page render.
#pragma once

#include <cstdint>

namespace tavlo::parser::raster {

// Which box of the page becomes the canvas.
enum class Region : uint8_t { Crop, Media };

struct RasterOptions {
  // Pixels per inch; a point is 1/72 inch.
  float dpi = 150;
  Region region = Region::Crop;
};

}  // namespace tavlo::parser::raster
