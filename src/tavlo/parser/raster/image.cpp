/*
 * Decodes an image's samples, turns them into a premultiplied RGBA pixmap and paints that through
 * the canvas. draw_image drives the work: image_pixmap builds the pixels from decode_samples and
 * the graphics state's fill colour, reduce_pixmap shrinks them when the target is much smaller,
 * and the canvas applies transform, opacity and clip. An image that can't be decoded or drawn adds
 * to images_ and painting goes on.
 */
#include "tavlo/parser/raster/image.h"

#include <cmath>
#include <new>

#include "morvel_shared/floats.h"
#include "tavlo/parser/raster/jpeg.h"
#include "tavlo/parser/raster/painter.h"
#include "tavlo/parser/raster/png_encode.h"

namespace tavlo::parser::raster {
namespace {

using backend::ImageColorSpace;
using backend::RawXObject;

}  // namespace

std::optional<Samples> decode_samples(const RawXObject& image, uint32_t width, uint32_t height) {
  // Without a format the data is raw samples, which can't be read without a colour space and a bit
  // depth.
  if (!image.format) {
    if (!image.color_space || !image.bits_per_component) return std::nullopt;
    std::optional<std::span<const float>> decode;
    if (image.decode) decode = std::span<const float>(*image.decode);
    auto pixels = png_encode::image_pixels(width, height, *image.bits_per_component,
                                           *image.color_space, decode, image.data);
    if (!pixels) return std::nullopt;
    return Samples{pixels->color, std::move(pixels->data)};
  }
  if (*image.format == "DCTDecode") {
    auto jpeg = decode_jpeg(image.data);
    // The JPEG's own size must match the size asked for, because callers index the samples by that
    // width and height.
    if (!jpeg || jpeg->width != width || jpeg->height != height ||
        jpeg->rgb.size() != size_t{width} * height * 3) {
      return std::nullopt;
    }
    return Samples{true, std::move(jpeg->rgb)};
  }
  return std::nullopt;
}

std::optional<Pixmap> image_pixmap(const GState& state, const RawXObject& image) {
  if (!image.width || !image.height || *image.width == 0 || *image.height == 0) {
    return std::nullopt;
  }
  const uint32_t w = *image.width, h = *image.height;
  const size_t count = size_t{w} * h;
  Pixmap out{w, h, {}};

  if (image.image_mask) {
    if (image.format) return std::nullopt;
    // By default a 0 sample paints and a 1 leaves the pixel transparent; a decode array starting
    // with 1 swaps them, which the != below does as an exclusive or.
    const bool inverted = image.decode && !image.decode->empty() && (*image.decode)[0] == 1.0f;
    auto bits =
        png_encode::image_pixels(w, h, 1, ImageColorSpace::device_gray(), std::nullopt, image.data);
    if (!bits) return std::nullopt;
    const uint8_t r = channel_byte(state.fill_color[0]), g = channel_byte(state.fill_color[1]),
                  b = channel_byte(state.fill_color[2]);
    out.rgba.reserve(bits->data.size() * 4);
    for (uint8_t sample : bits->data) {
      if ((sample == 0) != inverted) {
        out.rgba.insert(out.rgba.end(), {r, g, b, 255});
      } else {
        out.rgba.insert(out.rgba.end(), {0, 0, 0, 0});
      }
    }
  } else {
    auto samples = decode_samples(image, w, h);
    if (!samples) return std::nullopt;
    const auto& s = samples->bytes;
    if (samples->rgb) {
      out.rgba.reserve(s.size() / 3 * 4);
      for (size_t i = 0; i + 2 < s.size(); i += 3) {
        out.rgba.insert(out.rgba.end(), {s[i], s[i + 1], s[i + 2], 255});
      }
    } else {
      out.rgba.reserve(s.size() * 4);
      for (uint8_t v : s) out.rgba.insert(out.rgba.end(), {v, v, v, 255});
    }
  }
  // The loops below index count pixels of four bytes, so short or surplus sample data has to be
  // rejected first.
  if (out.rgba.size() != count * 4) return std::nullopt;

  // Only a soft mask of exactly the image's size is applied; one that fails to decode or decodes
  // to RGB leaves the alpha as it was.
  if (const RawXObject* mask = image.soft_mask.get();
      mask && mask->width == image.width && mask->height == image.height) {
    if (auto alpha = decode_samples(*mask, w, h); alpha && !alpha->rgb) {
      const size_t n = std::min(count, alpha->bytes.size());
      for (size_t i = 0; i < n; ++i) out.rgba[4 * i + 3] = alpha->bytes[i];
    }
  }

  // Premultiplies, rounding to nearest: colour 200 at alpha 128 gives (25600 + 127) / 255 = 100.
  // This must follow the soft mask, which sets the final alpha.
  for (size_t i = 0; i < count; ++i) {
    uint8_t* p = &out.rgba[4 * i];
    const unsigned a = p[3];
    for (int k = 0; k < 3; ++k) p[k] = static_cast<uint8_t>((p[k] * a + 127) / 255);
  }
  return out;
}

// Averages blocks of fx by fy pixels; both factors must be at least 1. Sizes round up, so width 10
// with fx 4 gives 3 columns, the last covering 2 pixels. Averaging premultiplied values keeps
// transparent pixels from tinting their neighbours.
Pixmap reduce_pixmap(const Pixmap& pixmap, uint32_t fx, uint32_t fy) {
  const uint32_t w = pixmap.width, h = pixmap.height;
  const uint32_t rw = w / fx + (w % fx != 0), rh = h / fy + (h % fy != 0);
  Pixmap out{rw, rh, std::vector<uint8_t>(size_t{rw} * rh * 4)};
  std::vector<uint64_t> sums(size_t{rw} * 4);
  for (uint32_t j = 0; j < rh; ++j) {
    std::fill(sums.begin(), sums.end(), 0);
    const uint32_t y1 = std::min(h, (j + 1) * fy);
    for (uint32_t y = j * fy; y < y1; ++y) {
      const uint8_t* row = &pixmap.rgba[size_t{y} * w * 4];
      for (uint32_t x = 0; x < w; ++x) {
        uint64_t* s = &sums[size_t{x / fx} * 4];
        for (int k = 0; k < 4; ++k) s[k] += row[size_t{x} * 4 + k];
      }
    }
    // Blocks at the right and bottom edges may be partial, so the divisor is the number of pixels
    // really summed.
    const uint64_t rows = y1 - j * fy;
    for (uint32_t i = 0; i < rw; ++i) {
      const uint64_t cols = std::min(w, (i + 1) * fx) - i * fx;
      const uint64_t n = rows * cols;
      for (int k = 0; k < 4; ++k) {
        out.rgba[(size_t{j} * rw + i) * 4 + k] =
            static_cast<uint8_t>((sums[size_t{i} * 4 + k] + n / 2) / n);
      }
    }
  }
  return out;
}

void Painter::draw_image(const RawXObject& image) {
  std::optional<Pixmap> pixmap;
  try {
    pixmap = image_pixmap(state_, image);
  } catch (const std::bad_alloc&) {
    pixmap.reset();
  }
  if (!pixmap) {
    ++images_;
    return;
  }
  const Transform& ctm = state_.ctm;
  // The lengths on the canvas of the unit square's two sides, which are the image's drawn width
  // and height even when rotated.
  const float hx = std::hypot(ctm.a, ctm.b), hy = std::hypot(ctm.c, ctm.d);
  namespace floats = morvel_shared::floats;
  // Rounding down keeps at least as many pixels as the target needs: width 1000 drawn 300 wide
  // gives factor 3 and 334 columns.
  uint32_t fx =
      floats::saturating_to<uint32_t>(std::floor(float(pixmap->width) / std::max(hx, 1.0f)));
  uint32_t fy =
      floats::saturating_to<uint32_t>(std::floor(float(pixmap->height) / std::max(hy, 1.0f)));
  // An enlarged image gives 0 above, which reduce_pixmap would divide by.
  fx = std::max(fx, 1u);
  fy = std::max(fy, 1u);
  if (fx > 1 || fy > 1) {
    try {
      *pixmap = reduce_pixmap(*pixmap, fx, fy);
    } catch (const std::bad_alloc&) {
      // Drawn unreduced.
    }
  }
  // Maps pixel rows running down onto the unit square with y up: v = 0 lands on y = 1 and v =
  // height on y = 0. It uses the pixmap's size after any reduction.
  const Transform unit{1.0f / float(pixmap->width), 0, 0, -1.0f / float(pixmap->height), 0, 1};
  if (!canvas_->draw_pixmap(*pixmap, unit.then(ctm), state_.fill_alpha, state_.clip)) ++images_;
}

}  // namespace tavlo::parser::raster
