#include "tavlo/parser/raster/painter.h"

#include <gtest/gtest.h>

#include <cctype>
#include <iomanip>
#include <regex>
#include <span>
#include <sstream>
#include <string>

#include "support/fixtures.h"
#include "support/log_capture.h"
#include "support/raster_pages.h"
#include "tavlo/limits.h"
#include "tavlo/parser/content/form_xobject.h"
#include "tavlo/parser/raster/render.h"
#include "tavlo/parser/raw/content/content.h"

namespace {

using namespace tavlo::parser::raster;
using tavlo::parser::backend::RawBackend;
using tavlo_test::load_pdf;
using tavlo_test::one_page_pdf;

// Content syntax has no exponents: "1e9" in a test text is written out as 1000000000.
std::string plain_numbers(std::string_view text) {
  static const std::regex exponent(R"(-?[0-9.]+e-?[0-9]+)");
  std::string in(text), out;
  auto last = in.cbegin();
  for (std::sregex_iterator it(in.begin(), in.end(), exponent), end; it != end; ++it) {
    out.append(last, (*it)[0].first);
    std::ostringstream os;
    os << std::fixed << std::setprecision(40) << std::stod(it->str());
    std::string number = os.str();
    while (number.back() == '0') number.pop_back();
    if (number.back() == '.') number.pop_back();
    out += number;
    last = (*it)[0].second;
  }
  out.append(last, in.cend());
  return out;
}

// A painter over a 144 x 192 point page at 72 dpi, with resources.
struct Page {
  explicit Page(const std::string& resources = "", const std::vector<std::string>& objects = {})
      : backend(load_pdf(one_page_pdf("", resources, "0 0 144 192", "", objects))),
        setup(*page_setup(*backend, 1, RasterOptions{72, Region::Crop})),
        painter(*backend, setup.page, Canvas::create(setup.width, setup.height), setup.device, 0) {}

  void run(std::string_view text) {
    const std::string content = plain_numbers(text);
    std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(content.data()),
                                   content.size());
    for (const auto& op : tavlo::parser::raw::content::parse_content_stream(bytes)) {
      painter.run(op);
    }
  }

  std::unique_ptr<RawBackend> backend;
  PageSetup setup;
  Painter painter;
};

using tavlo_test::kBlack;
using tavlo_test::kWhite;
using tavlo_test::pixel;
using tavlo_test::Rgb8;

TEST(PainterState, LineStyleOperators) {
  struct Case {
    const char* content;
    float width, miter;
    LineCap cap;
    LineJoin join;
  } cases[] = {
      {"", 1, 10, LineCap::Butt, LineJoin::Miter},
      {"3 w 2 J 1 j 4 M", 3, 4, LineCap::Square, LineJoin::Round},
      {"-3 w 0.5 M", 0, 1, LineCap::Butt, LineJoin::Miter},
      {"1 J 5 J", 1, 10, LineCap::Butt, LineJoin::Miter},
      {"1 J J", 1, 10, LineCap::Butt, LineJoin::Miter},
      {"1.9 J 2.7 j", 1, 10, LineCap::Round, LineJoin::Bevel},
      {"2 j /Name j", 1, 10, LineCap::Butt, LineJoin::Miter},
      {"7 w /Name w", 7, 10, LineCap::Butt, LineJoin::Miter},
  };
  for (const auto& c : cases) {
    Page page;
    page.run(c.content);
    const auto& s = page.painter.state();
    EXPECT_EQ(s.line_width, c.width) << c.content;
    EXPECT_EQ(s.miter_limit, c.miter) << c.content;
    EXPECT_EQ(s.line_cap, c.cap) << c.content;
    EXPECT_EQ(s.line_join, c.join) << c.content;
  }
}

TEST(PainterState, DashOperator) {
  struct Case {
    const char* content;
    std::optional<Dash> dash;
  } cases[] = {
      {"[3] 0 d", Dash{{3}, 0}},          {"[2 1] 1 d", Dash{{2, 1}, 1}},
      {"[2 /x 1] /y d", Dash{{2, 1}, 0}}, {"[0 0] 0 d", std::nullopt},
      {"[] 0 d", std::nullopt},           {"[3] 0 d 5 d", std::nullopt},
  };
  for (const auto& c : cases) {
    Page page;
    page.run(c.content);
    const auto& dash = page.painter.state().dash;
    EXPECT_EQ(dash ? std::optional<Dash>(*dash) : std::nullopt, c.dash) << c.content;
  }
}

