// Image samples as a PDF stores them turned into 8-bit pixels, and 8-bit pixels into PNG files.
//
// Pixel buffers run row after row from the top, left to right, without padding: one byte per
// pixel for gray, three (R, G, B) for colour.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "tavlo/parser/backend/color_space.h"

namespace tavlo::parser::png_encode {

struct Pixels {
  bool color = false;  // three bytes per pixel when set, one gray byte otherwise
  std::vector<uint8_t> data;
  bool operator==(const Pixels&) const = default;
};

// Converts packed samples (1, 2, 4, 8 or 16 bits per component, rows starting on byte
// boundaries) into gray or RGB pixels, applying a Decode list when it has two numbers for every
// component. None when a precondition fails: unsupported bit depth, zero size, too few sample
// bytes, more than limits::kMaxImagePixels pixels, or a palette index outside the palette.
std::optional<Pixels> image_pixels(uint32_t width, uint32_t height, uint8_t bits_per_component,
                                   const backend::ImageColorSpace& color_space,
                                   std::optional<std::span<const float>> decode,
                                   std::span<const uint8_t> samples);

// A complete PNG file (8-bit gray or RGB, no interlace, one IDAT chunk). None when the size is
// zero or the pixel bytes do not hold exactly width x height pixels.
std::optional<std::vector<uint8_t>> encode(uint32_t width, uint32_t height, bool color,
                                           std::span<const uint8_t> pixels);

// zlib compression levels. Files are written at zlib's default; a rendered page, large and mostly
// flat colour, at a level that takes half the time and on text pages costs a few per cent in size
// (up to a third on a nearly empty page).
inline constexpr int kDefaultLevel = 6;
inline constexpr int kFastLevel = 3;

// The same file with the rows asked for one at a time, top first, compressed at `level`: `row`
// fills a buffer of width x channels bytes for the row it is given, so a caller holding pixels in
// another layout never builds a second whole image. None when a side is zero or zlib refuses the
// level.
std::optional<std::vector<uint8_t>> encode_rows(
    uint32_t width, uint32_t height, bool color, int level,
    const std::function<void(uint32_t y, std::span<uint8_t> row)>& row);

// Appends one chunk: length, type, data and the CRC-32 of type and data.
void write_chunk(std::vector<uint8_t>& out, const std::array<uint8_t, 4>& type,
                 std::span<const uint8_t> data);

}  // namespace tavlo::parser::png_encode
