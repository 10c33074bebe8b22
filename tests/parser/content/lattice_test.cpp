#include "tavlo/parser/content/lattice.h"

#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <limits>
#include <string>
#include <vector>

#include "support/fixture_lines.h"
#include "support/log_capture.h"
#include "tavlo/limits.h"

namespace {

using tavlo::parser::lattice::AxisSegment;
using tavlo::parser::lattice::boundaries;
using tavlo::parser::lattice::cluster_positions;
using tavlo::parser::lattice::infer_grids;
using tavlo::parser::lattice::LatticeConfig;
using tavlo::parser::lattice::LatticeGrid;
using tavlo::parser::lattice::open_sides;
using tavlo::parser::vector_graphics::GraphicsLine;
using Axis = tavlo::parser::lattice::Axis;
using Lines = std::vector<GraphicsLine>;
using Grids = std::vector<LatticeGrid>;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

GraphicsLine hline(float y, float x0, float x1, bool ruled = true) { return {x0, y, x1, y, ruled}; }
GraphicsLine vline(float x, float y0, float y1, bool ruled = true) { return {x, y0, x, y1, ruled}; }

// The four edges of an axis-aligned rectangle as `re` lays them down.
Lines rect_edges(float x, float y, float w, float h, bool ruled) {
  return {{x, y, x + w, y, ruled},
          {x + w, y, x + w, y + h, ruled},
          {x + w, y + h, x, y + h, ruled},
          {x, y + h, x, y, ruled}};
}

// Rulings across the whole table at every row edge and down the whole table at every column
// edge: horizontals first, as GRID draws them.
Lines ruled_grid(std::initializer_list<float> rows, std::initializer_list<float> columns) {
  Lines out;
  const float left = *columns.begin(), right = *(columns.end() - 1);
  const float top = *rows.begin(), bottom = *(rows.end() - 1);
  for (const float y : rows) out.push_back(hline(y, left, right));
  for (const float x : columns) out.push_back(vline(x, bottom, top));
  return out;
}

Lines concat(std::initializer_list<Lines> parts) {
  Lines out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

LatticeGrid grid(std::vector<float> rows, std::vector<float> columns) {
  LatticeGrid g;
  g.top = rows.front();
  g.bottom = rows.back();
  g.left = columns.front();
  g.right = columns.back();
  g.row_edges = std::move(rows);
  g.column_edges = std::move(columns);
  return g;
}

struct Case {
  std::string name;
  Lines lines;
  Grids expected;
};

void run_cases(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    EXPECT_EQ(infer_grids(c.lines, LatticeConfig{}), c.expected) << c.name;
  }
}

TEST(InferGrids, RuledGrids) {
  run_cases({
      {"3x3 fully ruled",
       ruled_grid({700, 680, 660, 640}, {100, 200, 300, 400}),
       {grid({700, 680, 660, 640}, {100, 200, 300, 400})}},
      {"rulings drawn bottom up and right to left give the same edges",
       {hline(60, 300, 0), hline(80, 300, 0), hline(100, 300, 0), vline(300, 100, 60),
        vline(150, 100, 60), vline(0, 100, 60)},
       {grid({100, 80, 60}, {0, 150, 300})}},
      {"one stroked rectangle is a single cell", rect_edges(100, 100, 200, 50, true), {}},
      {"rules above and below rows only (booktabs)",
       {hline(700, 72, 402), hline(680, 72, 402), hline(600, 72, 402)},
       {}},
      {"rulings 2.5 apart are one edge at their mean",
       concat({ruled_grid({700, 680, 660, 640}, {100, 200, 300}), {hline(682.5f, 100, 300)}}),
       {grid({700, 681.25f, 660, 640}, {100, 200, 300})}},
      // Each row rule in two pieces 2 apart, right piece first, and no ruling down the gap:
      // only the pieces' touching holds the two halves together.
      {"row rules drawn as two pieces 2 apart, the right piece first",
       {hline(700, 200, 300), hline(700, 100, 198), hline(680, 200, 300), hline(680, 100, 198),
        hline(660, 200, 300), hline(660, 100, 198), vline(100, 660, 700), vline(150, 660, 700),
        vline(250, 660, 700), vline(300, 660, 700)},
       {grid({700, 680, 660}, {100, 150, 250, 300})}},
      {"rulings 3.5 apart are two edges",
       concat({ruled_grid({700, 680, 660, 640}, {100, 200, 300}), {hline(683.5f, 100, 300)}}),
       {grid({700, 683.5f, 680, 660, 640}, {100, 200, 300})}},
      {"lines that are not numbers are passed over",
       concat({{{kNaN, 0, 100, 0, true}, {0, kNaN, 0, 100, true}, {kNaN, kNaN, kNaN, kNaN, true}},
               ruled_grid({100, 80, 60}, {0, 150, 300})}),
       {grid({100, 80, 60}, {0, 150, 300})}},
  });
}

TEST(InferGrids, WhatCountsAsASegment) {
  // A piece touching the left ruling of a 3-row grid adds a row edge at 670 when it counts.
  const Lines base = ruled_grid({700, 680, 660, 640}, {100, 200, 300});
  const Grids without = {grid({700, 680, 660, 640}, {100, 200, 300})};
  const Grids with = {grid({700, 680, 670, 660, 640}, {100, 200, 300})};
  const Grids with_skewed = {grid({700, 680, 670.5f, 660, 640}, {100, 200, 300})};
  run_cases({
      {"5.0 long", concat({base, {hline(670, 100, 105)}}), with},
      {"4.9 long", concat({base, {hline(670, 100, 104.9f)}}), without},
      {"ends 1.0 apart across", concat({base, {{100, 670, 150, 671, true}}}), with_skewed},
      {"ends 1.5 apart across", concat({base, {{100, 670, 150, 671.5f, true}}}), without},
      {"diagonal", concat({base, {{100, 670, 150, 690, true}}}), without},
  });
}

TEST(InferGrids, OneColumnGrids) {
  // A single column reads as a table only when it is at least 120 wide and holds 3 rows; a
  // narrower or shorter one is a framed box.
  run_cases({
      {"150 wide, 3 rows",
       ruled_grid({700, 680, 660, 640}, {100, 250}),
       {grid({700, 680, 660, 640}, {100, 250})}},
      {"100 wide, 3 rows", ruled_grid({700, 680, 660, 640}, {100, 200}), {}},
      {"120 wide, 3 rows",
       ruled_grid({700, 680, 660, 640}, {100, 220}),
       {grid({700, 680, 660, 640}, {100, 220})}},
      {"119.9 wide, 3 rows", ruled_grid({700, 680, 660, 640}, {100, 219.9f}), {}},
      {"120 wide, 2 rows", ruled_grid({700, 680, 660}, {100, 220}), {}},
      {"300 wide, 2 rows", ruled_grid({700, 680, 660}, {100, 400}), {}},
  });
}

TEST(InferGrids, ShadedEdges) {
  const Lines base = ruled_grid({100, 60, 20}, {0, 150, 300});
  run_cases({
      {"shading alone",
       concat({rect_edges(0, 80, 300, 20, false), rect_edges(0, 40, 300, 20, false)}),
       {}},
      {"a row background adds its far edge",
       concat({base, rect_edges(0, 80, 300, 20, false)}),
       {grid({100, 80, 60, 20}, {0, 150, 300})}},
      {"a shaded edge 8.0 from a ruling adds nothing",
       concat({base, rect_edges(0, 92, 300, 8, false)}),
       {grid({100, 60, 20}, {0, 150, 300})}},
      {"a shaded edge 8.5 from a ruling adds a row",
       concat({base, rect_edges(0, 91.5f, 300, 8.5f, false)}),
       {grid({100, 91.5f, 60, 20}, {0, 150, 300})}},
      {"a shaded row edge reaching a column ruling within 2.0 counts",
       concat({base, rect_edges(2, 80, 146, 20, false)}),
       {grid({100, 80, 60, 20}, {0, 150, 300})}},
      {"a shaded row edge stopping more than 2.0 short does not",
       concat({base, rect_edges(2.5f, 80, 145, 20, false)}),
       {grid({100, 60, 20}, {0, 150, 300})}},
      {"a shaded column edge needs no contact with the row rulings",
       concat({base, rect_edges(0, 22, 100, 36, false)}),
       {grid({100, 60, 20}, {0, 100, 150, 300})}},
  });
}

TEST(InferGrids, OpenSides) {
  const Lines rows = {hline(100, 0, 300), hline(80, 0, 300), hline(60, 0, 300)};
  run_cases({
      {"column rulings all running on below the last row close it",
       concat({rows, {vline(0, 40, 100), vline(150, 38, 100), vline(300, 35, 100)}}),
       {grid({100, 80, 60, 40}, {0, 150, 300})}},
      {"one column ruling stopping 10 below adds nothing",
       concat({rows, {vline(0, 40, 100), vline(150, 50, 100), vline(300, 35, 100)}}),
       {grid({100, 80, 60}, {0, 150, 300})}},
      {"column rulings all running on above the top row",
       concat({rows, {vline(0, 60, 125), vline(150, 60, 120), vline(300, 60, 130)}}),
       {grid({120, 100, 80, 60}, {0, 150, 300})}},
      {"row rulings all running on left and right",
       {hline(100, -30, 330), hline(80, -20, 325), hline(60, -25, 340), vline(0, 60, 100),
        vline(150, 60, 100), vline(300, 60, 100)},
       {grid({100, 80, 60}, {-20, 0, 150, 300, 325})}},
  });
}

TEST(InferGrids, SeveralTables) {
  const Lines upper = ruled_grid({700, 680, 660}, {0, 150, 300});
  const Lines lower = ruled_grid({500, 480, 460}, {0, 100, 200});
  const Grids both = {grid({700, 680, 660}, {0, 150, 300}), grid({500, 480, 460}, {0, 100, 200})};
  run_cases({
      {"two tables on a page stay apart, top first", concat({lower, upper}), both},
      {"side by side 4.0 apart: two grids",
       concat({ruled_grid({700, 680, 660}, {0, 150, 300}),
               ruled_grid({700, 680, 660}, {304, 450, 600})}),
       {grid({700, 680, 660}, {0, 150, 300}), grid({700, 680, 660}, {304, 450, 600})}},
      {"side by side 3.0 apart: one grid, the touching rulings one edge",
       concat({ruled_grid({700, 680, 660}, {0, 150, 300}),
               ruled_grid({700, 680, 660}, {303, 450, 600})}),
       {grid({700, 680, 660}, {0, 150, 301.5f, 450, 600})}},
  });
}

TEST(InferGrids, GridsWithTheSameTopKeepTheOrderOfTheirComponents) {
  // The left table's last column ruling is drawn after the right table. Each join puts the
  // earlier segment's set under the later one's, so the left component is represented by the
  // page's last line, comes after the right one, and the stable sort by top keeps that order.
  const Lines left = ruled_grid({700, 680, 660}, {0, 150, 300});
  const Lines right = ruled_grid({700, 680, 660}, {400, 550, 700});
  Lines lines(left.begin(), left.end() - 1);
  lines.insert(lines.end(), right.begin(), right.end());
  lines.push_back(left.back());
  const Grids expected = {grid({700, 680, 660}, {400, 550, 700}),
                          grid({700, 680, 660}, {0, 150, 300})};
  EXPECT_EQ(infer_grids(lines, LatticeConfig{}), expected);
}

TEST(ClusterPositions, EachValueIsComparedWithItsClustersFirst) {
  struct ClusterCase {
    const char* name;
    std::vector<float> values;
    std::vector<float> means;
  };
  const ClusterCase cases[] = {
      {"nothing", {}, {}},
      {"one value", {10}, {10}},
      {"3.0 apart join", {0, 3}, {1.5f}},
      {"3.5 apart do not", {0, 3.5f}, {0, 3.5f}},
      {"an even run does not merge on and on", {0, 2, 4, 6}, {1, 5}},
      {"repeated values", {7, 7, 7, 20}, {7, 20}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cluster_positions(c.values, 3.0f), c.means) << c.name;
  }
}

TEST(Boundaries, ShadedRowEdgesNeedCrossPositions) {
  const std::vector<AxisSegment> segments = {
      {100, 0, 300, Axis::Horizontal, true},
      {20, 0, 300, Axis::Horizontal, true},
      {60, 0, 300, Axis::Horizontal, false},
      {0, 20, 100, Axis::Vertical, true},
  };
  const std::vector<float> cross = {0};
  // Ruled positions first, ascending, then the accepted shaded ones.
  EXPECT_EQ(boundaries(segments, Axis::Horizontal, cross, LatticeConfig{}),
            (std::vector<float>{20, 100, 60}));
  EXPECT_EQ(boundaries(segments, Axis::Horizontal, {}, LatticeConfig{}),
            (std::vector<float>{20, 100}));
  // A single ruled position on an axis gives no edges at all.
  EXPECT_EQ(boundaries(segments, Axis::Vertical, cross, LatticeConfig{}), std::nullopt);
}

TEST(OpenSides, OnlyRulingsCount) {
  // The shaded segment stops short of the lowest edge; only the ruled one is asked.
  const std::vector<AxisSegment> segments = {{0, 40, 100, Axis::Vertical, true},
                                             {150, 55, 100, Axis::Vertical, false}};
  const std::vector<float> edges = {100, 60};
  EXPECT_EQ(open_sides(segments, Axis::Vertical, edges), (std::vector<float>{40}));
  EXPECT_TRUE(open_sides(segments, Axis::Vertical, {}).empty());
  EXPECT_TRUE(open_sides(segments, Axis::Horizontal, edges).empty());
}

// Short vertical rulings 4.0 apart: each is its own component and none makes a grid.
Lines filler(size_t count) {
  Lines out;
  for (size_t i = 0; i < count; ++i) {
    out.push_back(vline(1000.0f + 4.0f * static_cast<float>(i), 0, 5));
  }
  return out;
}

TEST(InferGrids, AboveTheSegmentCapNoGridIsInferred) {
  // The component search compares every pair of segments; a page with more than the cap gets no
  // grid rather than seconds of work, and says so at debug level.
  const Lines table = ruled_grid({700, 680, 660}, {0, 150, 300});
  const Lines over = concat({table, filler(tavlo::limits::kMaxLatticeSegments + 1 - table.size())});
  tavlo_test::LogCapture capture(morvel_shared::log::Level::Debug);
  EXPECT_TRUE(infer_grids(over, LatticeConfig{}).empty());
  const auto records = capture.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, morvel_shared::log::Level::Debug);
  EXPECT_EQ(records[0].target, "tavlo::parser::layout");
  EXPECT_NE(records[0].message.find(std::to_string(tavlo::limits::kMaxLatticeSegments + 1)),
            std::string::npos)
      << records[0].message;