TEST(PainterState, ColourOperators) {
  const std::string resources =
      "/ColorSpace << /Idx [/Indexed /DeviceRGB 3 <FF0000 00FF00 0000FF 808000>] "
      "/Sep [/Separation /Spot /DeviceGray 5 0 R] /Rgb /DeviceRGB >>";
  const std::vector<std::string> objects = {
      "<< /FunctionType 2 /Domain [0 1] /C0 [1] /C1 [0] /N 1 >>"};
  struct Case {
    const char* content;
    Rgb fill, stroke;
    bool fill_pattern = false;
  } cases[] = {
      {"1 0 0 RG /DeviceGray CS", {0, 0, 0}, {0, 0, 0}},
      {"0.5 g 1 0 0 RG", {0.5f, 0.5f, 0.5f}, {1, 0, 0}},
      {"1.5 -2 0.5 rg", {1, 0, 0.5f}, {0, 0, 0}},
      {"0 0 0 1 k 1 0 0 0 K", {0, 0, 0}, {0, 1, 1}},
      {"1 0 0 k", {0, 1, 1}, {0, 0, 0}},
      {"0.3 /x 0.7 rg", {0.3f, 0.7f, 0}, {0, 0, 0}},
      {"g", {0, 0, 0}, {0, 0, 0}},
      // An unresolvable space is Other: black, then tints darken a gray.
      {"1 g /Nowhere cs", {0, 0, 0}, {0, 0, 0}},
      {"/Nowhere cs 0.5 sc /Nowhere CS 0.25 SC", {0.5f, 0.5f, 0.5f}, {0.75f, 0.75f, 0.75f}},
      {"/Sep cs 1 sc", {0, 0, 0}, {0, 0, 0}},
      // Indexed: entry 0 on selection, rounding and clamping of the index.
      {"/Idx cs", {1, 0, 0}, {0, 0, 0}},
      {"/Idx cs 7.6 sc", {128 / 255.0f, 128 / 255.0f, 0}, {0, 0, 0}},
      {"/Idx cs 1.5 sc", {0, 0, 1}, {0, 0, 0}},
      {"/Idx cs 2 sc -2 sc", {1, 0, 0}, {0, 0, 0}},
      {"/Idx cs 1 sc sc", {0, 1, 0}, {0, 0, 0}},
      {"/Rgb cs 0 1 0 sc", {0, 1, 0}, {0, 0, 0}},
      // A pattern keeps the colour from before and only sets the flag.
      {"1 0 0 rg /Pattern cs /P1 scn", {1, 0, 0}, {0, 0, 0}, true},
      {"1 0 0 rg /Pattern cs 0 g", {0, 0, 0}, {0, 0, 0}, false},
      {"/DeviceCMYK cs", {0, 0, 0}, {0, 0, 0}},
      {"cs", {0, 0, 0}, {0, 0, 0}},
  };
  for (const auto& c : cases) {
    Page page(resources, objects);
    page.run(c.content);
    const auto& s = page.painter.state();
    for (int i = 0; i < 3; ++i) {
      EXPECT_FLOAT_EQ(s.fill_color[i], c.fill[i]) << c.content << " fill " << i;
      EXPECT_FLOAT_EQ(s.stroke_color[i], c.stroke[i]) << c.content << " stroke " << i;
    }
    EXPECT_EQ(s.fill_pattern, c.fill_pattern) << c.content;
  }
}

TEST(PainterState, TransformAndExtGState) {
  Page page("/ExtGState << /A << /LW 4 /CA 2 /ca 0.5 >> /B << /LW -1 /ca -1 >> >>");
  page.run("2 0 0 2 10 20 cm 1 0 0 1 5 5 cm 1 2 3 4 5 cm");
  const auto& s = page.painter.state();
  // The device transform at 72 dpi is [1 0 0 -1 0 192]; each cm comes first.
  EXPECT_EQ(s.ctm, (Transform{2, 0, 0, -2, 20, 162}));
  page.run("/A gs");
  EXPECT_EQ(page.painter.state().line_width, 4);
  EXPECT_EQ(page.painter.state().stroke_alpha, 1);
  EXPECT_EQ(page.painter.state().fill_alpha, 0.5f);
  page.run("/B gs /Missing gs");
  EXPECT_EQ(page.painter.state().line_width, 0);
  EXPECT_EQ(page.painter.state().fill_alpha, 0);
}

