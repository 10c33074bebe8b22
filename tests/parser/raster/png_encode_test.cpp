/*
 * Checks the path from raw image samples to PNG bytes: samples are converted to 8-bit gray or RGB
 * pixels, and such pixels are encoded and read back. Encoded images go through one shared helper
 * that decodes them with separate code, so an encoder error cannot be hidden by a matching decoder
 * error. Other tests compare exact bytes of the file layout and of a single chunk. Refusals are
 * reported as empty optionals, and the tests cover bad sizes, bit depths, buffers and compression
 * levels. The last test joins the two halves by encoding converted CMYK pixels.
 */
#include "tavlo/parser/raster/png_encode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>

#include "support/png_reader.h"
#include "tavlo/limits.h"

namespace tavlo::parser::png_encode {
namespace {

using backend::ImageColorSpace;

// Checks a PNG with the independent reader (and pngcheck when installed) and returns its pixels.
tavlo_test::DecodedPng decode_checked(const std::vector<uint8_t>& png) {
  std::string error;
  auto decoded = tavlo_test::read_png(png, &error);
  EXPECT_TRUE(decoded.has_value()) << error;
  std::string output;
  auto accepted = tavlo_test::pngcheck_accepts(png, &output);
  // An empty result means pngcheck gave no verdict, so the check is skipped instead of failing on
  // machines without the tool.
  if (accepted.has_value()) {
    EXPECT_TRUE(*accepted) << output;
  }
  // A failed read has already been recorded above. Returning an empty image lets the caller's
  // comparisons fail normally instead of dereferencing an empty optional.
  return decoded.value_or(tavlo_test::DecodedPng{});
}

TEST(PngEncode, OneGrayPixelLayout) {
  auto png = encode(1, 1, false, std::vector<uint8_t>{0x7F});
  ASSERT_TRUE(png.has_value());
  // These 29 bytes are the 8-byte signature, then the IHDR length 13, its type and its 13 data
  // bytes: width 1, height 1, bit depth 8, color type 0 (gray) and three zero method bytes. The
  // IHDR CRC follows and is not compared here, which puts the IDAT length at offset 33 and its
  // type at 37.
  const std::vector<uint8_t> head = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A,  // signature
                                     0,    0,    0,    13,   'I',  'H',  'D',  'R',  0, 0, 0,
                                     1,    0,    0,    0,    1,    8,    0,    0,    0, 0};
  // Must hold before the fixed offsets and the last 12 bytes are read: 4 is the IHDR CRC and 12 an
  // empty IEND chunk.
  ASSERT_GT(png->size(), head.size() + 4 + 12);
  EXPECT_TRUE(std::equal(head.begin(), head.end(), png->begin()));
  // IDAT right after IHDR, IEND last with its fixed CRC.
  EXPECT_EQ(std::string(png->begin() + 37, png->begin() + 41), "IDAT");
  const std::vector<uint8_t> iend = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
  EXPECT_TRUE(std::equal(iend.begin(), iend.end(), png->end() - 12));
  // Exactly one IDAT chunk: signature + IHDR + IDAT + IEND add up to the whole file.
  uint32_t idat_len = (*png)[33] << 24 | (*png)[34] << 16 | (*png)[35] << 8 | (*png)[36];
  EXPECT_EQ(png->size(), 8u + 25u + 12u + idat_len + 12u);
  auto d = decode_checked(*png);
  EXPECT_EQ(d.pixels, std::vector<uint8_t>{0x7F});
}

TEST(PngEncode, RoundTripsThroughAnIndependentReader) {
  struct Case {
    uint32_t w, h;
    bool color;
  };
  const Case cases[] = {{1, 1, true}, {3, 2, false}, {5, 7, true}, {300, 200, true}};
  for (const auto& c : cases) {
    // Widening the width first makes the product size_t arithmetic. The largest case needs 300 *
    // 200 * 3 = 180000 bytes.
    std::vector<uint8_t> pixels(size_t{c.w} * c.h * (c.color ? 3 : 1));
    // The i / 7 term keeps the pattern from repeating every 256 bytes: i = 0 gives 0, while i =
    // 256 gives 36. Misplaced rows or bytes therefore show up in the comparison.
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 37 + i / 7);
    auto png = encode(c.w, c.h, c.color, pixels);
    ASSERT_TRUE(png.has_value()) << c.w << "x" << c.h;
    auto d = decode_checked(*png);
    EXPECT_EQ(d.width, c.w);
    EXPECT_EQ(d.height, c.h);
    EXPECT_EQ(d.color, c.color);
    EXPECT_EQ(d.pixels, pixels) << c.w << "x" << c.h;
    // Row by row at the rendered pages' level: the same pixels.
    const size_t row_size = pixels.size() / c.h;
    // The encoder asks for rows by number and the callback fills the span it is handed. For the
    // 3x2 gray case row_size is 3, so row 1 is copied from offset 3.
    auto fast = encode_rows(c.w, c.h, c.color, kFastLevel, [&](uint32_t y, std::span<uint8_t> row) {
      std::copy_n(pixels.begin() + static_cast<std::ptrdiff_t>(y * row_size), row_size,
                  row.begin());
    });
    ASSERT_TRUE(fast.has_value()) << c.w << "x" << c.h;
    EXPECT_EQ(decode_checked(*fast).pixels, pixels) << c.w << "x" << c.h;
  }
  // The size is valid, so it is the compression level 42 that must be refused.
  EXPECT_FALSE(encode_rows(1, 1, false, 42, [](uint32_t, std::span<uint8_t>) {}).has_value());
}

