#include "tavlo/parser/raster/render.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "support/raster_pages.h"
#include "tavlo/limits.h"
#include "tavlo/parser/content/page_pieces.h"

namespace {

using tavlo::Error;
using tavlo::parser::page_pieces::PageOperations;
using tavlo::parser::raster::page_setup;
using tavlo::parser::raster::RasteredPage;
using tavlo::parser::raster::RasterOptions;
using tavlo::parser::raster::Region;
using tavlo::parser::raster::render_page;
using tavlo_test::load_pdf;
using tavlo_test::one_page_pdf;

using tavlo_test::kBlack;
using tavlo_test::kWhite;
using tavlo_test::pixel;
using tavlo_test::Rgb8;

RasteredPage render(const std::string& content, float dpi = 72, const std::string& resources = "",
                    const std::string& media_box = "0 0 144 192",
                    const std::string& page_entries = "",
                    const std::vector<std::string>& objects = {}) {
  auto backend = load_pdf(one_page_pdf(content, resources, media_box, page_entries, objects));
  EXPECT_TRUE(backend);
  auto page = render_page(*backend, 1, RasterOptions{dpi, Region::Crop});
  EXPECT_TRUE(page.ok()) << (page ? "" : page.error().message());
  return page ? std::move(*page) : RasteredPage{};
}

std::string render_error(const std::string& media_box, float dpi, uint32_t page = 1,
                         const std::string& page_entries = "") {
  auto backend = load_pdf(one_page_pdf("", "", media_box, page_entries));
  auto result = render_page(*backend, page, RasterOptions{dpi, Region::Crop});
  EXPECT_FALSE(result.ok());
  return result ? "" : result.error().message();
}

// --- Sizes, placement and errors the setup fixes exactly ---

TEST(RenderSetup, SizesFollowBoxDpiAndRotation) {
  struct Case {
    std::string box;
    std::string entries;
    float dpi;
    Region region;
    uint32_t width, height;
  } cases[] = {
      {"0 0 612 792", "", 150, Region::Crop, 1275, 1650},
      {"0 0 612 792", "/Rotate 90", 150, Region::Crop, 1650, 1275},
      {"0 0 612 792", "/Rotate 270", 150, Region::Crop, 1650, 1275},
      {"0 0 612 792", "/Rotate 180", 150, Region::Crop, 1275, 1650},
      {"0 0 612 792", "/Rotate 30", 150, Region::Crop, 1275, 1650},
      {"0 0 612 792", "/CropBox [100 100 200 300]", 72, Region::Crop, 100, 200},
      {"0 0 612 792", "/CropBox [100 100 200 300]", 72, Region::Media, 612, 792},
      // Far out the box's size comes from its numbers in double.
      {"1000000000 1000000000 1000000612 1000000792", "", 36, Region::Crop, 306, 396},
      {"30000000000 30000000000 30000000300 30000000400", "", 72, Region::Crop, 300, 400},
      {"-1000000000 0 -999999900 50", "", 72, Region::Crop, 100, 50},
      // Sides rounded half away from zero: 10.5 -> 11, and a side rounding to 0 becomes 1.
      {"0 0 10.5 0.2", "", 72, Region::Crop, 11, 1},
      // A subnormal DPI passes the check and gives the smallest canvas.
      {"0 0 612 792", "", 1e-40f, Region::Crop, 1, 1},
  };
  for (const auto& c : cases) {
    auto backend = load_pdf(one_page_pdf("", "", c.box, c.entries));
    auto setup = page_setup(*backend, 1, RasterOptions{c.dpi, c.region});
    ASSERT_TRUE(setup.ok()) << c.box << " " << c.entries;
    EXPECT_EQ(setup->width, c.width) << c.box << " " << c.entries;
    EXPECT_EQ(setup->height, c.height) << c.box << " " << c.entries;
  }
  auto page = render("", 150, "", "0 0 612 792");
  EXPECT_EQ(page.width, 1275u);
  EXPECT_EQ(page.height, 1650u);
  EXPECT_EQ(page.rgba.size(), 1275u * 1650u * 4);
}

TEST(RenderSetup, RotationTurnsTheBoxClockwise) {
  // A red square at the box's top-left corner.
  const std::string content = "1 0 0 rg 0 172 20 20 re f";
  struct Case {
    const char* entries;
    uint32_t x, y;  // where the square lands
  } cases[] = {
      {"", 5, 5}, {"/Rotate 90", 187, 5}, {"/Rotate 180", 139, 187}, {"/Rotate 270", 5, 139}};
  for (const auto& c : cases) {
    auto page = render(content, 72, "", "0 0 144 192", c.entries);
    EXPECT_EQ(pixel(page, c.x, c.y), (Rgb8{255, 0, 0})) << c.entries;
    uint32_t far_x = page.width - 1 - c.x, far_y = page.height - 1 - c.y;
    EXPECT_EQ(pixel(page, far_x, far_y), kWhite) << c.entries;
  }
}

// A page far from the origin is painted from its box's corner as one at the origin: the content
// moved there by a cm lands where it would at the origin, however the box is turned.
TEST(RenderSetup, AFarBoxIsPaintedFromItsCorner) {
  const std::string square = "1 0 0 rg 0 172 20 20 re f";
  struct Corner {
    const char* x;
    const char* y;
    int64_t width;  // what [X, X+144] holds in double
  } corners[] = {{"0", "0", 144},
                 {"1000000000", "1000000000", 144},
                 {"-1000000000", "0", 144},
                 {"0", "1000000000", 144},
                 {"30000000000", "30000000000", 144},
                 {"1000000000000000000", "0", 128}};
  struct Turn {
    const char* entries;
    uint32_t x, y;  // where the square lands, from the canvas's far corner when `mirrored`
    bool from_right, from_bottom;
  } turns[] = {{"", 5, 5, false, false},
               {"/Rotate 90", 4, 5, true, false},
               {"/Rotate 180", 4, 4, true, true},
               {"/Rotate 270", 5, 4, false, true}};
  for (const auto& c : corners) {
    const int64_t x = std::stoll(c.x), y = std::stoll(c.y);
    const std::string box = fmt::format("{} {} {} {}", x, y, x + 144, y + 192);
    const std::string content = fmt::format("1 0 0 1 {} {} cm {}", x, y, square);
    for (const auto& t : turns) {
      SCOPED_TRACE(box + " " + t.entries);
      auto page = render(content, 72, "", box, t.entries);
      const bool turned = std::string_view(t.entries) == "/Rotate 90" ||
                          std::string_view(t.entries) == "/Rotate 270";
      EXPECT_EQ(page.width, turned ? 192u : static_cast<uint32_t>(c.width));
      EXPECT_EQ(page.height, turned ? static_cast<uint32_t>(c.width) : 192u);
      const uint32_t px = t.from_right ? page.width - 1 - t.x : t.x;
      const uint32_t py = t.from_bottom ? page.height - 1 - t.y : t.y;
      EXPECT_EQ(pixel(page, px, py), (Rgb8{255, 0, 0}));
      // The square is 20 pixels: 25 from its corner the page is blank.
      const uint32_t qx = t.from_right ? page.width - 1 - 25 : 25;
      const uint32_t qy = t.from_bottom ? page.height - 1 - 25 : 25;
      EXPECT_EQ(pixel(page, qx, qy), kWhite);
    }
  }
}

TEST(RenderSetup, ErrorsInTheOrderOfTheChecks) {
  struct Case {
    std::string box;
    float dpi;
    uint32_t page;
    std::string message;
  } cases[] = {
      {"0 0 612 792", 150, 0, "Page 0 is out of range (document has 1 pages)"},
      {"0 0 612 792", 150, 2, "Page 2 is out of range (document has 1 pages)"},
      // The page number is checked before the DPI.
      {"0 0 612 792", 0, 9, "Page 9 is out of range (document has 1 pages)"},
      {"0 0 612 792", 0, 1, "Rendering error: dpi must be positive, got 0"},
      {"0 0 612 792", -72, 1, "Rendering error: dpi must be positive, got -72"},
      {"0 0 612 792", -2.5, 1, "Rendering error: dpi must be positive, got -2.5"},
      {"0 0 612 792", std::numeric_limits<float>::quiet_NaN(), 1,
       "Rendering error: dpi must be positive, got NaN"},
      {"0 0 612 792", std::numeric_limits<float>::infinity(), 1,
       "Rendering error: dpi must be positive, got inf"},
      {"0 0 612 792", 7200, 1, "Rendering error: page 1 at 7200 dpi would be 61200 x 79200 pixels"},
      // cairo's image surfaces end at 32767 pixels a side, far inside the pixel budget.
      {"0 0 40000 10", 72, 1,
       "Rendering error: page 1 at 72 dpi would be 40000 x 10 pixels, beyond the side limit of "
       "32767 pixels"},
      {"0 0 200 14400", 200, 1,
       "Rendering error: page 1 at 200 dpi would be 556 x 40000 pixels, beyond the side limit of "
       "32767 pixels"},
      {"0 0 20000 10000", 240, 1,
       "Rendering error: page 1 at 240 dpi would be 66667 x 33333 pixels"},
      // A page far taller than any printed sheet is measured as declared.
      {"0 0 612 70000", 72, 1,
       "Rendering error: page 1 at 72 dpi would be 612 x 70000 pixels, beyond the side limit of "
       "32767 pixels"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(render_error(c.box, c.dpi, c.page), c.message) << c.box << " " << c.dpi;
  }
}

TEST(RenderSetup, PixelBudgetIsInclusive) {
  auto backend = load_pdf(one_page_pdf("", "", "0 0 20000 10000"));
  auto at_limit = page_setup(*backend, 1, RasterOptions{72, Region::Crop});
  ASSERT_TRUE(at_limit.ok());
  EXPECT_EQ(uint64_t{at_limit->width} * at_limit->height, tavlo::limits::kMaxRenderPixels);
  auto over = load_pdf(one_page_pdf("", "", "0 0 20000 10000.5"));
  auto result = page_setup(*over, 1, RasterOptions{72, Region::Crop});
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message(),
            "Rendering error: page 1 at 72 dpi would be 20000 x 10001 pixels");
}

TEST(RenderSetup, SideLimitIsInclusive) {
  struct Case {
    std::string box;
    std::string entries;
    bool fits;
  } cases[] = {
      {"0 0 32767 10", "", true},
      {"0 0 10 32767", "", true},
      {"0 0 32767.5 10", "", false},
      {"0 0 10 32768", "", false},
      // The limit holds for the sides of the turned canvas.
      {"0 0 10 32768", "/Rotate 90", false},
  };
  for (const auto& c : cases) {
    auto backend = load_pdf(one_page_pdf("", "", c.box, c.entries));
    auto setup = page_setup(*backend, 1, RasterOptions{72, Region::Crop});
    EXPECT_EQ(setup.ok(), c.fits) << c.box << " " << c.entries;
  }
  // The canvas at the limit can be made and painted.
  auto page = render("0 0 1 rg 0 0 10 32767 re f", 72, "", "0 0 10 32767");
  ASSERT_EQ(page.height, 32767u);
  EXPECT_EQ(pixel(page, 5, 32766), (Rgb8{0, 0, 255}));
}

// A page 70,000 points tall fits the side limit at 18 dpi (4 points a pixel), and its canvas holds
// the whole declared page: a band painted from 66,000 to 67,000 points, near its top, lands at
// rows 750 to 1,000.
TEST(RenderSetup, TallPageIsPaintedWhole) {
  auto page = render("1 0 0 rg 0 66000 612 1000 re f", 18, "", "0 0 612 70000");
  ASSERT_EQ(page.width, 153u);
  ASSERT_EQ(page.height, 17500u);
  EXPECT_EQ(pixel(page, 76, 745), kWhite);
  EXPECT_EQ(pixel(page, 76, 875), (Rgb8{255, 0, 0}));
  EXPECT_EQ(pixel(page, 76, 1005), kWhite);
}

// --- Counters and the state machine ---

TEST(RenderCounters, WhatIsNotPaintedIsCounted) {
  struct Case {
    std::string content;
    uint32_t shadings, inline_images, images;
  } cases[] = {
      {"", 0, 0, 0},
      {"/Sh0 sh", 1, 0, 0},
      {"BI /W 1 /H 1 /CS /G /BPC 8 ID \x80 EI", 0, 1, 0},
      {"/Pattern cs /P0 scn 0 0 10 10 re f", 1, 0, 0},
      {"/Pattern cs /Pattern CS 0 0 10 10 re B", 2, 0, 0},
      // Leaving the pattern space clears the flag.
      {"/Pattern cs 0 g 0 0 10 10 re f", 0, 0, 0},
      {"/Missing Do", 0, 0, 0},
  };
  for (const auto& c : cases) {
    auto page = render(c.content);
    EXPECT_EQ(page.shadings, c.shadings) << c.content;
    EXPECT_EQ(page.inline_images, c.inline_images) << c.content;
    EXPECT_EQ(page.images, c.images) << c.content;
    EXPECT_EQ(page.text_runs, 0u);
    EXPECT_EQ(page.undecodable_content_streams, 0u);
  }
  auto blank = render("");
  for (size_t i = 0; i < blank.rgba.size(); ++i) ASSERT_EQ(blank.rgba[i], 255) << i;
}

TEST(RenderCounters, UndecodableContentStreamsOfThePage) {
  tavlo_test::PdfBuilder b;
  b.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
  b.objects[2] = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
  b.objects[3] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] /Contents [4 0 R 5 0 R] >>";
  b.objects[4] = "<< /Length 3 /Filter /Bogus >>\nstream\nxyz\nendstream";
  b.objects[5] = "<< /Length 23 >>\nstream\n0 0 1 rg 0 0 10 10 re f\nendstream";
  auto backend = load_pdf(b.classic());
  auto page = render_page(*backend, 1, RasterOptions{72, Region::Crop});
  ASSERT_TRUE(page.ok());
  EXPECT_EQ(page->undecodable_content_streams, 1u);
  EXPECT_EQ(pixel(*page, 5, 5), (Rgb8{0, 0, 255}));
}