TEST(PainterState, SaveAndRestore) {
  Page page;
  page.run("Q Q 0.5 g");  // unmatched Q changes nothing
  page.run("q 1 0 0 rg 2 0 0 2 0 0 cm 5 w q 0 0 1 rg Q");
  EXPECT_EQ(page.painter.saved_depth(), 1u);
  EXPECT_EQ(page.painter.state().fill_color, (Rgb{1, 0, 0}));
  page.run("Q");
  EXPECT_EQ(page.painter.state().fill_color, (Rgb{0.5f, 0.5f, 0.5f}));
  EXPECT_EQ(page.painter.state().line_width, 1);
  EXPECT_EQ(page.painter.state().ctm, page.setup.device);
}

TEST(PainterState, SaveDepthIsCappedAndRestoresStayMatched) {
  Page page;
  const size_t depth = tavlo::limits::kMaxGraphicsStateDepth + 500;
  std::string content;
  for (size_t i = 0; i < depth; ++i) content += "q 0 0 144 192 re W n ";
  page.run(content);
  EXPECT_EQ(page.painter.saved_depth(), tavlo::limits::kMaxGraphicsStateDepth);
  std::string restores;
  for (size_t i = 0; i < depth - 1; ++i) restores += "Q ";
  page.run(restores);
  EXPECT_EQ(page.painter.saved_depth(), 1u);
  EXPECT_TRUE(page.painter.state().clip);
  page.run("Q");
  EXPECT_EQ(page.painter.saved_depth(), 0u);
  EXPECT_FALSE(page.painter.state().clip);
}

// --- What lands on the canvas ---

RasteredPage paint(const std::string& content, const std::string& resources = "") {
  Page page(resources);
  page.run(content);
  return std::move(page.painter).finish();
}

TEST(PainterCanvas, ClipSemantics) {
  struct Case {
    const char* content;
    uint32_t x, y;
    Rgb8 expected;
  } cases[] = {
      // W n with nothing drawn clips everything until Q.
      {"q W n 0 0 1 rg 0 0 144 192 re f Q", 50, 50, kWhite},
      {"q 10 10 m W n 0 0 1 rg 0 0 144 192 re f Q", 50, 50, kWhite},
      {"q W n Q 0 0 1 rg 0 0 144 192 re f", 50, 50, {0, 0, 255}},
      // re W n limits a later fill.
      {"10 10 20 20 re W n 0 0 1 rg 0 0 144 192 re f", 15, 170, {0, 0, 255}},
      {"10 10 20 20 re W n 0 0 1 rg 0 0 144 192 re f", 50, 100, kWhite},
      // W directly before f: that fill still paints under the old clip.
      {"10 10 20 20 re W 0 0 1 rg f 1 0 0 rg 0 0 144 192 re f", 15, 170, {255, 0, 0}},
      {"0 0 1 rg 10 10 20 20 re W f 1 0 0 rg 0 0 144 192 re f", 50, 100, kWhite},
      // Two clips in one state: only the overlap stays paintable.
      {"0 0 50 50 re W n 25 25 50 50 re W n 0 g 0 0 144 192 re f", 30, 160, {0, 0, 0}},
      {"0 0 50 50 re W n 25 25 50 50 re W n 0 g 0 0 144 192 re f", 10, 180, kWhite},
      {"0 0 50 50 re W n 25 25 50 50 re W n 0 g 0 0 144 192 re f", 60, 130, kWhite},
      // A W without a painting operator has no effect.
      {"10 10 20 20 re W 0 g 0 0 144 192 re f", 100, 100, {0, 0, 0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pixel(paint(c.content), c.x, c.y), c.expected) << c.content;
  }
}

TEST(PainterCanvas, PathOperators) {
  struct Case {
    const char* content;
    uint32_t x, y;
    Rgb8 expected;
  } cases[] = {
      // v as the first operator is ignored; the rest still fills.
      {"0 g 0 0 10 10 v 10 10 m 50 10 l 50 50 l f", 45, 170, {0, 0, 0}},
      // Too few operands: no effect.
      {"0 g 10 10 50 re f", 20, 170, kWhite},
      {"0 g 1 0 0 1 50 cm 10 10 20 20 re f", 15, 170, {0, 0, 0}},
      // A line with no subpath open starts at (0, 0).
      {"0 g 100 0 l 100 100 l f", 90, 185, {0, 0, 0}},
      // After h, a line starts again at the subpath's start.
      {"0 g 50 50 m 100 50 l 100 100 l h 0 100 l 50 100 l f", 45, 122, {0, 0, 0}},
      // Non-zero and even-odd on two squares wound the same way.
      {"0 g 10 10 60 60 re 20 20 40 40 re f", 40, 150, {0, 0, 0}},
      {"0 g 10 10 60 60 re 20 20 40 40 re f*", 40, 150, kWhite},
      {"0 g 10 10 60 60 re 20 20 40 40 re f*", 15, 150, {0, 0, 0}},
      // s closes before stroking, b closes before filling and stroking.
      {"1 0 0 RG 4 w 20 20 m 100 20 l 100 100 l s", 60, 132, {255, 0, 0}},
      {"1 0 0 RG 4 w 20 20 m 100 20 l 100 100 l S", 60, 132, kWhite},
      {"0 0 1 rg 1 0 0 RG 2 w 20 20 m 100 20 l 100 100 l b", 80, 160, {0, 0, 255}},
      {"0 0 1 rg 20 20 m 100 20 l 100 100 l n 0 0 144 10 re f", 80, 160, kWhite},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pixel(paint(c.content), c.x, c.y), c.expected) << c.content;
  }
}

