// Fuzzes the sample conversion and the PNG encoder. Input: width and height (2 bytes each,
// big-endian, so that the pixel bound is within reach), bits per component, a colour space
// selector, the highest palette index and the palette length (2 bytes, big-endian), then the
// palette, then the samples. The selector's value modulo 3 picks gray, RGB or CMYK; bit 0x80
// makes that space the base of an indexed space with the palette (at most 256 entries of the
// base); bit 0x40 adds a Decode array.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "tavlo/parser/raster/png_encode.h"

using tavlo::parser::backend::ImageColorSpace;
namespace png = tavlo::parser::png_encode;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr size_t kHeader = 9;
  if (size < kHeader) return 0;
  const uint32_t width = uint32_t{data[0]} << 8 | data[1];
  const uint32_t height = uint32_t{data[2]} << 8 | data[3];
  const uint8_t bits = data[4];
  const uint8_t selector = data[5];
  const uint8_t hival = data[6];
  std::span<const uint8_t> rest(data + kHeader, size - kHeader);
  const ImageColorSpace bases[] = {ImageColorSpace::device_gray(), ImageColorSpace::device_rgb(),
                                   ImageColorSpace::device_cmyk()};
  ImageColorSpace cs = bases[selector % 3];
  if (selector & 0x80) {
    const size_t wanted = size_t{data[7]} << 8 | data[8];
    const size_t n = std::min({wanted, 256 * cs.components(), rest.size()});
    cs = *ImageColorSpace::indexed(cs, hival, std::vector<uint8_t>(rest.begin(), rest.begin() + n));
    rest = rest.subspan(n);
  }
  const std::vector<float> decode = {1, 0, 0.25f, 0.75f, 0, 1, 1, 0};
  std::optional<std::span<const float>> d;
  if (selector & 0x40) d = std::span<const float>(decode);
  auto pixels = png::image_pixels(width, height, bits, cs, d, rest);
  if (!pixels) return 0;
  if (pixels->data.size() != size_t{width} * height * (pixels->color ? 3 : 1)) std::abort();
  auto out = png::encode(width, height, pixels->color, pixels->data);
  if (!out || out->size() < 8 + 25 + 12 + 12) std::abort();
  return 0;
}