// Forms are painted in place: under their matrix, clipped to their box, with their own resources
// (the form's /G0 halves nothing on the page), and a form that paints itself is painted once.
TEST(RenderForms, PaintedInPlaceUnderMatrixAndBox) {
  const std::string form_content = "/G0 gs 1 0 0 rg 0 0 20 20 re f /Fm0 Do";
  const std::string form =
      "<< /Type /XObject /Subtype /Form /BBox [0 0 10 10] /Matrix [2 0 0 2 10 10] "
      "/Resources << /ExtGState << /G0 << /ca 0.5 >> >> /XObject << /Fm0 5 0 R >> >> /Length " +
      std::to_string(form_content.size()) + " >>\nstream\n" + form_content + "\nendstream";
  auto page = render("q /Fm0 Do Q 0 0 1 rg 100 0 10 10 re f", 72, "/XObject << /Fm0 5 0 R >>",
                     "0 0 144 192", "", {form});
  // User space y 10..30 lies on rows 162..182; the box stops the fill at x 30 and y 30.
  EXPECT_EQ(pixel(page, 20, 172), (Rgb8{255, 127, 127}));
  EXPECT_EQ(pixel(page, 35, 172), kWhite);
  EXPECT_EQ(pixel(page, 20, 157), kWhite);
  // After the form the page's own state is back: an opaque blue square.
  EXPECT_EQ(pixel(page, 105, 187), (Rgb8{0, 0, 255}));
  EXPECT_EQ(page.images, 0u);
}