TEST(PainterCanvas, DashPhaseShortensTheFirstDash) {
  // Dash 2 1 with phase 1, 2 units wide along y = 101 (canvas rows 90 and 91): the first dash
  // covers x 10..11, then gaps at 11..12, 14..15, ...
  auto page = paint("0 G 2 w [2 1] 1 d 10 101 m 30 101 l S");
  const char* expected = "#.##.##.##.##.##.##.";
  for (uint32_t i = 0; i < 20; ++i) {
    Rgb8 want = expected[i] == '#' ? Rgb8{0, 0, 0} : kWhite;
    EXPECT_EQ(pixel(page, 10 + i, 90), want) << i;
    EXPECT_EQ(pixel(page, 10 + i, 91), want) << i;
  }
  EXPECT_EQ(pixel(page, 20, 89), kWhite);
  EXPECT_EQ(pixel(page, 20, 92), kWhite);
  // An odd count repeats: [3] is 3 on, 3 off.
  auto odd = paint("0 G 2 w [3] 0 d 10 101 m 30 101 l S");
  const char* expected_odd = "###...###...###...##";
  for (uint32_t i = 0; i < 20; ++i) {
    Rgb8 want = expected_odd[i] == '#' ? Rgb8{0, 0, 0} : kWhite;
    EXPECT_EQ(pixel(odd, 10 + i, 90), want) << i;
  }
}

TEST(PainterCanvas, HairlinesAreOneCanvasPixelWide) {
  // At 72 dpi: a 0 or 0.5 wide line is a hairline, covering exactly the row whose centre it
  // runs through.
  for (const char* width : {"0", "0.5"}) {
    auto page = paint(std::string("0 G ") + width + " w 10 100.5 m 60 100.5 l S");
    EXPECT_EQ(pixel(page, 30, 91), (Rgb8{0, 0, 0})) << width;
    EXPECT_EQ(pixel(page, 30, 90), kWhite) << width;
    EXPECT_EQ(pixel(page, 30, 92), kWhite) << width;
  }
  // At 150 dpi (2.08 pixels a unit) 0.3 units are still a hairline, 0.6 units are not.
  auto backend =
      load_pdf(one_page_pdf("0 G 0.3 w 10 143.76 m 60 143.76 l S 0.6 w 80 143.76 m "
                            "130 143.76 l S"));
  auto page = render_page(*backend, 1, RasterOptions{150, Region::Crop});
  ASSERT_TRUE(page.ok());
  EXPECT_EQ(pixel(*page, 60, 100), (Rgb8{0, 0, 0}));
  EXPECT_EQ(pixel(*page, 60, 99), kWhite);
  EXPECT_EQ(pixel(*page, 60, 101), kWhite);
  EXPECT_EQ(pixel(*page, 220, 100), (Rgb8{0, 0, 0}));
  Rgb8 edge = pixel(*page, 220, 99);
  EXPECT_GT(edge.r, 180);
  EXPECT_LT(edge.r, 250);
}

