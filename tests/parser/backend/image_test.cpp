/*
 * Checks how images are listed, described and turned into pixels by the raw PDF backend. A shared
 * fixture loads one sample document, walks its first page and keeps the results both in walk order
 * and by name, so most tests only look images up. Where pixels matter, an image is expanded,
 * encoded as PNG and decoded again, so the comparison covers the whole conversion. The remaining
 * tests cover lookup of a single named resource, a second document with a JPEG and a transparent
 * picture, and the cleaning of names for use as file stems.
 */
#include "tavlo/parser/backend/image.h"

#include <gtest/gtest.h>

#include <map>

#include "support/fixtures.h"
#include "support/png_reader.h"
#include "tavlo/parser/backend/raw_backend.h"
#include "tavlo/parser/raster/png_encode.h"

namespace tavlo::parser::backend {
namespace {

std::unique_ptr<RawBackend> load_images(const std::string& name) {
  const auto bytes = tavlo_test::read_fixture("backend/" + name);
  // EXPECT is used because gtest's fatal ASSERT macros need a void function. A failed load
  // therefore returns nullptr, and each caller has to check for that before using the backend.
  auto backend = RawBackend::load_bytes_with_password(bytes, std::nullopt);
  EXPECT_TRUE(backend.ok()) << name;
  return backend ? std::move(*backend) : nullptr;
}

// The PNG an image becomes in the page pipeline, read back by an independent reader and checked
// by pngcheck when it is installed.
std::optional<tavlo_test::DecodedPng> to_png(const RawXObject& image) {
  // A set format means the data is still encoded, so there are no samples to expand. This and a
  // missing field count as "not convertible" and return nullopt without failing the test, whereas
  // a failure after the pixels exist is recorded as a test failure.
  if (image.format || !image.width || !image.height || !image.bits_per_component ||
      !image.color_space) {
    return std::nullopt;
  }
  std::optional<std::span<const float>> decode;
  // The span only views the image's own decode array, so the image must outlive the conversion
  // call.
  if (image.decode) decode = std::span<const float>(*image.decode);
  auto pixels = png_encode::image_pixels(*image.width, *image.height, *image.bits_per_component,
                                         *image.color_space, decode, image.data);
  if (!pixels) return std::nullopt;
  auto png = png_encode::encode(*image.width, *image.height, pixels->color, pixels->data);
  EXPECT_TRUE(png.has_value()) << image.name;
  if (!png) return std::nullopt;
  std::string error;
  auto decoded = tavlo_test::read_png(*png, &error);
  EXPECT_TRUE(decoded.has_value()) << image.name << ": " << error;
  std::string output;
  // The outer optional says whether a verdict exists at all; the inner bool is the verdict.
  if (auto ok = tavlo_test::pngcheck_accepts(*png, &output)) {
    EXPECT_TRUE(*ok) << image.name << ": " << output;
  }
  return decoded;
}

class ImagesFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    backend = load_images("images.pdf");
    ASSERT_NE(backend, nullptr);
    page = backend->pages().at(1);
    auto list = backend->page_xobjects(page);
    ASSERT_TRUE(list.ok()) << list.error().message();
    // Names are copied first because the next loop moves the images out of the list. The vector
    // also keeps order and duplicates, which the map would lose.
    for (auto& image : *list) names.push_back(image.name);
    for (auto& image : *list) images.emplace(image.name, std::move(image));
  }
  // at() throws for an unknown name, so a misspelt or unlisted image fails the test instead of
  // creating an empty entry.
  const RawXObject& image(const std::string& name) { return images.at(name); }

  std::unique_ptr<RawBackend> backend;
  ObjectId page;
  std::vector<std::string> names;
  std::map<std::string, RawXObject> images;
};