// Two forms that give one colour-space name spaces of their own each paint in theirs, and the
// page's space of that name is back once they end.
TEST(RenderForms, ColourSpaceNamesResolveInTheirOwnResources) {
  auto form = [](const std::string& lookup) {
    const std::string content = "/C cs 0 sc 0 0 10 10 re f";
    return "<< /Type /XObject /Subtype /Form /BBox [0 0 10 10] "
           "/Resources << /ColorSpace << /C [/Indexed /DeviceRGB 0 <" +
           lookup + ">] >> >> /Length " + std::to_string(content.size()) + " >>\nstream\n" +
           content + "\nendstream";
  };
  // The page paints with its /C on both sides of the forms; each form once at its own place.
  const std::string content =
      "/C cs 0 sc 0 0 10 10 re f "
      "q 1 0 0 1 20 0 cm /A Do Q q 1 0 0 1 40 0 cm /B Do Q "
      "60 0 10 10 re f";
  auto page = render(content, 72,
                     "/ColorSpace << /C [/Indexed /DeviceRGB 0 <FF0000>] >> "
                     "/XObject << /A 5 0 R /B 6 0 R >>",
                     "0 0 144 192", "", {form("00FF00"), form("0000FF")});
  struct Case {
    uint32_t x;
    Rgb8 color;
  } cases[] = {{5, {255, 0, 0}}, {25, {0, 255, 0}}, {45, {0, 0, 255}}, {65, {255, 0, 0}}};
  for (const auto& c : cases) EXPECT_EQ(pixel(page, c.x, 187), c.color) << "x " << c.x;
}

