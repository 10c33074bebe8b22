/*
 * Follows an image from its stored bytes to canvas pixels. Small helpers build the inputs: JPEGs
 * encoded on the spot, image objects filled in by hand, and one-page PDFs that place an image with
 * cm and Do. The pixmap and JPEG tests call the decoding steps directly and compare exact bytes,
 * or near values where JPEG loss matters; the drawing tests go through render_page. Those with a
 * built page use 144 x 192 points at 72 dpi, so a point is a pixel and page height y lies on
 * canvas row 191 - y.
 */
#include "tavlo/parser/raster/image.h"

#include <gtest/gtest.h>

// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on

#include <cstdlib>
#include <fstream>
#include <string>

#include "support/raster_pages.h"
#include "tavlo/parser/raster/jpeg.h"
#include "tavlo/parser/raster/render.h"

namespace {

using namespace tavlo::parser::raster;
using tavlo::parser::backend::ImageColorSpace;
using tavlo::parser::backend::RawXObject;
using tavlo_test::load_pdf;
using tavlo_test::one_page_pdf;

// A JPEG written by libjpeg: `components` 1 (gray), 3 (RGB) or 4 (CMYK, with or without the
// Adobe marker, whose presence makes libjpeg store the values as given).
std::vector<uint8_t> encode_jpeg(uint32_t w, uint32_t h, int components,
                                 const std::vector<uint8_t>& pixels, bool adobe = true,
                                 bool progressive = false) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr err;
  // The error handler must be in place before jpeg_create_compress, which can already report
  // through it. The standard one exits the process on a fatal error.
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  // With a null buffer and size 0, jpeg_mem_dest allocates the memory itself. Both variables are
  // final only after jpeg_finish_compress, so the copy waits for that, and the buffer is then ours
  // to free.
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = w;
  cinfo.image_height = h;
  cinfo.input_components = components;
  // Must be set before jpeg_set_defaults, which derives the stored colour space and the marker
  // flags from it.
  cinfo.in_color_space = components == 1 ? JCS_GRAYSCALE : components == 3 ? JCS_RGB : JCS_CMYK;
  jpeg_set_defaults(&cinfo);
  // Quality 100 keeps the quantisation loss to a few levels, which the tolerances of 2 and 3 in
  // the decoding tests rely on.
  jpeg_set_quality(&cinfo, 100, TRUE);
  // Comes after jpeg_set_defaults, which would otherwise overwrite the choice.
  if (components == 4) cinfo.write_Adobe_marker = adobe ? TRUE : FALSE;
  if (progressive) jpeg_simple_progression(&cinfo);
  jpeg_start_compress(&cinfo, TRUE);
  // jpeg_write_scanlines advances next_scanline, so the loop needs no counter. `pixels` must hold
  // w x h x components bytes, packed without row padding.
  while (cinfo.next_scanline < h) {
    JSAMPROW row = const_cast<uint8_t*>(&pixels[size_t{cinfo.next_scanline} * w * components]);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  std::vector<uint8_t> out(buffer, buffer + size);
  jpeg_destroy_compress(&cinfo);
  std::free(buffer);
  return out;
}

// Sets no format, so the data counts as plain 8-bit samples. The length is not checked against the
// size, which lets a test pass too few bytes.
RawXObject sampled(uint32_t w, uint32_t h, ImageColorSpace cs, std::vector<uint8_t> data) {
  RawXObject x;
  x.width = w;
  x.height = h;
  x.bits_per_component = 8;
  x.color_space = cs;
  x.data = std::move(data);
  return x;
}

GState red_fill() {
  GState s;
  s.fill_color = {1, 0, 0};
  return s;
}

TEST(ImagePixmap, StencilMaskPaintsZeroBitsInTheFillColour) {
  RawXObject mask;
  mask.width = 8;
  mask.height = 1;
  mask.image_mask = true;
  // 0x0F is 00001111, read from the high bit: pixels 0 to 3 are zero bits and get the fill colour,
  // pixels 4 to 7 stay transparent.
  mask.data = {0x0F};
  auto plain = image_pixmap(red_fill(), mask);
  ASSERT_TRUE(plain);
  std::vector<uint8_t> expected;
  for (int i = 0; i < 8; ++i) {
    if (i < 4) {
      expected.insert(expected.end(), {255, 0, 0, 255});
    } else {
      expected.insert(expected.end(), {0, 0, 0, 0});
    }
  }
  EXPECT_EQ(plain->rgba, expected);
  // Decode [1 0] swaps the roles of the bits, so pixel 0 turns transparent and pixel 7, at bytes
  // 28 to 31, turns red.
  mask.decode = std::vector<float>{1, 0};
  auto inverted = image_pixmap(red_fill(), mask);
  ASSERT_TRUE(inverted);
  EXPECT_EQ(std::vector<uint8_t>(inverted->rgba.begin(), inverted->rgba.begin() + 4),
            (std::vector<uint8_t>{0, 0, 0, 0}));
  EXPECT_EQ(std::vector<uint8_t>(inverted->rgba.begin() + 28, inverted->rgba.end()),
            (std::vector<uint8_t>{255, 0, 0, 255}));
  // A stencil whose data still carries a codec is not drawn.
  mask.format = "CCITTFaxDecode";
  EXPECT_FALSE(image_pixmap(red_fill(), mask));
}

TEST(ImagePixmap, SamplesSoftMasksAndPremultiplying) {
  auto gray = sampled(2, 2, ImageColorSpace::device_gray(), {0, 85, 170, 255});
  auto pix = image_pixmap(GState{}, gray);
  ASSERT_TRUE(pix);
  EXPECT_EQ(pix->rgba, (std::vector<uint8_t>{0, 0, 0, 255, 85, 85, 85, 255, 170, 170, 170, 255, 255,
                                             255, 255, 255}));

  auto rgb = sampled(2, 1, ImageColorSpace::device_rgb(), {200, 100, 50, 10, 20, 30});
  rgb.soft_mask =
      std::make_unique<RawXObject>(sampled(2, 1, ImageColorSpace::device_gray(), {128, 0}));
  pix = image_pixmap(GState{}, rgb);
  ASSERT_TRUE(pix);
  // (200 x 128 + 127) / 255 = 100, and so on; alpha 0 clears the colour.
  EXPECT_EQ(pix->rgba, (std::vector<uint8_t>{100, 50, 25, 128, 0, 0, 0, 0}));

  // A soft mask of another size, or one that decodes to RGB, is ignored.
  rgb.soft_mask = std::make_unique<RawXObject>(sampled(1, 1, ImageColorSpace::device_gray(), {0}));
  // Byte 3 is the first pixel's alpha. The mask sample is 0, so 255 shows that the mask was not
  // applied.
  EXPECT_EQ(image_pixmap(GState{}, rgb)->rgba[3], 255);
  auto jpeg_mask = sampled(2, 1, ImageColorSpace::device_gray(), {});
  jpeg_mask.format = "DCTDecode";
  // The size matches the image and the samples are black, so applying this mask would give alpha
  // 0; its three components are what rule it out.
  jpeg_mask.data = encode_jpeg(2, 1, 3, {0, 0, 0, 0, 0, 0});
  rgb.soft_mask = std::make_unique<RawXObject>(std::move(jpeg_mask));
  EXPECT_EQ(image_pixmap(GState{}, rgb)->rgba[3], 255);
}

TEST(ImagePixmap, FailuresGiveNothing) {
  auto jpx = sampled(2, 1, ImageColorSpace::device_rgb(), {1, 2, 3, 4, 5, 6});
  jpx.format = "JPXDecode";
  EXPECT_FALSE(image_pixmap(GState{}, jpx));
  auto no_width = sampled(2, 1, ImageColorSpace::device_rgb(), {1, 2, 3, 4, 5, 6});
  no_width.width.reset();
  EXPECT_FALSE(image_pixmap(GState{}, no_width));
  // Four RGB pixels need 12 bytes and only 3 are given.
  auto short_data = sampled(2, 2, ImageColorSpace::device_rgb(), {1, 2, 3});
  EXPECT_FALSE(image_pixmap(GState{}, short_data));
  auto no_space = sampled(1, 1, ImageColorSpace::device_rgb(), {1, 2, 3});
  no_space.color_space.reset();
  EXPECT_FALSE(image_pixmap(GState{}, no_space));
  // A JPEG whose frame differs from the declared size.
  auto jpeg = sampled(4, 3, ImageColorSpace::device_rgb(), {});
  jpeg.format = "DCTDecode";
  jpeg.data = encode_jpeg(4, 4, 3, std::vector<uint8_t>(4 * 4 * 3, 90));
  EXPECT_FALSE(image_pixmap(GState{}, jpeg));
  // With the height corrected the same bytes decode, which pins the failure above on the size
  // mismatch.
  jpeg.height = 4;
  EXPECT_TRUE(image_pixmap(GState{}, jpeg));
}

TEST(ReducePixmap, AveragesBlocksWithSmallerOnesAtTheEdges) {
  Pixmap p{9, 9, std::vector<uint8_t>(9 * 9 * 4)};
  for (uint32_t y = 0; y < 9; ++y) {
    for (uint32_t x = 0; x < 9; ++x) {
      // Values run from 0 to 88, so none wraps in a byte. All four channels are equal, which lets
      // `at` read just the first.
      for (int k = 0; k < 4; ++k) p.rgba[(y * 9 + x) * 4 + k] = static_cast<uint8_t>(x * 10 + y);
    }
  }
  // Nine pixels in blocks of 2 make four full blocks and one of a single pixel, hence 5 a side.
  // Half the block's pixel count is added before dividing: 8 and 18 give 27 / 2 = 13.
  Pixmap r = reduce_pixmap(p, 2, 2);
  EXPECT_EQ(r.width, 5u);
  EXPECT_EQ(r.height, 5u);
  auto at = [&](uint32_t x, uint32_t y) { return r.rgba[(y * 5 + x) * 4]; };
  EXPECT_EQ(at(0, 0), (0 + 10 + 1 + 11 + 2) / 4);  // 22 / 4 = 5.5 rounds half up
  EXPECT_EQ(at(4, 0), (80 + 81 + 1) / 2);          // a 1 x 2 block
  EXPECT_EQ(at(0, 4), (8 + 18 + 1) / 2);           // a 2 x 1 block
  EXPECT_EQ(at(4, 4), 88);                         // a 1 x 1 block
}

TEST(DecodeJpeg, ColourSpacesAndLimits) {
  // CMYK: with the Adobe marker the stored values are taken as inverted.
  const std::vector<uint8_t> cmyk = {255, 0, 0, 0};  // as stored
  auto with_marker = decode_jpeg(encode_jpeg(1, 1, 4, cmyk, true));
  ASSERT_TRUE(with_marker);
  // Inverted: c = 0, m = y = k = 255 -> (255 - 0) * (255 - 255) = black.
  EXPECT_NEAR(with_marker->rgb[0], 0, 3);
  EXPECT_NEAR(with_marker->rgb[1], 0, 3);
  auto plain = decode_jpeg(encode_jpeg(1, 1, 4, cmyk, false));
  ASSERT_TRUE(plain);
  // Plain: full cyan, no black -> (0, 255, 255).
  EXPECT_NEAR(plain->rgb[0], 0, 3);
  EXPECT_NEAR(plain->rgb[1], 255, 3);
  EXPECT_NEAR(plain->rgb[2], 255, 3);

  auto gray = decode_jpeg(encode_jpeg(2, 1, 1, {40, 200}));
  ASSERT_TRUE(gray);
  // Gray is widened to three equal channels, so two pixels take 6 bytes and index 3 is the second
  // pixel's red.
  EXPECT_EQ(gray->rgb.size(), 6u);
  EXPECT_NEAR(gray->rgb[3], 200, 2);

  std::vector<uint8_t> ramp(16 * 8 * 3);
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<uint8_t>(i % 251);
  auto baseline = decode_jpeg(encode_jpeg(16, 8, 3, ramp));
  auto progressive = decode_jpeg(encode_jpeg(16, 8, 3, ramp, true, true));
  ASSERT_TRUE(baseline);
  ASSERT_TRUE(progressive);
  EXPECT_EQ(progressive->width, 16u);
  // Progressive mode reorders the same coefficients into several scans without changing them, so
  // the pixels must match exactly.
  EXPECT_EQ(progressive->rgb, baseline->rgb);

  // A side beyond 16384 pixels is refused from the header: the frame says 20000 x 1.
  auto big = encode_jpeg(8, 1, 3, std::vector<uint8_t>(24, 128));
  // Finds the baseline (0xC0) or progressive (0xC2) frame header. After the marker come two length
  // bytes, one for precision and two for height, so the big-endian width sits at i + 7 and i + 8;
  // 20000 becomes 0x4E, 0x20. The loop bound keeps both writes inside the buffer.
  for (size_t i = 0; i + 8 < big.size(); ++i) {
    if (big[i] == 0xFF && (big[i + 1] == 0xC0 || big[i + 1] == 0xC2)) {
      big[i + 7] = 20000 >> 8;
      big[i + 8] = 20000 & 0xFF;
      break;
    }
  }
  EXPECT_FALSE(decode_jpeg(big));
  auto truncated = encode_jpeg(16, 8, 3, ramp);
  truncated.resize(truncated.size() / 2);
  decode_jpeg(truncated);  // a partial image or none, but no crash
  EXPECT_FALSE(decode_jpeg(std::vector<uint8_t>{0xFF, 0xD8, 'g', 'a', 'r', 'b', 'a', 'g', 'e'}));
  EXPECT_FALSE(decode_jpeg({}));
}

// --- Drawing on the page ---

using tavlo_test::kBlack;
using tavlo_test::kWhite;
using tavlo_test::pixel;
using tavlo_test::Rgb8;

// /Length comes from data.size(), so binary data with zero bytes is counted in full.
std::string image_object(const std::string& dict, const std::string& data) {
  return "<< /Type /XObject /Subtype /Image " + dict + " /Length " + std::to_string(data.size()) +
         " >>\nstream\n" + data + "\nendstream";
}

// The resources refer to the image as object 5, the number one_page_pdf has to give the extra
// object. /H sets fill opacity to 0.5. A failed render is recorded and yields an empty page.
RasteredPage render_with_image(const std::string& content, const std::string& image) {
  auto backend =
      load_pdf(one_page_pdf(content, "/XObject << /Im0 5 0 R >> /ExtGState << /H << /ca 0.5 >> >>",
                            "0 0 144 192", "", {image}));
  auto page = render_page(*backend, 1, RasterOptions{72, Region::Crop});
  EXPECT_TRUE(page.ok());
  return page ? std::move(*page) : RasteredPage{};
}

TEST(DrawImage, StencilOnTheCanvas) {
  const std::string stencil =
      image_object("/Width 8 /Height 1 /BitsPerComponent 1 /ImageMask true", "\x0F");
  // The matrix makes the stencil 8 wide and 1 high at (10, 100), so it covers columns 10 to 17 of
  // row 192 - 101 = 91.
  auto page = render_with_image("1 0 0 rg q 8 0 0 1 10 100 cm /Im0 Do Q", stencil);
  for (uint32_t i = 0; i < 8; ++i) {
    EXPECT_EQ(pixel(page, 10 + i, 91), i < 4 ? (Rgb8{255, 0, 0}) : (Rgb8{255, 255, 255})) << i;
  }
  // Under a Pattern fill space the stencil keeps the colour from before.
  page = render_with_image("1 0 0 rg /Pattern cs /P scn q 8 0 0 1 10 100 cm /Im0 Do Q", stencil);
  EXPECT_EQ(pixel(page, 10, 91), (Rgb8{255, 0, 0}));
  EXPECT_EQ(page.images, 0u);
}

TEST(DrawImage, OpacityClipReductionAndFailures) {
  // One blue pixel. The explicit length of 3 is needed because a plain C string would end at the
  // first zero byte.
  const std::string white =
      image_object("/Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceRGB",
                   std::string("\x00\x00\xff", 3));
  auto half = render_with_image("/H gs q 100 0 0 100 0 0 cm /Im0 Do Q", white);
  Rgb8 p = pixel(half, 50, 150);
  // Half blue over white leaves red at 255 x 0.5 = 127.5, while blue is 255 in both layers.
  EXPECT_NEAR(p.r, 128, 1);
  EXPECT_EQ(p.b, 255);
  auto clipped = render_with_image("0 0 20 20 re W n q 100 0 0 100 0 0 cm /Im0 Do Q", white);
  EXPECT_EQ(pixel(clipped, 10, 182), (Rgb8{0, 0, 255}));
  EXPECT_EQ(pixel(clipped, 50, 150), (Rgb8{255, 255, 255}));

  // 400 x 400 one-pixel checker drawn 100 pixels wide: reduced by 4 to an even gray, where
  // sampling the unreduced image would alias to black and white.
  std::string checker;
  for (int y = 0; y < 400; ++y) {
    for (int x = 0; x < 400; ++x) checker.push_back((x + y) % 2 ? '\xff' : '\x00');
  }
  auto reduced = render_with_image(
      "q 100 0 0 100 0 0 cm /Im0 Do Q",
      image_object("/Width 400 /Height 400 /BitsPerComponent 8 /ColorSpace /DeviceGray", checker));
  // Each 4 x 4 block holds eight 0s and eight 255s: 2040 / 16 = 127.5.
  for (uint32_t x : {20u, 47u, 81u}) EXPECT_NEAR(pixel(reduced, x, 150).r, 128, 2) << x;

  auto jpx = render_with_image(
      "q 100 0 0 100 0 0 cm /Im0 Do Q 0 g 110 0 10 10 re f",
      image_object("/Width 1 /Height 1 /BitsPerComponent 8 /ColorSpace /DeviceRGB "
                   "/Filter /JPXDecode",
                   "abc"));
  // An image that cannot be decoded gives 1 here, where the drawn stencil left 0. The black square
  // after it covers rows 182 to 191 and must still appear.
  EXPECT_EQ(jpx.images, 1u);
  EXPECT_EQ(pixel(jpx, 115, 187), (Rgb8{0, 0, 0}));
}

TEST(DrawImage, BrokenJpegsRenderTheRestOfThePage) {
  const std::string path = std::string(TAVLO_FIXTURES_DIR) + "/raster/image_broken_jpeg.pdf";
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto backend = load_pdf(bytes);
  ASSERT_TRUE(backend);
  auto page = render_page(*backend, 1, RasterOptions{72, Region::Crop});
  ASSERT_TRUE(page.ok());
  // Failed decoding must not fail the page: render_page succeeds, and the green fill (0.6 x 255 =
  // 153) is still there.
  EXPECT_EQ(page->images, 2u);
  EXPECT_EQ(pixel(*page, 70, 140), (Rgb8{0, 153, 0}));
}

}  // namespace