// The expected order is ascending byte order of the full names, which is why G16 comes before
// G1Inverted. An image inside a form is named after the path to it, joined with underscores, as in
// Wrap_Zed. Soft masks get no entry of their own: Soft is listed, Soft_smask is not.
TEST_F(ImagesFixture, WalkOrderAndNames) {
  std::vector<std::string> expected = {"A1", "Cmyk", "Crypt"};
  // 40 nested forms: the images of the first 32 levels.
  std::string prefix = "Deep_";
  // Level 0 gives Deep_Img, level 1 Deep_Next_Img, and level 31 has 31 Next_ parts. After the
  // three names above, that last one sits at index 3 + 31 = 34.
  for (int level = 0; level < 32; ++level) {
    expected.push_back(prefix + "Img");
    prefix += "Next_";
  }
  for (const char* n : {"G16",       "G1Inverted", "G2",   "G4",      "Icc2",        "Icc3",
                        "IccChain4", "IccChain5",  "Idx",  "IdxHigh", "IdxNegative", "IdxOfIdx",
                        "IdxShort",  "IdxStream",  "Jpeg", "Loop_L",  "Mask",        "Odd",
                        "Rgb",       "Sep",        "Soft", "Wrap_Zed"}) {
    expected.push_back(n);
  }
  EXPECT_EQ(names, expected);
  // The image under two names (A1 and G1) is read once, under the name met first.
  EXPECT_EQ(images.count("G1"), 0u);
  // The deepest image read is the one of level 31.
  EXPECT_EQ(image(expected[3 + 31]).data, std::vector<uint8_t>{31});
}

TEST_F(ImagesFixture, Fields) {
  const auto& mask = image("Mask");
  EXPECT_TRUE(mask.image_mask);
  EXPECT_EQ(mask.bits_per_component, 1);
  EXPECT_FALSE(mask.color_space.has_value());
  EXPECT_FALSE(mask.color_space_name.has_value());
  EXPECT_EQ(mask.subtype, "Image");

  const auto& jpeg = image("Jpeg");
  EXPECT_EQ(jpeg.format, "DCTDecode");
  EXPECT_EQ(jpeg.data, (std::vector<uint8_t>{0xFF, 0xD8, 0xFF, 0xD9}));

  const auto& crypt = image("Crypt");
  // Data that stays encoded under this marker keeps its bytes, and the set format makes to_png
  // refuse it.
  EXPECT_EQ(crypt.format, "undecoded");
  EXPECT_EQ(crypt.data, std::vector<uint8_t>{5});

  EXPECT_FALSE(image("Rgb").format.has_value());
  EXPECT_EQ(image("Rgb").color_space_name, "DeviceRGB");

  EXPECT_EQ(image("Icc3").color_space, ImageColorSpace::device_rgb());
  EXPECT_EQ(image("Icc3").color_space_name, "DeviceRGB");
  EXPECT_EQ(image("Icc2").color_space, ImageColorSpace::device_gray());
  // The reported name and the resolved space can differ: this image is handled as gray but still
  // reports ICCBased, while Icc3 reports the device name.
  EXPECT_EQ(image("Icc2").color_space_name, "ICCBased");
  EXPECT_EQ(image("IccChain4").color_space, ImageColorSpace::device_gray());
  EXPECT_FALSE(image("IccChain5").color_space.has_value());

  // hival has to land in 0 to 255; these two images pin both ends of that range.
  EXPECT_EQ(image("IdxHigh").color_space->hival(), 255);
  EXPECT_EQ(image("IdxNegative").color_space->hival(), 0);
  EXPECT_FALSE(image("IdxOfIdx").color_space.has_value());
  EXPECT_EQ(image("IdxOfIdx").color_space_name, "Indexed");
  // Two RGB entries, blue then yellow. The pixel test below expects yellow then blue from this
  // image, which is index 1 followed by index 0.
  EXPECT_EQ(image("IdxStream").color_space->lookup(),
            (std::vector<uint8_t>{0, 0, 255, 255, 255, 0}));

  EXPECT_FALSE(image("Sep").color_space.has_value());
  EXPECT_EQ(image("Sep").color_space_name, "Separation");
  EXPECT_FALSE(image("Sep").decode.has_value());
  EXPECT_EQ(image("G1Inverted").decode, (std::vector<float>{1.0f, 0.0f}));

  const auto& odd = image("Odd");
  EXPECT_EQ(odd.width, 1u);  // 4294967297 keeps its low 32 bits
  EXPECT_FALSE(odd.height.has_value());
  EXPECT_FALSE(odd.image_mask);          // /ImageMask 1 is not the boolean true
  EXPECT_EQ(odd.bits_per_component, 8);  // 264 keeps its low 8 bits
  EXPECT_FALSE(odd.color_space.has_value());
  EXPECT_FALSE(odd.color_space_name.has_value());  // a reference is not a name

  const auto& soft = image("Soft");
  ASSERT_NE(soft.soft_mask, nullptr);
  EXPECT_EQ(soft.soft_mask->name, "Soft_smask");
  EXPECT_EQ(soft.soft_mask->data, (std::vector<uint8_t>{0x10, 0x20}));
  EXPECT_EQ(soft.soft_mask->soft_mask, nullptr);  // the mask's own /SMask is ignored
  // clone() must give the copy its own mask: the pointers differ while the bytes match.
  auto copy = soft.clone();
  ASSERT_NE(copy.soft_mask, nullptr);
  EXPECT_NE(copy.soft_mask.get(), soft.soft_mask.get());
  EXPECT_EQ(copy.soft_mask->data, soft.soft_mask->data);
}