TEST(PainterCanvas, RefusedDashesStrokeSolid) {
  for (const char* dash : {"[-1 2] 0", "[3e38 3e38] 0", "[0.00001] 0"}) {
    std::string content = std::string("0 G 2 w ") + dash + " d 10 101 m 130 101 l S";
    auto page = paint(content);
    for (uint32_t x = 12; x < 128; x += 7) {
      EXPECT_EQ(pixel(page, x, 90), (Rgb8{0, 0, 0})) << dash << " at " << x;
    }
  }
}

TEST(PainterCanvas, AlphaFromExtGStateBlends) {
  auto page = paint("/Half gs 1 0 0 rg 0 0 144 192 re f", "/ExtGState << /Half << /ca 0.5 >> >>");
  Rgb8 p = pixel(page, 50, 50);
  EXPECT_EQ(p.r, 255);
  EXPECT_NEAR(p.g, 127, 1);
  EXPECT_NEAR(p.b, 127, 1);
}

TEST(PainterCanvas, HostileGeometryLeavesLaterPaintsWorking) {
  // Each case does something cairo would refuse or mangle, then paints a blue square that
  // must show.
  for (const char* hostile : {
           "q 0 0 0 0 0 0 cm 0 0 10 10 re f 5 w 0 0 m 10 10 l S Q",
           "q 1 0 0 1 0 0 cm 1 2 2 4 0 0 cm 20 w 0 0 m 10 10 l S Q",
           "q 1e38 0 0 1e38 0 0 cm 1e38 0 0 1e38 0 0 cm 0 0 10 10 re f Q",
           "q [1 -1] 0 d 0 0 m 100 100 l S Q",
           "q 1e30 w 1 J 1 j 10 10 m 20 20 l S Q",
           "q 1e12 w 1000 M 10 10 m 20 20 l 10 30 l S Q",
           "q 3 w [1e-30 1e-30] 0 d 0 0 m 1e30 1e30 l S Q",
           "q 0 0 1e-30 1e-30 re W n 0 g 0 0 10 10 re f Q",
       }) {
    auto page = paint(std::string(hostile) + " 0 0 1 rg 100 100 20 20 re f");
    EXPECT_EQ(pixel(page, 110, 82), (Rgb8{0, 0, 255})) << hostile;
  }
}

TEST(PainterCanvas, CoordinatesBeyondCairosRangeStillPaint) {
  struct Case {
    const char* content;
    uint32_t x, y;
    Rgb8 expected;
  } cases[] = {
      {"0 0 1 rg -1e7 -1e7 2e7 2e7 re f", 70, 90, {0, 0, 255}},
      // A triangle with one far vertex: its edge crosses the page near x = 100.
      {"0 0 1 rg 0 0 m 100 0 l 0 1e9 l h f", 90, 100, {0, 0, 255}},
      {"0 0 1 rg 0 0 m 100 0 l 0 1e9 l h f", 110, 100, kWhite},
      {"0 0 1 rg 0 -1e9 m 1e9 -1e9 l 1e9 1e9 0 1e9 0 100 c h f", 50, 50, {0, 0, 255}},
      // A stroke along a far-reaching line, solid and dashed.
      {"1 0 0 RG 4 w -1e9 100 m 1e9 100 l S", 70, 92, {255, 0, 0}},
      {"1 0 0 RG 4 w [10 10] 5 d -1e9 100 m 1e9 100 l S", 70, 92, {255, 0, 0}},
      {"0 G 0 w -1e9 100.5 m 1e9 100.5 l S", 70, 91, {0, 0, 0}},
      // A clip by a far-reaching path.
      {"-1e9 50 m 1e9 50 l 1e9 1e9 l -1e9 1e9 l h W n 0 g 0 0 144 192 re f", 70, 100, {0, 0, 0}},
      {"-1e9 50 m 1e9 50 l 1e9 1e9 l -1e9 1e9 l h W n 0 g 0 0 144 192 re f", 70, 180, kWhite},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pixel(paint(c.content), c.x, c.y), c.expected) << c.content;
  }
}