// --- A large page painted a piece at a time ---

// A page of several content streams (one of them undecodable) whose state runs across every
// operation boundary: a piece size of 1, 2 or 3 cuts each one somewhere, also inside the forms it
// paints. Painted whole or in pieces, it gives the same pixels and the same counters, and in pieces
// the painter is never handed more than a piece at once.
TEST(RenderPieces, PiecesPaintWhatTheWholePagePaints) {
  const std::string helvetica = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
  const auto form_object = [](const std::string& entries, const std::string& content) {
    return "<< /Type /XObject /Subtype /Form " + entries + " /Length " +
           std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream";
  };
  const std::string form = form_object("/BBox [0 0 10 10]",
                                       "0 0 1 rg 0 0 10 10 re f 1 0 1 RG 2 w 0 0 m 10 10 l S "
                                       "BT /F1 4 Tf 1 1 Td (f) Tj ET");
  // A form that paints the form above inside itself, under a matrix, and then paints over it.
  const std::string nested = form_object(
      "/BBox [0 0 30 30] /Resources << /XObject << /Fm 6 0 R >> /Font << /F1 5 0 R >> >>",
      "0 1 0 rg 0 0 30 30 re f q 1 0 0 1 10 10 cm /Fm Do Q "
      "1 0 0 RG 0 0 m 30 30 l S");
  const std::string resources =
      "/Font << /F1 5 0 R >> /ExtGState << /G0 << /ca 0.5 /CA 0.25 /LW 4 >> >> "
      "/ColorSpace << /Idx [/Indexed /DeviceRGB 1 <FF8000 0080FF>] >> "
      "/XObject << /Fm 6 0 R /Nest 7 0 R >>";
  struct Case {
    const char* what;
    std::vector<std::string> streams;  // "" stands for one that cannot be decoded
    uint32_t text_runs, inline_images, shadings, substituted;
  } cases[] = {
      {"graphics state, path, clip and colours carried across pieces",
       {"q 2 0 0 2 0 0 cm 0.5 g 1 0 0 RG 3 w 1 J 1 j 2 M [4 2] 1 d",
        "10 10 m 60 10 l 60 40 30 50 10 40 c h W n /Idx cs 1 sc 5 5 80 80 re f",
        "Q q /G0 gs 0 0 1 rg 20 100 30 30 re f 10 120 m 100 180 l S Q Q Q 0.2 0.8 0.2 rg "
        "120 170 15 15 re f"},
       0,
       0,
       0,
       0},
      {"text state, marked content, inline images and patterns carried across pieces",
       {"/P <</MCID 0>> BDC BT /F1 12 Tf 2 Tc 3 Tw 80 Tz 14 TL 1 Ts 10 150 Td (Hi there) Tj", "",
        "T* [(A) -200 (B)] TJ 0.5 0 0.2 1 5 60 Tm 2 Tr 1 w (sheared) Tj 0 Tr",
        "20 30 (quoted) \" (next) ' ET EMC BI /W 2 /H 1 /CS /G /BPC 8 ID \x01\x80 EI "
        "/Sh0 sh /Pattern cs 0 0 5 5 re f"},
       0,
       1,
       2,
       5},
      // A page that paints forms is expanded again as it is painted, its forms cut into pieces
      // too.
      {"a page that paints a form",
       {"1 0 0 rg 0 0 20 20 re f q 3 0 0 3 30 30 cm /Fm Do Q", "", "BT /F1 9 Tf 5 5 Td (x) Tj ET"},
       0,
       0,
       0,
       2},
      {"a form painted twice",
       {"q 1 0 0 rg 0 0 20 20 re f Q q 2 0 0 2 40 40 cm /Fm Do Q",
        "q 1 0 0 1 90 10 cm /Fm Do Q 0 g 5 150 m 50 190 l S"},
       0,
       0,
       0,
       2},
      {"a form painted inside another",
       {"q 3 0 0 3 10 60 cm /Nest Do Q", "",
        "q 0.5 0 0 0.5 100 100 cm /Nest Do Q 0.3 g 100 5 20 20 re f /Fm Do"},
       0,
       0,
       0,
       3},
  };
  for (const auto& c : cases) {
    tavlo_test::PdfBuilder b;
    b.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
    b.objects[2] = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
    b.objects[5] = helvetica;
    b.objects[6] = form;
    b.objects[7] = nested;
    std::string contents;
    uint32_t num = 10;
    for (const auto& stream : c.streams) {
      b.objects[num] = stream.empty() ? "<< /Length 3 /Filter /Bogus >>\nstream\nxyz\nendstream"
                                      : "<< /Length " + std::to_string(stream.size()) +
                                            " >>\nstream\n" + stream + "\nendstream";
      contents += std::to_string(num++) + " 0 R ";
    }
    b.objects[3] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 144 192] /Resources << " +
                   resources + " >> /Contents [" + contents + "] >>";
    auto backend = load_pdf(b.classic());
    ASSERT_TRUE(backend) << c.what;
    const RasterOptions options{72, Region::Crop};
    auto whole = render_page(*backend, 1, options);
    ASSERT_TRUE(whole.ok()) << c.what;
    const uint32_t lost = std::count(c.streams.begin(), c.streams.end(), "");
    EXPECT_EQ(whole->undecodable_content_streams, lost) << c.what;
    EXPECT_EQ(whole->text_runs, c.text_runs) << c.what;
    EXPECT_EQ(whole->inline_images, c.inline_images) << c.what;
    EXPECT_EQ(whole->shadings, c.shadings) << c.what;
    EXPECT_EQ(whole->substituted_text_runs, c.substituted) << c.what;
    const auto png = whole->to_png();
    for (size_t piece_ops : {1, 2, 3}) {
      auto operations = PageOperations::read(*backend, backend->pages().at(1), piece_ops);
      ASSERT_TRUE(operations.ok()) << c.what;
      size_t handed = 0;
      operations->hand_over([&](std::span<const tavlo::parser::raw::ContentOp> ops) {
        EXPECT_LE(ops.size(), piece_ops) << c.what;
        handed += ops.size();
      });
      EXPECT_GT(handed, 3u) << c.what;
      auto pieces = render_page(*backend, 1, options, piece_ops);
      ASSERT_TRUE(pieces.ok()) << c.what << ", pieces of " << piece_ops;
      EXPECT_EQ(pieces->width, whole->width);
      EXPECT_EQ(pieces->height, whole->height);
      EXPECT_TRUE(pieces->rgba == whole->rgba) << c.what << ", pieces of " << piece_ops;
      EXPECT_EQ(pieces->to_png(), png) << c.what << ", pieces of " << piece_ops;
      EXPECT_EQ(pieces->text_runs, whole->text_runs) << c.what << ", pieces of " << piece_ops;
      EXPECT_EQ(pieces->images, whole->images) << c.what << ", pieces of " << piece_ops;
      EXPECT_EQ(pieces->inline_images, whole->inline_images)
          << c.what << ", pieces of " << piece_ops;
      EXPECT_EQ(pieces->shadings, whole->shadings) << c.what << ", pieces of " << piece_ops;
      EXPECT_EQ(pieces->undecodable_content_streams, whole->undecodable_content_streams)
          << c.what << ", pieces of " << piece_ops;
      EXPECT_EQ(pieces->substituted_text_runs, whole->substituted_text_runs)
          << c.what << ", pieces of " << piece_ops;
    }
  }
}

