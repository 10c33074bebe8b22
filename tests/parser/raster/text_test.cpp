#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "support/raster_pages.h"
#include "tavlo/parser/raster/canvas.h"
#include "tavlo/parser/raster/painter.h"
#include "tavlo/parser/raster/render.h"

namespace {

using tavlo::parser::raster::Canvas;
using tavlo::parser::raster::Painter;
using tavlo::parser::raster::RasteredPage;
using tavlo::parser::raster::RasterOptions;
using tavlo::parser::raster::Region;
using tavlo::parser::raster::render_page;
using tavlo::parser::raster::Transform;
using tavlo_test::load_pdf;
using tavlo_test::one_page_pdf;

RasteredPage render_bytes(const std::string& bytes, float dpi = 72) {
  auto backend = load_pdf(bytes);
  EXPECT_TRUE(backend);
  if (!backend) return {};
  auto page = render_page(*backend, 1, RasterOptions{dpi, Region::Crop});
  EXPECT_TRUE(page.ok());
  return page ? std::move(*page) : RasteredPage{};
}

bool any_ink(const RasteredPage& page) {
  for (uint8_t v : page.rgba) {
    if (v != 255) return true;
  }
  return false;
}

constexpr const char* kHelvetica = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
constexpr const char* kType3 =
    "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 750 750] /FontMatrix [0.001 0 0 0.001 0 0] "
    "/CharProcs << >> /Encoding << /Differences [65 /sq] >> /FirstChar 65 /LastChar 65 "
    "/Widths [1000] /Resources << >> >>";

TEST(TextPainting, CountsRunsAndSubstitutes) {
  struct Case {
    const char* what;
    std::string content;
    uint32_t text_runs, substituted;
    bool ink;
  } cases[] = {
      {"no font selected", "BT (Hello) Tj ET", 0, 0, false},
      {"substitute program", "BT /F1 12 Tf 10 10 Td (Hi) Tj (There) Tj ET", 0, 2, true},
      {"invisible substitute", "BT /F1 12 Tf 3 Tr 10 10 Td (Hi) Tj ET", 0, 0, false},
      {"mode 8 paints nothing but counts", "BT /F1 12 Tf 8 Tr 10 10 Td (Hi) Tj ET", 0, 1, false},
      {"Type 3: one run per operation", "BT /F3 12 Tf 10 10 Td (AA) Tj [(A) 10 (A)] TJ ET", 2, 0,
       false},
      {"Type 3 hidden", "BT /F3 12 Tf 7 Tr 10 10 Td (AA) Tj ET", 0, 0, false},
      {"numbers only", "BT /F3 12 Tf [100 200] TJ ET", 0, 0, false},
      {"empty string is a run", "BT /F3 12 Tf () Tj ET", 1, 0, false},
  };
  for (const auto& c : cases) {
    auto page = render_bytes(one_page_pdf(c.content, "/Font << /F1 5 0 R /F3 6 0 R >>",
                                          "0 0 144 192", "", {kHelvetica, kType3}));
    EXPECT_EQ(page.text_runs, c.text_runs) << c.what;
    EXPECT_EQ(page.substituted_text_runs, c.substituted) << c.what;
    EXPECT_EQ(any_ink(page), c.ink) << c.what;
  }
}

// Runs content through a painter, with the Tf operations marked as issued by object 7.
Painter painter_after(const tavlo::parser::backend::PdfBackend& backend, const std::string& content,
                      std::optional<tavlo::parser::raw::ObjectId> tf_owner) {
  auto page = backend.pages().at(1);
  Painter painter(backend, page, Canvas::create(144, 192), Transform{}, 0);
  std::vector<uint8_t> bytes(content.begin(), content.end());
  for (auto op : backend.decode_content(bytes)) {
    if (op.op == "Tf") op.owner = tf_owner;
    painter.run(op);
  }
  return painter;
}

TEST(TextPainting, AdvancesByWidthsAndAdjustments) {
  // Widths: "A" 500, space 250. TJ numbers move by -n/1000 x Tfs x Th; Tw only at code 32.
  const std::string font =
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /FirstChar 32 /LastChar 65 /Widths "
      "[250 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 500] >>";
  auto backend = load_pdf(
      one_page_pdf("", "/Font << /F1 5 0 R /F3 6 0 R >>", "0 0 144 192", "", {font, kType3}));
  ASSERT_TRUE(backend);
  struct Case {
    const char* content;
    float e;
  } cases[] = {
      {"BT /F1 10 Tf (A) Tj ET", 5},
      {"BT /F1 10 Tf [(A) 120 (A)] TJ ET", 8.8f},
      {"BT /F1 10 Tf 50 Tz [(A) 120 (A)] TJ ET", 4.4f},
      {"BT /F1 10 Tf 1 Tc 2 Tw (A A) Tj ET", 5 + 1 + 2.5f + 1 + 2 + 5 + 1},
      {"BT /F3 10 Tf (AA) Tj ET", 20},
      {"(A) Tj", 0},
  };
  for (const auto& c : cases) {
    auto painter = painter_after(*backend, c.content, std::nullopt);
    EXPECT_NEAR(painter.text_matrix().text_matrix[4], c.e, 1e-4) << c.content;
  }
}

// A form (object 7) and the page both name a font /F1: the page's is 1000 units wide, the
// form's 250. Text shown after the form's Tf, in whatever content, uses the form's font: its
// program and its widths are never mixed with the page's.
TEST(TextPainting, FontOwnerOfTfGivesWidths) {
  const std::string wide =
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /FirstChar 65 /LastChar 65 "
      "/Widths [1000] >>";
  const std::string narrow =
      "<< /Type /Font /Subtype /Type1 /BaseFont /Courier /FirstChar 65 /LastChar 65 "
      "/Widths [250] >>";
  const std::string form =
      "<< /Type /XObject /Subtype /Form /BBox [0 0 10 10] /Resources << /Font << /F1 6 0 R >> "
      ">> /Length 0 >>\nstream\n\nendstream";
  auto backend =
      load_pdf(one_page_pdf("", "/Font << /F1 5 0 R >>", "0 0 144 192", "", {wide, narrow, form}));
  ASSERT_TRUE(backend);
  auto from_form =
      painter_after(*backend, "BT /F1 12 Tf (A) Tj ET", tavlo::parser::raw::ObjectId{7, 0});
  EXPECT_FLOAT_EQ(from_form.text_matrix().text_matrix[4], 3);
  auto from_page = painter_after(*backend, "BT /F1 12 Tf (A) Tj ET", std::nullopt);
  EXPECT_FLOAT_EQ(from_page.text_matrix().text_matrix[4], 12);
}

// The same through a painted form: the page selects its /F1 (1000 units wide), the form shows an
// invisible "A" with it and the page then shows a visible one. The form's own /F1 (250 units)
// must not lend its width, so the visible glyph starts 12 points in, not 3.
TEST(TextPainting, FontOwnerOfTfHoldsAcrossAPaintedForm) {
  const std::string wide =
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /FirstChar 65 /LastChar 65 "
      "/Widths [1000] >>";
  const std::string narrow =
      "<< /Type /Font /Subtype /Type1 /BaseFont /Courier /FirstChar 65 /LastChar 65 "
      "/Widths [250] >>";
  const std::string form =
      "<< /Type /XObject /Subtype /Form /BBox [0 0 144 192] /Resources << /Font << /F1 6 0 R >> "
      ">> /Length 12 >>\nstream\n3 Tr (A) Tj\nendstream";
  auto page = render_bytes(one_page_pdf("BT /F1 12 Tf 0 100 Td /Fm0 Do (A) Tj ET",
                                        "/Font << /F1 5 0 R >> /XObject << /Fm0 7 0 R >>",
                                        "0 0 144 192", "", {wide, narrow, form}));
  uint32_t first_inked_column = page.width;
  for (uint32_t y = 0; y < page.height; ++y) {
    for (uint32_t x = 0; x < page.width; ++x) {
      if (tavlo_test::pixel(page, x, y) != tavlo_test::kWhite) {
        first_inked_column = std::min(first_inked_column, x);
      }
    }
  }
  EXPECT_GE(first_inked_column, 11u);
  EXPECT_LE(first_inked_column, 14u);
}

TEST(TextPainting, ModeTwoFillsThenStrokes) {
  // A large "I" filled red and stroked blue with a thin line: the stem's inside stays red, its
  // edge turns blue.
  auto page =
      render_bytes(one_page_pdf("BT /F1 100 Tf 2 Tr 1 0 0 rg 0 0 1 RG 1 w 20 40 Td (I) Tj ET",
                                "/Font << /F1 5 0 R >>", "0 0 144 192", "", {kHelvetica}));
  size_t red = 0, blue = 0;
  for (size_t i = 0; i + 3 < page.rgba.size(); i += 4) {
    const uint8_t r = page.rgba[i], g = page.rgba[i + 1], b = page.rgba[i + 2];
    if (r > 200 && g < 60 && b < 60) ++red;
    if (b > 200 && r < 60 && g < 60) ++blue;
  }
  EXPECT_GT(red, 100u);
  EXPECT_GT(blue, 50u);
}

TEST(TextPainting, InvisibleModesLeaveTheClip) {
  auto page =
      render_bytes(one_page_pdf("BT /F1 40 Tf 7 Tr 10 10 Td (I) Tj ET 0 0 1 rg 0 0 144 192 re f",
                                "/Font << /F1 5 0 R >>", "0 0 144 192", "", {kHelvetica}));
  ASSERT_EQ(page.rgba.size(), size_t{144} * 192 * 4);
  EXPECT_EQ(page.rgba[(size_t{100} * 144 + 100) * 4 + 2], 255);
  EXPECT_EQ(page.rgba[(size_t{100} * 144 + 100) * 4], 0);
}

// Every contour of a glyph is closed: a stroked "I" is joined at all four corners, none left with
// the butt ends of an open contour where the contour starts. The corners are found from the same
// glyph filled; each corner square outside them (half the line width a side) is inked by a
// miter join and left white by butt ends.
TEST(TextPainting, StrokedGlyphsAreJoinedAtEveryCorner) {
  const auto glyph = [](int mode) {
    return render_bytes(
        one_page_pdf("12 w BT /F1 400 Tf " + std::to_string(mode) + " Tr 60 60 Td (I) Tj ET",
                     "/Font << /F1 5 0 R >>", "0 0 240 420", "", {kHelvetica}));
  };
  const auto dark = [](const RasteredPage& page, uint32_t x, uint32_t y) {
    return tavlo_test::pixel(page, x, y).r < 128;
  };
  const RasteredPage filled = glyph(0);
  ASSERT_EQ(filled.width, 240u);
  uint32_t x0 = filled.width, y0 = filled.height, x1 = 0, y1 = 0;
  for (uint32_t y = 0; y < filled.height; ++y) {
    for (uint32_t x = 0; x < filled.width; ++x) {
      if (!dark(filled, x, y)) continue;
      x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
    }
  }
  ASSERT_GT(x1, x0 + 20);
  ASSERT_GT(y1, y0 + 200);
  const RasteredPage stroked = glyph(1);
  // The 4 x 4 pixels in the middle of each 6 x 6 corner square.
  const auto inked = [&](bool left, bool top) {
    const uint32_t x = left ? x0 - 5 : x1 + 2;
    const uint32_t y = top ? y0 - 5 : y1 + 2;
    int count = 0;
    for (uint32_t dy = 0; dy < 4; ++dy) {
      for (uint32_t dx = 0; dx < 4; ++dx) count += dark(stroked, x + dx, y + dy);
    }
    return count;
  };
  EXPECT_EQ(inked(true, true), 16) << "top left";
  EXPECT_EQ(inked(false, true), 16) << "top right";
  EXPECT_EQ(inked(true, false), 16) << "bottom left";
  EXPECT_EQ(inked(false, false), 16) << "bottom right";
}

// WinAnsi's unused codes are bullets: each is painted with the font's bullet glyph, exactly as
// the bullet's own code 0x95 is.
TEST(TextPainting, WinAnsiUnusedCodesPaintTheBullet) {
  const std::string font =
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";
  const auto shown = [&](const char* hex) {
    return render_bytes(one_page_pdf(std::string("BT /F1 40 Tf 10 10 Td <") + hex + "> Tj ET",
                                     "/Font << /F1 5 0 R >>", "0 0 144 192", "", {font}));
  };
  const RasteredPage bullet = shown("95");
  ASSERT_TRUE(any_ink(bullet));
  for (const char* code : {"7f", "81", "8d", "8f", "90", "9d"}) {
    EXPECT_TRUE(shown(code).rgba == bullet.rgba) << code;
  }
}

}  // namespace