TEST(PainterCanvas, ClipChainIsCappedAndSharedBySavedStates) {
  // Thousands of nested clips neither copy a mask per state nor grow without bound.
  std::string content;
  for (int i = 0; i < 20000; ++i) content += "q 0 0 144 192 re W n ";
  content += "0 0 1 rg 10 10 20 20 re f";
  Page page;
  page.run(content);
  ASSERT_TRUE(page.painter.state().clip);
  EXPECT_EQ(page.painter.state().clip->depth(), tavlo::limits::kMaxClipPaths);
  auto result = std::move(page.painter).finish();
  EXPECT_EQ(pixel(result, 20, 170), (Rgb8{0, 0, 255}));
}

// A fixture page of tests/fixtures/hostile/ painted at 72 dpi, operation by operation, with a look
// at the painter after each.
struct FixturePage {
  explicit FixturePage(const std::string& name)
      : bytes(tavlo_test::read_fixture("hostile/" + name)),
        backend(
            load_pdf(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()))),
        setup(*page_setup(*backend, 1, RasterOptions{72, Region::Crop})),
        painter(*backend, setup.page, Canvas::create(setup.width, setup.height), setup.device, 0) {}

  template <class Look>
  void run(Look look) {
    auto ops = tavlo::parser::form_xobject::page_operations(*backend, setup.page);
    ASSERT_TRUE(ops);
    for (const auto& op : ops->ops) {
      painter.run(op);
      look(painter);
    }
  }

  std::vector<uint8_t> bytes;
  std::unique_ptr<RawBackend> backend;
  PageSetup setup;
  Painter painter;
};

TEST(PainterHostile, SavedStatesShareOnePalette) {
  // An 8 MB palette selected once, then saved by 1,000 nested "q": every saved state holds the
  // same palette, inflated once, and the fill under them paints its entry 0.
  FixturePage page("palette_saves.pdf");
  size_t deepest = 0;
  long holders = 0;
  page.run([&](const Painter& p) {
    if (p.saved_depth() <= deepest) return;
    deepest = p.saved_depth();
    const auto* indexed = std::get_if<PaintSpace::Indexed>(&p.state().fill_space.value());
    holders = indexed ? indexed->space.use_count() : 0;
  });
  EXPECT_EQ(deepest, 1000u);
  EXPECT_GE(holders, 1001);  // the state itself and the 1,000 it saved
  EXPECT_EQ(page.painter.color_spaces().palettes_inflated, 1u);
  const auto result = std::move(page.painter).finish();
  EXPECT_EQ(pixel(result, 120, 140), (Rgb8{255, 0, 0}));
}

TEST(PainterHostile, ColourSpacesAreResolvedOncePerRender) {
  // 3,000 selections under three names, two of them for one object and one an array of its own
  // over the same palette stream: two resolutions, one inflation.
  FixturePage page("colour_space_selections.pdf");
  page.run([](const Painter&) {});
  EXPECT_EQ(page.painter.color_spaces().spaces_resolved, 2u);
  EXPECT_EQ(page.painter.color_spaces().palettes_inflated, 1u);
  const auto result = std::move(page.painter).finish();
  EXPECT_EQ(pixel(result, 120, 140), (Rgb8{255, 0, 0}));
}

TEST(PainterHostile, StrokedGlyphsFarLargerThanTheCanvasAreSkippedAndCounted) {
  // A thousand runs of four stroked glyphs, each outline about 10^7 pixels tall with a pen a
  // million pixels wide: their strokes are left out, each run counts as not painted completely,
  // and nothing was flattened for them. The small label after them is still painted.
  tavlo_test::LogCapture logs(morvel_shared::log::Level::Warn);
  FixturePage page("stroked_glyphs.pdf");
  page.run([](const Painter&) {});
  EXPECT_EQ(page.painter.skipped_glyph_strokes(), 4000u);
  EXPECT_EQ(page.painter.canvas().flatten_budget().used, 0u);
  size_t warnings = 0;
  for (const auto& r : logs.records()) {
    if (r.message.find("times the canvas") != std::string::npos) ++warnings;
  }
  EXPECT_EQ(warnings, 1u);
  const auto result = std::move(page.painter).finish();
  EXPECT_EQ(result.text_runs, 1000u);
  bool label = false;  // "Stroked" at (72, 700) at 12 points: some dark pixel in its box
  for (uint32_t y = 80; y < 95 && !label; ++y) {
    for (uint32_t x = 72; x < 120 && !label; ++x) label = pixel(result, x, y).r < 128;
  }
  EXPECT_TRUE(label);
}

}  // namespace