// --- Fixtures against the peers ---

struct PeerCase {
  std::string fixture;
  int dpi;
  double tolerance;  // share of pixels allowed to differ
};

class RenderPeers : public ::testing::TestWithParam<PeerCase> {};

// Each fixture page paints one behaviour. It passes when at most 0.5 % of its pixels differ
// (see differing_pixels) from the rendering of at least one of pdftoppm and mutool.
TEST_P(RenderPeers, MatchesAPeer) {
  const auto& c = GetParam();
  const std::string path = std::string(TAVLO_FIXTURES_DIR) + "/raster/" + c.fixture;
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << path;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto backend = load_pdf(bytes);
  ASSERT_TRUE(backend);
  auto page = render_page(*backend, 1, RasterOptions{float(c.dpi), Region::Crop});
  ASSERT_TRUE(page.ok()) << page.error().message();
  auto ours = tavlo_test::rgb_of_rgba(page->width, page->height, page->rgba);

  std::string report;
  double best = 1.0;
  for (const char* tool : {"pdftoppm", "mutool"}) {
    auto peer = tavlo_test::peer_render(tool, path, c.dpi);
    ASSERT_TRUE(peer) << tool << " failed on " << path;
    const double share = double(tavlo_test::differing_pixels(ours, *peer)) /
                         (double(ours.width) * double(ours.height));
    best = std::min(best, share);
    report += std::string(tool) + ": " + std::to_string(share * 100) + " % ";
    if (share > c.tolerance) {
      auto dir = std::filesystem::temp_directory_path();
      auto stem = c.fixture.substr(0, c.fixture.size() - 4) + "_" + std::to_string(c.dpi);
      tavlo_test::write_ppm(ours, (dir / (stem + "_ours.ppm")).string());
      tavlo_test::write_ppm(*peer, (dir / (stem + "_" + tool + ".ppm")).string());
    }
  }
  EXPECT_LE(best, c.tolerance) << c.fixture << " at " << c.dpi << " dpi: " << report;
}