  // The cap counts segments, not lines: diagonal pieces cost the pair test nothing.
  Lines diagonals = table;
  diagonals.resize(over.size(), GraphicsLine{0, 0, 50, 50, true});
  EXPECT_EQ(infer_grids(diagonals, LatticeConfig{}), Grids{grid({700, 680, 660}, {0, 150, 300})});
}

TEST(InferGrids, ReportlabGrid) {
  // tests/fixtures/rulings/make_rulings.py: a GRID table of columns 100, 150 and 80 and four rows
  // of 20 from (72, 600), and under it one of columns 120 and 120 and three rows of 18 from
  // (72, 400).
  const Grids expected = {grid({680, 660, 640, 620, 600}, {72, 172, 322, 402}),
                          grid({454, 436, 418, 400}, {72, 192, 312})};
  EXPECT_EQ(infer_grids(tavlo_test::fixture_lines("rulings/grid.pdf"), LatticeConfig{}), expected);
}

TEST(InferGrids, ReportlabRowBackgrounds) {
  // tests/fixtures/rulings/make_rulings.py: two tables of columns 100 and 150 and four rows of
  // 20 with alternating row backgrounds; the upper one (from (72, 600)) has no rules and gives no
  // grid, the lower one (from (72, 400)) has a box and a rule between its columns, and its row
  // edges come from the shading.
  const Grids expected = {grid({480, 460, 440, 420, 400}, {72, 172, 322})};
  EXPECT_EQ(infer_grids(tavlo_test::fixture_lines("rulings/shading.pdf"), LatticeConfig{}),
            expected);
}

TEST(InferGrids, ReportlabRulesAboveAndBelowGiveNoGrid) {
  EXPECT_TRUE(infer_grids(tavlo_test::fixture_lines("rulings/rules.pdf"), LatticeConfig{}).empty());
}

}  // namespace
