// Image XObjects turned into premultiplied pixels for the page canvas.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "tavlo/parser/backend/image.h"
#include "tavlo/parser/raster/canvas.h"
#include "tavlo/parser/raster/gstate.h"

namespace tavlo::parser::raster {

// 8-bit samples, rows from the top: RGB (3 bytes a pixel) or gray (1 byte).
struct Samples {
  bool rgb = false;
  std::vector<uint8_t> bytes;
};

// The image's samples: converted from the decoded stream data through its colour space, or
// decoded from JPEG data of exactly width x height pixels. None for every other codec and for
// data that does not convert.
std::optional<Samples> decode_samples(const backend::RawXObject& image, uint32_t width,
                                      uint32_t height);

// The image as premultiplied RGBA pixels of its own size: stencil masks in the fill colour,
// samples opaque, a soft mask of the same size as alpha. None when it cannot be made.
std::optional<Pixmap> image_pixmap(const GState& state, const backend::RawXObject& image);

// The pixmap averaged over blocks of fx x fy pixels (smaller blocks at the right and bottom).
Pixmap reduce_pixmap(const Pixmap& pixmap, uint32_t fx, uint32_t fy);

}  // namespace tavlo::parser::raster