TEST(PngEncode, RefusesMismatchedBuffers) {
  // A 2x2 color image needs exactly 12 bytes, so one byte fewer and one byte more are both
  // refused.
  EXPECT_FALSE(encode(2, 2, true, std::vector<uint8_t>(11)).has_value());
  EXPECT_FALSE(encode(2, 2, true, std::vector<uint8_t>(13)).has_value());
  // Twelve bytes would fit 2x2 in color, but gray needs 4, so the color flag has to take part in
  // the size check.
  EXPECT_FALSE(encode(2, 2, false, std::vector<uint8_t>(12)).has_value());
  // An empty buffer does match a pixel count of zero, so a zero width or height needs a refusal of
  // its own.
  EXPECT_FALSE(encode(0, 2, false, {}).has_value());
  EXPECT_FALSE(encode(2, 0, false, {}).has_value());
  // A size whose byte count overflows cannot match any buffer.
  EXPECT_FALSE(encode(0xFFFFFFFF, 0xFFFFFFFF, true, std::vector<uint8_t>(3)).has_value());
}

TEST(PngEncode, WriteChunkAppends) {
  std::vector<uint8_t> out = {1};
  const std::vector<uint8_t> data = {'a', 'b'};
  // The byte already in the buffer counts towards the total of 15. The length field is big-endian
  // and covers the 2 data bytes only, not the type or the CRC.
  write_chunk(out, {'t', 'E', 'X', 't'}, data);
  ASSERT_EQ(out.size(), 1u + 4 + 4 + 2 + 4);
  EXPECT_EQ(std::vector<uint8_t>(out.begin() + 1, out.begin() + 5),
            (std::vector<uint8_t>{0, 0, 0, 2}));
  // CRC-32 of "tEXtab" computed apart from the library.
  EXPECT_EQ(std::vector<uint8_t>(out.end() - 4, out.end()),
            (std::vector<uint8_t>{0x33, 0x79, 0x84, 0x1E}));
}

