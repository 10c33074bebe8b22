// Fuzzes the sample conversion and the PNG encoder. Input: width (1 byte), height (1 byte), bits
// per component (1 byte), colour space selector (1 byte), then the samples; a selector above 3
// picks an indexed space whose palette is the first 12 sample bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "tavlo/parser/png_encode.h"

using tavlo::parser::backend::ImageColorSpace;
namespace png = tavlo::parser::png_encode;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4) return 0;
  const uint32_t width = data[0], height = data[1];
  const uint8_t bits = data[2];
  std::span<const uint8_t> samples(data + 4, size - 4);
  const ImageColorSpace bases[] = {ImageColorSpace::device_gray(), ImageColorSpace::device_rgb(),
                                   ImageColorSpace::device_cmyk()};
  ImageColorSpace cs = bases[data[3] % 3];
  if (data[3] > 3) {
    auto n = std::min<size_t>(samples.size(), 12);
    cs = *ImageColorSpace::indexed(bases[data[3] % 3], data[3],
                                   std::vector<uint8_t>(samples.begin(), samples.begin() + n));
  }
  const std::vector<float> decode = {1, 0, 0.25f, 0.75f, 0, 1, 1, 0};
  std::optional<std::span<const float>> d;
  if (data[3] & 0x40) d = std::span<const float>(decode);
  auto pixels = png::image_pixels(width, height, bits, cs, d, samples);
  if (!pixels) return 0;
  if (pixels->data.size() != size_t{width} * height * (pixels->color ? 3 : 1)) std::abort();
  auto out = png::encode(width, height, pixels->color, pixels->data);
  if (!out || out->size() < 8 + 25 + 12 + 12) std::abort();
  return 0;
}
