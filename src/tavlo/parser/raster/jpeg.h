// Baseline and progressive JPEG data decoded to 8-bit RGB for painting.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tavlo::parser::raster {

struct JpegImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgb;  // 3 bytes a pixel, rows from the top
};

// The image at its own size. Gray and YCbCr data come out through the decoder's own conversion;
// CMYK and YCCK data are read as CMYK (inverted first when an Adobe marker says the encoder
// stored them inverted) and converted as device CMYK. None for data that does not decode, a side
// above limits::kMaxJpegSide, more than limits::kMaxImagePixels pixels, or more scans or memory
// than the limits allow.
std::optional<JpegImage> decode_jpeg(std::span<const uint8_t> data);

}  // namespace tavlo::parser::raster