TEST_F(ImagesFixture, PixelsThroughPng) {
  struct Case {
    const char* name;
    std::optional<std::vector<uint8_t>> pixels;  // none: not convertible
    // Compared only for rows that have pixels.
    bool color;
  };
  // Gray samples are scaled to the full 0 to 255 range. A1 holds the bits 1011, giving 255, 0,
  // 255, 255; 2-bit values are multiplied by 85 and 4-bit values by 17, so 8 becomes 136.
  // G1Inverted has decode 1 to 0, which swaps black and white.
  const Case cases[] = {
      {"A1", std::vector<uint8_t>{255, 0, 255, 255}, false},
      {"G1Inverted", std::vector<uint8_t>{0, 255, 0, 0}, false},
      {"G2", std::vector<uint8_t>{0, 85, 170, 255, 255, 170, 85, 0}, false},
      {"G4", std::vector<uint8_t>{0, 255, 136}, false},
      {"G16", std::vector<uint8_t>{128, 255}, false},
      {"Rgb", std::vector<uint8_t>{255, 0, 0, 0, 0, 255}, true},
      {"Cmyk", std::vector<uint8_t>{0, 0, 0, 0, 255, 255}, true},
      {"Idx", std::vector<uint8_t>{255, 0, 0, 0, 255, 0, 255, 0, 0}, true},
      {"IdxStream", std::vector<uint8_t>{255, 255, 0, 0, 0, 255}, true},
      {"Icc3", std::vector<uint8_t>{1, 2, 3}, true},
      {"Icc2", std::vector<uint8_t>{9}, false},
      {"Soft", std::vector<uint8_t>{1, 2, 3, 4, 5, 6}, true},
      {"IdxShort", std::nullopt, true},  // palette entry 2 of a one-entry palette
      {"Jpeg", std::nullopt, true},      // still encoded
      {"Mask", std::nullopt, false},     // no colour space
  };
  for (const auto& c : cases) {
    auto png = to_png(image(c.name));
    if (!c.pixels) {
      EXPECT_FALSE(png.has_value()) << c.name;
      continue;
    }
    ASSERT_TRUE(png.has_value()) << c.name;
    EXPECT_EQ(png->pixels, *c.pixels) << c.name;
    EXPECT_EQ(png->color, c.color) << c.name;
  }
  // The mask is not blended into the colours; it converts separately as a gray image of its own.
  auto mask = to_png(*image("Soft").soft_mask);
  ASSERT_TRUE(mask.has_value());
  EXPECT_EQ(mask->pixels, (std::vector<uint8_t>{0x10, 0x20}));
}

TEST_F(ImagesFixture, OneNamedImage) {
  const ResourceScope scope{std::nullopt, page};
  auto g1 = backend->image_xobject(scope, "G1");
  ASSERT_TRUE(g1.has_value());
  // The result carries the name asked for, although the page walk lists this same image as A1.
  EXPECT_EQ(g1->name, "G1");
  EXPECT_EQ(g1->data, std::vector<uint8_t>{0b10110000});
  auto soft = backend->image_xobject(scope, "Soft");
  ASSERT_TRUE(soft.has_value());
  ASSERT_NE(soft->soft_mask, nullptr);
  EXPECT_EQ(soft->soft_mask->name, "Soft_smask");
  // Each of these yields an empty optional, not an error. Wrap shows that the lookup does not
  // descend into forms: the walk finds an image beneath it, yet Wrap itself is not one.
  for (const char* name : {"Wrap", "Inline", "Dangling", "NotImage", "Nowhere"}) {
    EXPECT_FALSE(backend->image_xobject(scope, name).has_value()) << name;
  }
  auto cs = backend->named_color_space(scope, "CSIdx");
  ASSERT_TRUE(cs.has_value());
  EXPECT_EQ(cs->kind(), ImageColorSpace::Kind::Indexed);
  EXPECT_EQ(cs->lookup(), (std::vector<uint8_t>{10, 11, 12}));
}