std::vector<PeerCase> peer_cases() {
  std::vector<PeerCase> out;
  for (const char* f : {"fill_rules.pdf", "dashes.pdf", "hairlines.pdf", "clip.pdf", "colors.pdf",
                        "rotate90.pdf", "rotate270.pdf", "deep_q.pdf", "joins.pdf", "forms.pdf"}) {
    for (int dpi : {72, 150}) out.push_back({f, dpi, 0.005});
  }
  // Images differ more between renderers (filters, colour conversion of JPEG data).
  for (const char* f :
       {"image_rgb.pdf", "image_gray.pdf", "image_jpeg.pdf", "image_progressive.pdf",
        "image_cmyk_adobe.pdf", "image_cmyk_plain.pdf", "image_smask.pdf", "image_indexed.pdf",
        "image_reduced.pdf", "image_stencil.pdf", "image_broken_jpeg.pdf"}) {
    for (int dpi : {72, 150}) out.push_back({f, dpi, 0.01});
  }
  // Glyph edges differ between rasterizers and their font programs.
  for (const char* f : {"text_truetype.pdf", "text_type1.pdf", "text_cff.pdf", "text_standard.pdf",
                        "text_type3.pdf"}) {
    out.push_back({f, 150, 0.03});
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(Fixtures, RenderPeers, ::testing::ValuesIn(peer_cases()),
                         [](const auto& info) {
                           std::string name =
                               info.param.fixture.substr(0, info.param.fixture.size() - 4);
                           return name + "_" + std::to_string(info.param.dpi);
                         });

}  // namespace