TEST(ImagePixels, Conversions) {
  const std::vector<float> invert = {1, 0};
  // The highest index is 1, so the six bytes form two RGB entries: (10, 20, 30) and (40, 50, 60).
  const auto rgb2 =
      *ImageColorSpace::indexed(ImageColorSpace::device_rgb(), 1, {10, 20, 30, 40, 50, 60});
  // An empty expected value means the conversion must be refused.
  struct Case {
    const char* name;
    uint32_t w, h;
    uint8_t bits;
    ImageColorSpace cs;
    std::optional<std::vector<float>> decode;
    std::vector<uint8_t> samples;
    std::optional<Pixels> expected;
  };
  // Some values worked out: 2-bit samples 0 to 3 scale by 85. Decode {1, 0} turns 8-bit sample 0
  // into index 1 and 255 into index 0. RGB needs six Decode numbers, so four are ignored and black
  // stays black. A 9-pixel 1-bit row takes 2 bytes, so two rows need 4 and 3 are refused, though
  // 18 packed bits would fit.
  const Case cases[] = {
      {"1-bit gray",
       4,
       1,
       1,
       ImageColorSpace::device_gray(),
       std::nullopt,
       {0b10110000},
       Pixels{false, {255, 0, 255, 255}}},
      {"1-bit gray inverted by Decode",
       4,
       1,
       1,
       ImageColorSpace::device_gray(),
       invert,
       {0b10110000},
       Pixels{false, {0, 255, 0, 0}}},
      {"rows start on byte boundaries",
       3,
       2,
       1,
       ImageColorSpace::device_gray(),
       std::nullopt,
       {0b10111111, 0b01000000},
       Pixels{false, {255, 0, 255, 0, 255, 0}}},
      {"2-bit gray",
       4,
       1,
       2,
       ImageColorSpace::device_gray(),
       std::nullopt,
       {0b00011011},
       Pixels{false, {0, 85, 170, 255}}},
      {"4-bit gray",
       2,
       1,
       4,
       ImageColorSpace::device_gray(),
       std::nullopt,
       {0x0F},
       Pixels{false, {0, 255}}},
      {"16-bit gray is big-endian",
       2,
       1,
       16,
       ImageColorSpace::device_gray(),
       std::nullopt,
       {0x80, 0x00, 0xFF, 0xFF},
       Pixels{false, {128, 255}}},
      {"8-bit rgb",
       1,
       1,
       8,
       ImageColorSpace::device_rgb(),
       std::nullopt,
       {1, 2, 3},
       Pixels{true, {1, 2, 3}}},
      {"8-bit cmyk black",
       1,
       1,
       8,
       ImageColorSpace::device_cmyk(),
       std::nullopt,
       {0, 0, 0, 255},
       Pixels{true, {0, 0, 0}}},
      {"4-bit indexed rgb",
       3,
       1,
       4,
       rgb2,
       std::nullopt,
       {0x01, 0x00},
       Pixels{true, {10, 20, 30, 40, 50, 60, 10, 20, 30}}},
      {"indexed with Decode maps the index",
       2,
       1,
       8,
       rgb2,
       std::vector<float>{1, 0},
       {0, 255},
       Pixels{true, {40, 50, 60, 10, 20, 30}}},
      {"short Decode is ignored",
       1,
       1,
       8,
       ImageColorSpace::device_rgb(),
       std::vector<float>{1, 0, 1, 0},
       {0, 0, 0},
       Pixels{true, {0, 0, 0}}},
      {"extra sample bytes are ignored",
       1,
       1,
       8,
       ImageColorSpace::device_gray(),
       std::nullopt,
       {7, 8, 9},
       Pixels{false, {7}}},
      {"palette index beyond the lookup",
       2,
       1,
       4,
       *ImageColorSpace::indexed(ImageColorSpace::device_rgb(), 3, {10, 20, 30, 40, 50, 60}),
       std::nullopt,
       {0x03},
       std::nullopt},
      {"bits 3", 1, 1, 3, ImageColorSpace::device_gray(), std::nullopt, {0}, std::nullopt},
      {"bits 32",
       1,
       1,
       32,
       ImageColorSpace::device_gray(),
       std::nullopt,
       {0, 0, 0, 0},
       std::nullopt},
      {"width 0", 0, 1, 8, ImageColorSpace::device_gray(), std::nullopt, {0}, std::nullopt},
      {"height 0", 1, 0, 8, ImageColorSpace::device_gray(), std::nullopt, {0}, std::nullopt},
      {"too few samples", 2, 2, 8, ImageColorSpace::device_rgb(), std::nullopt,
       std::vector<uint8_t>(11), std::nullopt},
      {"row padding counts", 9, 2, 1, ImageColorSpace::device_gray(), std::nullopt,
       std::vector<uint8_t>(3), std::nullopt},
  };
  for (const auto& c : cases) {
    std::optional<std::span<const float>> decode;
    // The span borrows the case's vector, which outlives the call.
    if (c.decode) decode = std::span<const float>(*c.decode);
    auto got = image_pixels(c.w, c.h, c.bits, c.cs, decode, c.samples);
    EXPECT_EQ(got, c.expected) << c.name;
  }
}

TEST(ImagePixels, PixelLimitRefusesBeforeAllocating) {
  // The claimed size is over the limit; the few bytes given must not be read or trusted.
  const uint32_t side = 10'001;
  // Stops the build if the limit is raised to 100,020,001 pixels or more, since the test would
  // then no longer exceed it.
  static_assert(uint64_t{side} * side > limits::kMaxImagePixels);
  EXPECT_FALSE(image_pixels(side, side, 1, ImageColorSpace::device_gray(), std::nullopt,
                            std::vector<uint8_t>(16))
                   .has_value());
  // Sizes whose byte counts overflow 64 bits are refused too.
  EXPECT_FALSE(image_pixels(0xFFFFFFFF, 0xFFFFFFFF, 16, ImageColorSpace::device_cmyk(),
                            std::nullopt, std::vector<uint8_t>(16))
                   .has_value());
}

TEST(ImagePixels, ConvertedPixelsEncode) {
  // Four CMYK pixels: no ink, full cyan, full magenta and full black. They should come back as
  // white, (0, 255, 255), (255, 0, 255) and black.
  auto pixels =
      image_pixels(2, 2, 8, ImageColorSpace::device_cmyk(), std::nullopt,
                   std::vector<uint8_t>{0, 0, 0, 0, 255, 0, 0, 0, 0, 255, 0, 0, 0, 0, 0, 255});
  ASSERT_TRUE(pixels.has_value());
  auto png = encode(2, 2, pixels->color, pixels->data);
  ASSERT_TRUE(png.has_value());
  auto d = decode_checked(*png);
  EXPECT_EQ(d.pixels, (std::vector<uint8_t>{255, 255, 255, 0, 255, 255, 255, 0, 255, 0, 0, 0}));
}

}  // namespace
}  // namespace tavlo::parser::png_encode