TEST_F(ImagesFixture, UnknownPageFails) {
  auto list = backend->page_xobjects(ObjectId{9999, 0});
  // An id that is no page must produce an error, not an empty list.
  ASSERT_FALSE(list.ok());
  EXPECT_EQ(list.error().variant(), Error::Variant::Parse);
}

TEST(ReportlabImages, JpegAndAlphaPng) {
  auto backend = load_images("reportlab_images.pdf");
  ASSERT_NE(backend, nullptr);
  auto list = backend->page_xobjects(backend->pages().at(1));
  ASSERT_TRUE(list.ok());
  ASSERT_EQ(list->size(), 2u);
  const RawXObject* jpeg = nullptr;
  const RawXObject* rgba = nullptr;
  // Sorts the two images by whether they are still encoded, independent of their order. If both
  // were of one kind, the other pointer would stay null and the next assertions would stop the
  // test. The pointers refer into the list, which must stay alive.
  for (const auto& image : *list) (image.format ? jpeg : rgba) = &image;
  ASSERT_NE(jpeg, nullptr);
  ASSERT_NE(rgba, nullptr);

  // ASCII85 undone, the JPEG itself kept.
  EXPECT_EQ(jpeg->format, "DCTDecode");
  ASSERT_GE(jpeg->data.size(), 4u);
  EXPECT_EQ(jpeg->data[0], 0xFF);
  EXPECT_EQ(jpeg->data[1], 0xD8);
  EXPECT_EQ(jpeg->data[jpeg->data.size() - 2], 0xFF);
  EXPECT_EQ(jpeg->data.back(), 0xD9);
  EXPECT_EQ(jpeg->width, 8u);
  EXPECT_EQ(jpeg->height, 8u);
  EXPECT_EQ(jpeg->color_space_name, "DeviceRGB");

  // The alpha channel arrives as a soft mask; pixels agree with what pdfimages extracts.
  auto rgb = to_png(*rgba);
  ASSERT_TRUE(rgb.has_value());
  // Eight RGB pixels, matched below by eight alpha values. The third pixel keeps its full blue
  // even though its alpha is 0, so colours are not multiplied by alpha.
  EXPECT_EQ(rgb->pixels, (std::vector<uint8_t>{255, 0, 0, 0, 255, 0, 0, 0, 255, 10, 20, 30,
                                               255, 0, 0, 0, 255, 0, 0, 0, 255, 10, 20, 30}));
  ASSERT_NE(rgba->soft_mask, nullptr);
  EXPECT_EQ(rgba->soft_mask->name, rgba->name + "_smask");
  auto alpha = to_png(*rgba->soft_mask);
  ASSERT_TRUE(alpha.has_value());
  EXPECT_EQ(alpha->pixels, (std::vector<uint8_t>{255, 128, 0, 255, 255, 128, 0, 255}));
}

// A dot survives only if it is neither first nor preceded by another dot in the input, so "a...b"
// becomes "a.__b". Other characters outside the permitted set are replaced byte by byte, which
// turns a two-byte UTF-8 letter into two underscores.
TEST(SafeFileStem, KeepsOnlyPortableCharacters) {
  struct Case {
    std::string_view name;
    std::string expected;
  };
  using namespace std::string_view_literals;
  // The sv suffix keeps the length of the literal with the embedded NUL; a plain literal would end
  // at it.
  const Case cases[] = {
      {"Fm0_Im1", "Fm0_Im1"},
      {"Im-1.x", "Im-1.x"},
      {"../../etc/passwd", "___.__etc_passwd"},
      {"..", "__"},
      {"a...b", "a.__b"},
      {".hidden", "_hidden"},
      {"a/b\\c", "a_b_c"},
      {"nul\0byte"sv, "nul_byte"},
      {"\xC3\xA9t\xC3\xA9", "__t__"},
      {"with space", "with_space"},
      {"", "_"},
  };
  for (const auto& c : cases) {
    std::string stem = safe_file_stem(c.name);
    EXPECT_EQ(stem, c.expected) << c.name;
    EXPECT_EQ(stem.find('/'), std::string::npos);
    EXPECT_EQ(stem.find('\\'), std::string::npos);
    EXPECT_EQ(stem.find('\0'), std::string::npos);
    // front() needs a non-empty stem, which is why the empty name has to map to "_".
    EXPECT_NE(stem.front(), '.');
    EXPECT_EQ(stem.find(".."), std::string::npos);
  }
}

}  // namespace
}  // namespace tavlo::parser::backend
