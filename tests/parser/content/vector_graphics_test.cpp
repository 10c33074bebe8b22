#include "tavlo/parser/content/vector_graphics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/content_ops.h"
#include "support/fake_backend.h"
#include "support/log_capture.h"
#include "tavlo/limits.h"
#include "tavlo/parser/backend/raw_backend.h"

namespace {

using tavlo::parser::vector_graphics::FilledArea;
using tavlo::parser::vector_graphics::graphics_pass;
using tavlo::parser::vector_graphics::GraphicsLine;
using tavlo::parser::vector_graphics::remove_unseen_fills;
using tavlo::parser::vector_graphics::unseen_fills;
using tavlo_test::FakeBackend;
using tavlo_test::lex_ops;
using Lines = std::vector<GraphicsLine>;

Lines lines_of(std::string_view content, tavlo::parser::backend::PageBox crop = {0, 0, 612, 792}) {
  FakeBackend fake;
  const auto page = fake.add_page(1);
  fake.set_crop_box(page, crop);
  const auto ops = lex_ops(content);
  return graphics_pass(fake, ops, page);
}

// The four edges of an axis-aligned rectangle as `re` lays them down.
Lines graphics_rect_edges(float x, float y, float w, float h, bool ruled) {
  return {{x, y, x + w, y, ruled},
          {x + w, y, x + w, y + h, ruled},
          {x + w, y + h, x, y + h, ruled},
          {x, y + h, x, y, ruled}};
}

Lines graphics_concat(std::initializer_list<Lines> parts) {
  Lines out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(GraphicsPass, PathsAndPainting) {
  struct Case {
    const char* name;
    const char* content;
    Lines expected;
  };
  const Case cases[] = {
      {"no operations", "", {}},
      {"stroked line", "0 0 m 100 0 l S", {{0, 0, 100, 0, true}}},
      {"end points keep their order", "100 0 m 0 0 l S", {{100, 0, 0, 0, true}}},
      {"a curve adds no piece but moves the point",
       "0 0 m 50 50 60 60 100 0 c 200 0 l S",
       {{100, 0, 200, 0, true}}},
      {"v and y end at their second pair",
       "0 0 m 5 5 10 0 v 20 0 l 1 1 30 0 y 40 0 l S",
       {{10, 0, 20, 0, true}, {30, 0, 40, 0, true}}},
      {"s closes",
       "0 0 m 100 0 l 100 50 l s",
       {{0, 0, 100, 0, true}, {100, 0, 100, 50, true}, {100, 50, 0, 0, true}}},
      {"h closes",
       "0 0 m 100 0 l 100 50 l h S",
       {{0, 0, 100, 0, true}, {100, 0, 100, 50, true}, {100, 50, 0, 0, true}}},
      {"S alone does not close",
       "0 0 m 100 0 l 100 50 l S",
       {{0, 0, 100, 0, true}, {100, 0, 100, 50, true}}},
      {"closing at the start adds nothing", "0 0 m 0 0 l h S", {{0, 0, 0, 0, true}}},
      {"l without a current point only moves", "5 5 l 10 5 l S", {{5, 5, 10, 5, true}}},
      {"thin fill gives ruled edges", "10 10 200 1.5 re f",
       graphics_rect_edges(10, 10, 200, 1.5f, true)},
      {"a 3.0 bar is still thin", "10 10 200 3 re f", graphics_rect_edges(10, 10, 200, 3, true)},
      {"larger fill gives unruled edges", "10 10 200 50 re f",
       graphics_rect_edges(10, 10, 200, 50, false)},
      {"B records only the stroke", "10 10 200 50 re B",
       graphics_rect_edges(10, 10, 200, 50, true)},
      {"b closes and strokes",
       "0 0 m 10 0 l 10 10 l b",
       {{0, 0, 10, 0, true}, {10, 0, 10, 10, true}, {10, 10, 0, 0, true}}},
      {"n discards the path", "0 0 m 100 0 l n S", {}},
      {"fill and stroke empty the path", "0 0 m 100 0 l S S", {{0, 0, 100, 0, true}}},
      {"re with three operands is ignored", "10 10 200 re S", {}},
      {"cm with five operands is ignored", "2 0 0 2 10 cm 0 0 m 10 0 l S", {{0, 0, 10, 0, true}}},
      {"cm maps points", "2 0 0 2 10 20 cm 0 0 m 10 0 l S", {{10, 20, 30, 20, true}}},
      {"cm concatenates onto the CTM",
       "1 0 0 1 10 0 cm 2 0 0 2 0 0 cm 0 0 m 10 0 l S",
       {{10, 0, 30, 0, true}}},
      {"q/Q restore the CTM", "q 2 0 0 2 0 0 cm Q 0 0 m 10 0 l S", {{0, 0, 10, 0, true}}},
      {"a name operand reads as zero", "0 0 m /X 10 l S", {{0, 0, 0, 10, true}}},
      {"operators are case-sensitive",
       "0 0 10 10 RE 2 0 0 2 0 0 CM 0 0 m 10 0 l S",
       {{0, 0, 10, 0, true}}},
      {"an open path at the end is dropped", "0 0 m 100 0 l", {}},
      {"a clip drops pieces outside it",
       "100 100 50 50 re W n 0 0 m 90 0 l S 0 120 m 300 120 l S",
       {{0, 120, 300, 120, true}}},
      {"W n without a path drops everything until Q",
       "q W n 0 0 m 10 0 l S Q 0 0 m 20 0 l S",
       {{0, 0, 20, 0, true}}},
      {"a piece crossing the crop box is kept whole",
       "-50 10 m 50 10 l S",
       {{-50, 10, 50, 10, true}}},
      {"a piece on the clip edge is kept", "0 0 m 0 -10 l S", {{0, 0, 0, -10, true}}},
      {"the clip that ends a path is not yet in force", "0 0 100 100 re W f",
       graphics_rect_edges(0, 0, 100, 100, false)},
      {"the clip is in force for the next path", "0 0 100 100 re W n 200 200 m 300 200 l S", {}},
      {"the form box arrives as re W n",
       "q 0 0 50 50 re W n 0 10 m 40 10 l 60 60 m 70 60 l S Q",
       {{0, 10, 40, 10, true}}},
  };
  for (const auto& c : cases) EXPECT_EQ(lines_of(c.content), c.expected) << c.name;
}

TEST(GraphicsPass, FillOfSeveralSubpathsJudgesEachOnItsOwn) {
  // A thin bar and a large box in one path: each subpath decides its own `ruled`.
  EXPECT_EQ(lines_of("0 0 100 2 re 0 10 100 50 re f"),
            graphics_concat({graphics_rect_edges(0, 0, 100, 2, true),
                             graphics_rect_edges(0, 10, 100, 50, false)}));
}

TEST(GraphicsPass, ClipDropsFillEdgesButTheAreaKeepsItsBox) {
  // The lower edge lies outside the clip; the box of the fill still spans it, so an identical
  // later fill is still recognised as unseen.
  const Lines lines = lines_of("0 50 612 792 re W n 0 0 100 100 re f 0 0 100 100 re f");
  const Lines first = graphics_rect_edges(0, 0, 100, 100, false);
  EXPECT_EQ(lines, (Lines{first[1], first[2], first[3]}));
}

TEST(GraphicsPass, UnseenFills) {
  struct Case {
    const char* name;
    const char* content;
    Lines expected;
  };
  const Lines a = graphics_rect_edges(10, 10, 100, 50, false);
  const Lines big = graphics_rect_edges(0, 0, 300, 300, false);
  const Lines inner = graphics_rect_edges(50, 50, 100, 100, false);
  const Case cases[] = {
      {"of two identical fills the second goes", "10 10 100 50 re f 10 10 100 50 re f", a},
      {"within 0.5 on every side counts as identical", "10 10 100 50 re f 10.4 9.6 100 50 re f", a},
      {"a white box inside a larger white one goes, painted after",
       "1 g 0 0 300 300 re f 1 g 50 50 100 100 re f", big},
      {"a white box inside a larger white one goes, painted before",
       "1 g 50 50 100 100 re f 0 0 300 300 re f", big},
      {"a gray box inside a white one stays", "1 g 0 0 300 300 re f 0.5 g 50 50 100 100 re f",
       graphics_concat({big, inner})},
      {"gray never equals RGB", "0 g 0 0 300 300 re f 0 0 0 rg 50 50 100 100 re f",
       graphics_concat({big, inner})},
      {"fills after cs are never removed", "/CS0 cs 0 0 300 300 re f 50 50 100 100 re f",
       graphics_concat({big, inner})},
      {"fills after cs never hide others", "0 0 300 300 re f /P cs 50 50 100 100 re f",
       graphics_concat({big, inner})},
      {"a pattern colour is unknown", "/P0 scn 0 0 300 300 re f 50 50 100 100 re f",
       graphics_concat({big, inner})},
      {"q/Q restore the colour", "0.5 g 0 0 300 300 re f q 0.2 g Q 50 50 100 100 re f", big},
      {"strokes are never unseen", "0 0 300 300 re f 50 50 100 100 re S",
       graphics_concat({big, graphics_rect_edges(50, 50, 100, 100, true)})},
      {"thin bars are never unseen", "0 0 300 300 re f 50 50 100 2 re f",
       graphics_concat({big, graphics_rect_edges(50, 50, 100, 2, true)})},
  };
  for (const auto& c : cases) EXPECT_EQ(lines_of(c.content), c.expected) << c.name;
}

TEST(UnseenFills, ColoursAreRoundedThousandths) {
  // Recorded colours are compared, so they are checked through what hides what.
  struct Case {
    const char* first;
    const char* second;
    bool hidden;
  };
  const Case cases[] = {
      {"0.5 g", "0.5 g", true},
      {"0.5 g", ".5004 g", true},   // 500.4 rounds to 500
      {"0.5 g", ".5005 g", false},  // 500.5 rounds away to 501
      {"1 0 0 rg", "1 0 0 rg", true},
      {"1 0 0 rg", "1.0 0 0 sc", true},  // the operator does not matter, the values do
      {"g", "g", true},                  // no operands: the empty list, known
      {"0 0 0 1 k", "0 0 0 1 k", true},
      {"0 g", "0 0 0 rg", false},
      {"-0.0004 g", "0 g", true},  // -0.4 rounds to 0
  };
  for (const auto& c : cases) {
    const std::string content =
        std::string(c.first) + " 0 0 100 100 re f " + c.second + " 0 0 100 100 re f";
    EXPECT_EQ(lines_of(content).size(), c.hidden ? 4u : 8u) << content;
  }
  // Components beyond the integer range saturate, so two huge levels compare equal.
  const std::string huge = "1" + std::string(40, '0') + ".0";
  EXPECT_EQ(lines_of(huge + " g 0 0 100 100 re f 3000000 g 0 0 100 100 re f").size(), 4u);
  EXPECT_EQ(lines_of("-" + huge + " g 0 0 100 100 re f -3000000 g 0 0 100 100 re f").size(), 4u);
}

TEST(UnseenFills, PairRule) {
  const auto fill = [](float x0, float y0, float x1, float y1) {
    return FilledArea{std::vector<int32_t>{0}, x0, y0, x1, y1, {0, 0}};
  };
  struct Case {
    const char* name;
    std::vector<FilledArea> fills;
    std::vector<size_t> unseen;
  };
  const Case cases[] = {
      {"identical: the later one", {fill(0, 0, 10, 10), fill(0, 0, 10, 10)}, {1}},
      {"inside a larger later one", {fill(2, 2, 8, 8), fill(0, 0, 10, 10)}, {0}},
      {"reaching 0.6 beyond on one side only", {fill(0, 0, 10, 10), fill(0, 0, 10.6f, 10)}, {0}},
      {"the smaller one goes, painted later", {fill(0, 0, 10.6f, 10), fill(0, 0, 10, 10)}, {1}},
      {"sticking out by 0.6 is not inside", {fill(0, 0, 10.6f, 10), fill(0, 0, 10, 10.6f)}, {}},
      {"disjoint", {fill(0, 0, 10, 10), fill(20, 20, 30, 30)}, {}},
      {"three equal: all but the first",
       {fill(0, 0, 5, 5), fill(0, 0, 5, 5), fill(0, 0, 5, 5)},
       {1, 2}},
  };
  for (const auto& c : cases) EXPECT_EQ(unseen_fills(c.fills), c.unseen) << c.name;
}

TEST(UnseenFills, AboveTheCapEveryFillIsKept) {
  // Identical fills would all but one be unseen; past the cap the test is skipped instead of
  // costing the square of the count.
  const size_t count = tavlo::limits::kMaxUnseenFillAreas + 1;
  std::vector<FilledArea> fills;
  Lines lines;
  for (size_t i = 0; i < count; ++i) {
    fills.push_back(FilledArea{std::vector<int32_t>{0}, 0, 0, 10, 10, {i, i + 1}});
    lines.push_back(GraphicsLine{0, 0, 10, 0, false});
  }
  tavlo_test::LogCapture capture(morvel_shared::log::Level::Debug);
  remove_unseen_fills(lines, fills);
  EXPECT_EQ(lines.size(), count);
  const auto records = capture.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, morvel_shared::log::Level::Debug);
  EXPECT_EQ(records[0].target, "tavlo::parser::layout");

  // At the cap the test still runs.
  fills.pop_back();
  lines.pop_back();
  remove_unseen_fills(lines, fills);
  EXPECT_EQ(lines.size(), 1u);
}

TEST(GraphicsPass, ReadsTheCropBoxOnce) {
  FakeBackend fake;
  const auto page = fake.add_page(1);
  const auto ops = lex_ops("0 0 m 10 0 l S q Q 0 0 m 5 5 l S");
  (void)graphics_pass(fake, ops, page);
  EXPECT_EQ(fake.calls["crop_box"], 1);
}

TEST(GraphicsPass, CropBoxIsTheFirstClip) {
  // A small crop box drops what lies wholly outside it.
  EXPECT_EQ(lines_of("0 0 m 10 0 l S 200 200 m 300 200 l S", {0, 0, 100, 100}),
            (Lines{{0, 0, 10, 0, true}}));
}

// Lines are placed from the crop box's lower-left corner when that lies far out, as the text pass
// places the spans they rule: such a page keeps the precision of one at the origin, whether its
// content draws at the box's position or moves there by the CTM.
TEST(GraphicsPass, LinesArePlacedFromTheCropBoxCorner) {
  struct Case {
    const char* content;
    tavlo::parser::backend::PageBox crop;
    Lines lines;
  };
  const Case cases[] = {
      {"72 700 m 300.5 700 l S", {0, 0, 612, 792}, {{72, 700, 300.5f, 700, true}}},
      {"20000072 20000700 m 20000300 20000700 l S",
       {2e7f, 2e7f, 2e7f + 612, 2e7f + 792},
       {{72, 700, 300, 700, true}}},
      {"1 0 0 1 20000000 20000000 cm 72 700 m 300.5 700 l S",
       {2e7f, 2e7f, 2e7f + 612, 2e7f + 792},
       {{72, 700, 300.5f, 700, true}}},
      // At 3e10 a float steps by 2048: only composed in double does a cm near the corner land; one
      // saved by q comes back with Q.
      {"q 1 0 0 1 30000000036 30000000050 cm Q 1 0 0 1 30000000036 30000000050 cm "
       "36 650 m 264.5 650 l S",
       {3e10, 3e10, 3e10 + 612, 3e10 + 792},
       {{72, 700, 300.5f, 700, true}}},
      {"1 0 0 1 -1000000000 0 cm 2 0 0 2 72 700 cm 0 0 m 114.25 0 l S",
       {-1e9, 0, -1e9 + 612, 792},
       {{72, 700, 300.5f, 700, true}}},
      // A box lifted by 1e5, and what lies outside it.
      {"72 100700 m 300 100700 l S 72 700 m 300 700 l S",
       {0, 1e5f, 612, 1e5f + 792},
       {{72, 700, 300, 700, true}}},
      // Nearer the origin the page stays in page space.
      {"72 1700 m 300 1700 l S 72 700 m 300 700 l S",
       {0, 1000, 612, 1792},
       {{72, 1700, 300, 1700, true}}},
  };
  for (const Case& c : cases) EXPECT_EQ(lines_of(c.content, c.crop), c.lines) << c.content;
}

TEST(GraphicsPass, NanCoordinatesFailTheClip) {
  // A real too large for a float reads as infinity, and infinity times 0 is NaN.
  const std::string inf = "1" + std::string(40, '0') + ".0";
  EXPECT_TRUE(lines_of(inf + " 0 0 1 0 0 cm 0 0 m 10 0 l S").empty());
  // The same through the identity: 0 x infinity in y.
  EXPECT_TRUE(lines_of("0 0 m " + inf + " 0 l S").empty());
}

TEST(GraphicsPass, HandWrittenTableStream) {
  // A two-row table drawn the ways producers do: its frame stroked under a scaling CTM, a white
  // background of the frame's size with a white cell on it, the middle rule as a thin filled
  // bar, a column rule inside q/Q, a line outside a clip and a rounded corner.
  const char* content =
      "q 2 0 0 2 0 0 cm 50 300 100 40 re S Q "
      "1 g 100 600 200 80 re f 1 g 110 610 50 20 re f "
      "0 g 100 639 200 2 re f "
      "q 200 600 m 200 680 l S Q "
      "q 0 0 50 50 re W n 400 400 m 500 400 l S Q "
      "100 680 m 120 700 280 700 300 680 c S";
  const Lines expected = graphics_concat({
      graphics_rect_edges(100, 600, 200, 80, true),  // the frame
      graphics_rect_edges(100, 600, 200, 80,
                          false),  // the background; the white cell on it is unseen
      graphics_rect_edges(100, 639, 200, 2, true),  // the bar
      {{200, 600, 200, 680, true}},
  });
  EXPECT_EQ(lines_of(content), expected);
}

TEST(GraphicsPass, ReportlabGridTable) {
  // tests/fixtures/graphics/make_grid_table.py: columns 100, 150 and 80 wide and four rows of 20
  // from (72, 600), a shaded header row and a GRID.
  const auto path = std::string(TAVLO_FIXTURES_DIR) + "/graphics/grid_table.pdf";
  std::ifstream in(path, std::ios::binary);
  ASSERT_TRUE(in) << path;
  const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
  auto loaded = tavlo::parser::backend::RawBackend::load_bytes_with_password(bytes, std::nullopt);
  ASSERT_TRUE(loaded);
  const tavlo::parser::backend::PdfBackend& backend = **loaded;
  const auto page = backend.pages().at(1);
  auto content = backend.page_content_with_losses(page);
  ASSERT_TRUE(content);
  const auto ops = backend.decode_content(content->bytes);

  const float left = 72, right = 72 + 100 + 150 + 80, bottom = 600, top = 600 + 4 * 20;
  const float col1 = 72 + 100, col2 = 72 + 100 + 150;
  const auto row = [&](int i) { return top - 20.0f * static_cast<float>(i); };
  const Lines expected = {
      // The header's background, drawn downwards from the top edge: an area, not a rule.
      {left, top, right, top, false},
      {right, top, right, row(1), false},
      {right, row(1), left, row(1), false},
      {left, row(1), left, top, false},
      // GRID: the frame, then the inner rules.
      {left, top, right, top, true},
      {left, bottom, right, bottom, true},
      {left, bottom, left, top, true},
      {right, bottom, right, top, true},
      {left, row(1), right, row(1), true},
      {left, row(2), right, row(2), true},
      {left, row(3), right, row(3), true},
      {col1, bottom, col1, top, true},
      {col2, bottom, col2, top, true},
  };
  EXPECT_EQ(graphics_pass(backend, ops, page), expected);
}

TEST(GraphicsPass, FuzzSeedsReplay) {
  // Every seed of the fuzz target (and every finding kept as one) runs through the pass here
  // too, so a fixed input cannot come back unnoticed.
  const std::filesystem::path corpus = std::string(TAVLO_SOURCE_DIR) + "/fuzz/graphics/corpus";
  size_t seeds = 0;
  for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto ops = lex_ops(data);
    const auto lines = graphics_pass(ops, tavlo::parser::backend::PageBox{0, 0, 612, 792});
    EXPECT_LE(lines.size(), 4 * ops.size()) << entry.path();
    ++seeds;
  }
  EXPECT_GE(seeds, 4u);
}

}  // namespace
