/*
 * Checks how table grids are derived from stacks of horizontal rules and how text spans are then
 * placed into the cells of a grid. The small cases give hand-built edges and spans to the grid,
 * band search, header line and table functions, while page_tables runs the same chain over real
 * PDF pages. Y grows upwards, so row edges run from the largest value to the smallest, and column
 * edges run left to right. The span indices of a table point into the very span vector it was
 * built from, so the two must be kept together. The closing tests compare tables with ground truth
 * read from XML and bound how the placing work grows with the number of rows.
 */
#include "tavlo/parser/tables/ruled_tables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "morvel_shared/utf8.h"
#include "support/fixtures.h"
#include "support/span_builder.h"
#include "tavlo/parser/backend/raw_backend.h"
#include "tavlo/parser/layout/analyzer.h"
#include "tavlo/parser/layout/column_text.h"
#include "tavlo/parser/layout/run_coalescing.h"

namespace {

using tavlo::parser::lattice::build_table;
using tavlo::parser::lattice::find_band;
using tavlo::parser::lattice::LatticeGrid;
using tavlo::parser::lattice::visible_end;
using tavlo::parser::lattice::with_header_line;
using tavlo::parser::layout::TextSpan;
using tavlo::parser::ruled_rows::RuleStack;
using tavlo_test::Span;

// Both lists must hold at least one edge, since the outer bounds are read from their first and
// last entries. Rows have to come top first: {700, 680, 660} gives top 700 and bottom 660, and a
// reversed list would swap them.
LatticeGrid grid_of(std::vector<float> rows, std::vector<float> columns) {
  LatticeGrid grid;
  grid.row_edges = std::move(rows);
  grid.column_edges = std::move(columns);
  grid.top = grid.row_edges.front();
  grid.bottom = grid.row_edges.back();
  grid.left = grid.column_edges.front();
  grid.right = grid.column_edges.back();
  return grid;
}

// Keeps the length of each row as the table has it, so a comparison with the expected lists also
// fails on a missing or surplus cell and not only on a different text.
std::vector<std::vector<std::string>> cells_of(const tavlo::model::Table& table) {
  std::vector<std::vector<std::string>> out;
  for (const auto& row : table.rows) {
    out.emplace_back();
    for (const auto& cell : row.cells) out.back().push_back(cell.plain_text());
  }
  return out;
}

// Two worded spans per row, the left one ending at 120 and the right one starting at 200.
std::vector<TextSpan> two_column_rows(std::vector<float> ys) {
  std::vector<TextSpan> spans;
  int n = 0;
  for (float y : ys) {
    spans.push_back(Span("Alpha" + std::to_string(n)).at(80, y).size(10).width(40));
    spans.push_back(Span("Beta" + std::to_string(n)).at(200, y).size(10).width(30));
    ++n;
  }
  return spans;
}

// ---------------------------------------------------------------------------------------------
// Ruled-row road

TEST(RuledRowGrids, FourRuleStackGivesThreeRowsTwoColumns) {
  // Four rules enclose three bands, and each of the three baselines lies 6 above the lower rule of
  // its band.
  const RuleStack stack{{700, 680, 660, 640}, 72, 300};
  const auto spans = two_column_rows({686, 666, 646});
  const auto grids = tavlo::parser::ruled_rows::grids({&stack, 1}, spans, {});
  ASSERT_EQ(grids.size(), 1u);
  const LatticeGrid& g = grids[0];
  // Only the outer rules survive as row edges. The inner edges are the midpoints between
  // neighbouring baselines, (686 + 666) / 2 = 676 and (666 + 646) / 2 = 656, and not the rules at
  // 680 and 660.
  EXPECT_EQ(g.row_edges, (std::vector<float>{700, 676, 656, 640}));
  // The rules reach further than the text on both sides, so they set the outer boundaries; the
  // inner one is the middle of the gap between 120 and 200.
  EXPECT_EQ(g.column_edges, (std::vector<float>{71, 160, 301}));
  EXPECT_EQ(g.top, 700);
  EXPECT_EQ(g.bottom, 640);
  EXPECT_EQ(g.left, 71);
  EXPECT_EQ(g.right, 301);

  const auto table = build_table(g, spans);
  ASSERT_TRUE(table);
  EXPECT_EQ(cells_of(table->table),
            (std::vector<std::vector<std::string>>{
                {"Alpha0", "Beta0"}, {"Alpha1", "Beta1"}, {"Alpha2", "Beta2"}}));
  EXPECT_EQ(table->table.header_rows, 1);
  // All six spans are taken, row by row and left before right within a row.
  EXPECT_EQ(table->span_indices, (std::vector<size_t>{0, 1, 2, 3, 4, 5}));
}

TEST(RuledRowGrids, TextWiderThanTheRulesSetsTheOuterBoundaries) {
  // The rules run from 100 to 220 while the text runs from 80 to 230. The wider of the two counts
  // on each side, moved out by 1, which gives 79 and 231; the inner edge stays at (120 + 200) / 2
  // = 160.
  const RuleStack stack{{700, 680, 660, 640}, 100, 220};
  const auto spans = two_column_rows({686, 666, 646});
  const auto grids = tavlo::parser::ruled_rows::grids({&stack, 1}, spans, {});
  ASSERT_EQ(grids.size(), 1u);
  EXPECT_EQ(grids[0].column_edges, (std::vector<float>{79, 160, 231}));
}

TEST(RuledRowGrids, StacksThatGiveNoGrid) {
  struct Case {
    const char* name;
    RuleStack stack;
    std::vector<TextSpan> spans;
    std::vector<LatticeGrid> drawn;
  };
  // Same baselines and starting positions as the worded rows, so the absence of words is what sets
  // this case apart from an accepted stack.
  std::vector<TextSpan> numbers;
  for (float y : {686.0f, 666.0f, 646.0f}) {
    numbers.push_back(Span("12").at(80, y).size(10).width(10));
    numbers.push_back(Span("345").at(200, y).size(10).width(15));
  }
  // The first three cases stay close to the accepted four-rule stack, so each isolates one reason
  // for refusal. In the second, the baselines 686 and 666 fill the upper two bands, and the bands
  // from 660 to 640 and from 640 to 620 stay empty; with only one empty band, 2 x 1 would be below
  // 4.
  const Case cases[] = {
      // The drawn grid already stands for these rows.
      {"inside a drawn grid",
       {{700, 680, 660, 640}, 72, 300},
       two_column_rows({686, 666, 646}),
       {grid_of({710, 630}, {60, 310})}},
      // 2 of 4 bands empty: 2 x 2 is not below 4.
      {"half the bands empty",
       {{700, 680, 660, 640, 620}, 72, 300},
       two_column_rows({686, 666}),
       {}},
      {"rows of numbers only", {{700, 680, 660, 640}, 72, 300}, numbers, {}},
      {"no text", {{700, 680, 660}, 72, 300}, {}, {}},
  };
  for (const Case& c : cases) {
    // The stack is handed over as a span of one element, so no other stack can add a grid and an
    // empty result speaks for this case alone.
    const auto grids = tavlo::parser::ruled_rows::grids({&c.stack, 1}, c.spans, c.drawn);
    EXPECT_TRUE(grids.empty()) << c.name;
  }
}

TEST(RuledRowGrids, TouchingButNotOverlappingGridLeavesTheStack) {
  // The overlap test is strict: a drawn grid whose bottom is the stack's first rule does not
  // claim it.
  const RuleStack stack{{700, 680, 660, 640}, 72, 300};
  // The drawn grid has the same width as the stack, so the two differ only vertically and meet at
  // the single value 700.
  const LatticeGrid drawn = grid_of({760, 700}, {72, 300});
  const auto grids =
      tavlo::parser::ruled_rows::grids({&stack, 1}, two_column_rows({686, 666, 646}), {&drawn, 1});
  EXPECT_EQ(grids.size(), 1u);
}

TEST(RuledRowGrids, TrimmedHeadingMovesTheTopToTheMidpoint) {
  // Two rules leave one band of 80 that holds the heading and four text rows, so the rows here
  // have to come from the text lines and not from the rules.
  const RuleStack stack{{720, 640}, 72, 300};
  std::vector<TextSpan> spans{Span("Quarterly results").at(80, 710).size(14).width(90)};
  for (const TextSpan& s : two_column_rows({690, 675, 660, 645})) spans.push_back(s);
  const auto grids = tavlo::parser::ruled_rows::grids({&stack, 1}, spans, {});
  ASSERT_EQ(grids.size(), 1u);
  // The heading's baseline is 710 and the first table row's is 690, so the new top is (710 + 690)
  // / 2 = 700 and no longer the rule at 720. Five row edges then bound the four remaining rows,
  // with the heading outside them.
  EXPECT_EQ(grids[0].top, 700);
  EXPECT_EQ(grids[0].row_edges.size(), 5u);
}

TEST(RuledRowGrids, ABandOfProseSplitsTheStackIntoTwoRuns) {
  // The three bands are 700 to 660, 660 to 640 and 640 to 600. The outer two hold two rows each,
  // and the middle one holds a single line that runs from 80 to 280 and so covers the gap between
  // the columns.
  const RuleStack stack{{700, 660, 640, 600}, 72, 300};
  auto spans = two_column_rows({690, 675});
  spans.push_back(Span("This sentence runs across the band as plain prose does")
                      .at(80, 650)
                      .size(10)
                      .width(200));
  for (const TextSpan& s : two_column_rows({630, 615})) spans.push_back(s);
  const auto grids = tavlo::parser::ruled_rows::grids({&stack, 1}, spans, {});
  ASSERT_EQ(grids.size(), 2u);
  // Each run is closed by the rules around it, and its inner edge is the midpoint of its two
  // baselines: (690 + 675) / 2 = 682.5 and (630 + 615) / 2 = 622.5. The prose band between 660 and
  // 640 belongs to neither grid.
  EXPECT_EQ(grids[0].row_edges, (std::vector<float>{700, 682.5f, 660}));
  EXPECT_EQ(grids[1].row_edges, (std::vector<float>{640, 622.5f, 600}));
}

TEST(RuledRowGrids, SortedTopFirst) {
  // The lower stack is passed first, so a result that merely kept the input order would fail.
  const RuleStack stacks[] = {{{400, 380, 360, 340}, 72, 300}, {{700, 680, 660, 640}, 72, 300}};
  auto spans = two_column_rows({686, 666, 646});
  for (const TextSpan& s : two_column_rows({386, 366, 346})) spans.push_back(s);
  const auto grids = tavlo::parser::ruled_rows::grids(stacks, spans, {});
  ASSERT_EQ(grids.size(), 2u);
  EXPECT_EQ(grids[0].top, 700);
  EXPECT_EQ(grids[1].top, 400);
}

// ---------------------------------------------------------------------------------------------
// Lattice road

TEST(LatticeSearch, BandsWithTheirTolerance) {
  const std::vector<float> edges{0, 100, 200};
  // A position may lie up to 2.0 outside a band and still be taken: -2.0 is accepted and -2.5 is
  // not, just as 202.0 and 202.5 differ at the far end. Neighbouring bands therefore overlap
  // around a shared edge, and the value 101 fits both the first band, which reaches to 102, and
  // the second.
  EXPECT_EQ(find_band(edges, -2.0f), 0u);
  EXPECT_EQ(find_band(edges, -2.5f), std::nullopt);
  EXPECT_EQ(find_band(edges, 101.0f), 0u);  // the first band that takes it
  EXPECT_EQ(find_band(edges, 150.0f), 1u);
  EXPECT_EQ(find_band(edges, 202.0f), 1u);
  EXPECT_EQ(find_band(edges, 202.5f), std::nullopt);
  // A NaN has to end without a band. Comparisons with NaN are false, so a search written as
  // "reject when outside" would accept it, while one written as "accept when inside" does not.
  EXPECT_EQ(find_band(edges, std::nanf("")), std::nullopt);
  // Row boundaries run top first, downwards.
  const std::vector<float> rows{700, 680, 660};
  EXPECT_EQ(find_band(rows, 670.0f), 1u);
}

TEST(LatticeSearch, VisibleEndDropsTrailingSpace) {
  // The full end is 10 + 30 = 40, and the two trailing spaces take 5 off it, which is a quarter of
  // the size 10 for each.
  EXPECT_EQ(visible_end(Span("ab  ").at(10, 0).size(10).width(30)), 35.0f);
  // The end may not fall left of the start, so a span made up of spaces alone ends where it
  // begins, at 10.
  EXPECT_EQ(visible_end(Span("   ").at(10, 0).size(10).width(5)), 10.0f);
  // Unmeasured: the estimate, 0.5 em per letter.
  EXPECT_EQ(visible_end(Span("abcd").at(10, 0).size(10)), 30.0f);
}

// A 2 x 2 grid below y = 700 with a text in every cell.
std::vector<TextSpan> filled_two_by_two() {
  return {Span("Ann").at(80, 686).size(10).width(20), Span("12").at(180, 686).size(10).width(10),
          Span("Bob").at(80, 666).size(10).width(20), Span("7").at(180, 666).size(10).width(5)};
}

TEST(LatticeHeaderLine, AcceptedOrLeftOutside) {
  const LatticeGrid grid = grid_of({700, 680, 660}, {72, 172, 272});
  struct Case {
    const char* name;
    std::vector<TextSpan> header;
    bool accepted;
  };
  // The labels have their baseline at 706, just above the grid's top of 700, except in the case
  // that moves them up to 721. With the right edge at 272 and the inner boundary at 172, the label
  // ending at 180 + 100 = 280 leaves the grid and the one ending at 80 + 100 = 180 crosses a
  // column. The two word-count cases fix the limit between four and five words over one column.
  const Case cases[] = {
      {"one short label per column",
       {Span("Name").at(80, 706).size(10).width(25), Span("Score").at(180, 706).size(10).width(25)},
       true},
      {"five words over one column",
       {Span("one two three four five").at(80, 706).size(10).width(85),
        Span("Score").at(180, 706).size(10).width(25)},
       false},
      {"four words over one column",
       {Span("one two three four").at(80, 706).size(10).width(80),
        Span("Score").at(180, 706).size(10).width(25)},
       true},
      {"all labels in one column",
       {Span("Name").at(80, 706).size(10).width(25), Span("Id").at(120, 706).size(10).width(10)},
       false},
      {"too far above the grid",
       {Span("Name").at(80, 721).size(10).width(25), Span("Score").at(180, 721).size(10).width(25)},
       false},
      {"reaching past the grid",
       {Span("Name").at(80, 706).size(10).width(25),
        Span("Score").at(180, 706).size(10).width(100)},
       false},
      {"crossing a column boundary",
       {Span("Name").at(80, 706).size(10).width(100),
        Span("Score").at(190, 706).size(10).width(25)},
       false},
  };
  for (const Case& c : cases) {
    std::vector<TextSpan> spans = c.header;
    for (const TextSpan& s : filled_two_by_two()) spans.push_back(s);
    // The grid with its header line is computed here only for inspection. build_table receives the
    // plain grid and has to add the line by itself, so the checks below cover both the helper and
    // its use within the table.
    const LatticeGrid used = with_header_line(grid, spans);
    const auto table = build_table(grid, spans);
    ASSERT_TRUE(table) << c.name;
    if (c.accepted) {
      // The new edge is the baseline plus the size of the labels, 706 + 10 = 716. The old top at
      // 700 stays as the boundary between the header and the first row.
      EXPECT_EQ(used.row_edges, (std::vector<float>{716, 700, 680, 660})) << c.name;
      EXPECT_EQ(used.top, 716) << c.name;
      EXPECT_EQ(table->table.rows.size(), 3u) << c.name;
      EXPECT_EQ(table->extent.top, 716) << c.name;
      EXPECT_EQ(table->span_indices.size(), spans.size()) << c.name;
    } else {
      // A refused line must leave the grid unchanged, and its labels must not be listed as taken:
      // only the four spans of the 2 x 2 body are.
      EXPECT_EQ(used, grid) << c.name;
      EXPECT_EQ(table->table.rows.size(), 2u) << c.name;
      EXPECT_EQ(table->extent.top, 700) << c.name;
      EXPECT_EQ(table->span_indices.size(), 4u) << c.name;
    }
  }
}

TEST(LatticeHeaderLine, LabelsBecomeTheHeaderRow) {
  const LatticeGrid grid = grid_of({700, 680, 660}, {72, 172, 272});
  std::vector<TextSpan> spans{Span("Name").at(80, 706).size(10).width(25),
                              Span("Score").at(180, 706).size(10).width(25)};
  for (const TextSpan& s : filled_two_by_two()) spans.push_back(s);
  const auto table = build_table(grid, spans);
  ASSERT_TRUE(table);
  EXPECT_EQ(cells_of(table->table), (std::vector<std::vector<std::string>>{
                                        {"Name", "Score"}, {"Ann", "12"}, {"Bob", "7"}}));
  EXPECT_TRUE(table->table.rows[0].is_header);
  EXPECT_FALSE(table->table.rows[1].is_header);
  // The widths come from the column edges and not from the text: 172 - 72 and 272 - 172 are both
  // 100.
  EXPECT_EQ(table->table.column_widths, (std::vector<float>{100, 100}));
  EXPECT_EQ(table->extent, (tavlo::parser::lattice::Extent{716, 72, 272}));
}

TEST(LatticeColumnDecision, SpanOverABoundaryGoesWhereItsNeighboursAre) {
  // A span of size 10 starting 3.0 left of the boundary at 100, its visible end 20.0 into the
  // next column.
  const LatticeGrid grid = grid_of({100, 80, 60, 40}, {0, 100, 200});
  // It lies in the first row, while the other spans of the cases below lie in the rows under it,
  // at y 70 and 50. They can therefore influence its column without sharing a cell row with it.
  const TextSpan straddling = Span("Total").at(97, 90).size(10).width(23);
  struct Case {
    const char* name;
    std::vector<TextSpan> others;
    size_t column;
  };
  // The straddling span covers 97 to 120. "Subtotal" with width 39 ends at 99, so it overlaps that
  // range from within the first column and counts for it; with width 45 it ends at 105, past the
  // boundary, and does not count. "12" and "34" cover 105 to 115 and count for the next column.
  // Two rows against one move the span, a tie keeps it in its own column, and without votes it
  // goes to the next.
  const Case cases[] = {
      {"nothing else overlaps it", {}, 1},
      {"its own column holds overlapping text ending within the boundary",
       {Span("Subtotal").at(60, 70).size(10).width(39)},
       0},
      {"the next column holds more overlapping rows",
       {Span("Subtotal").at(60, 70).size(10).width(39), Span("12").at(105, 50).size(10).width(10),
        Span("34").at(105, 70).size(10).width(10)},
       1},
      {"one overlapping row on each side",
       {Span("Subtotal").at(60, 70).size(10).width(39), Span("12").at(105, 50).size(10).width(10)},
       0},
      {"own column text that crosses the boundary does not vote",
       {Span("Subtotal").at(60, 70).size(10).width(45)},
       1},
  };
  for (const Case& c : cases) {
    // The straddling span goes in first, but its column must depend on spans that follow it in the
    // list, so the decision cannot be made in one forward pass over the input.
    std::vector<TextSpan> spans{straddling};
    for (const TextSpan& s : c.others) spans.push_back(s);
    const auto table = build_table(grid, spans);
    ASSERT_TRUE(table) << c.name;
    const auto& first_row = table->table.rows.at(0).cells;
    EXPECT_EQ(first_row.at(c.column).plain_text(), "Total") << c.name;
    // With two columns, 1 - column is the other one. Checking that it is empty proves that the
    // text was moved and neither split nor copied.
    EXPECT_EQ(first_row.at(1 - c.column).plain_text(), "") << c.name;
  }
}

TEST(LatticeColumnDecision, OnlyTextStartingWithinItsSizeOfTheBoundaryMoves) {
  // A span of size 10 running 30 over the boundary at 100: starting 10 before it, it moved left
  // out of the next column; starting 11 before it, it was set in its own column.
  const LatticeGrid grid = grid_of({100, 80, 60, 40}, {0, 100, 200});
  // The width is 130 - x, so both spans end at 130 and only the start differs. The distance 100 -
  // 90 = 10 equals the size and still counts as near, while 100 - 89 = 11 does not.
  for (const auto& [x, column] : {std::pair{90.0f, size_t{1}}, std::pair{89.0f, size_t{0}}}) {
    const std::vector<TextSpan> spans{Span("Total").at(x, 90).size(10).width(130 - x)};
    const auto table = build_table(grid, spans);
    ASSERT_TRUE(table) << x;
    const auto& first_row = table->table.rows.at(0).cells;
    EXPECT_EQ(first_row.at(column).plain_text(), "Total") << x;
    EXPECT_EQ(first_row.at(1 - column).plain_text(), "") << x;
  }
}

TEST(LatticeAcceptance, FilledShareAndSingleColumns) {
  struct Case {
    const char* name;
    LatticeGrid grid;
    std::vector<TextSpan> spans;
    bool table;
  };
  // The filled share needs at least a tenth of the cells: 1 of 5 x 2 = 10 passes and 1 of 6 x 2 =
  // 12, about 0.083, does not. A grid of one column meets a stricter rule, where an empty cell or
  // a cell of two lines is enough to refuse it. A single row edge encloses no row at all, so it
  // gives no table even with text near it.
  const Case cases[] = {
      // One filled cell of ten: exactly the bound.
      {"one of ten filled",
       grid_of({100, 80, 60, 40, 20, 0}, {0, 100, 200}),
       {Span("Lone").at(10, 90).size(10).width(20)},
       true},
      {"one of twelve filled",
       grid_of({120, 100, 80, 60, 40, 20, 0}, {0, 100, 200}),
       {Span("Lone").at(10, 110).size(10).width(20)},
       false},
      {"no text", grid_of({100, 80}, {0, 100, 200}), {}, false},
      {"blank text only",
       grid_of({100, 80}, {0, 100, 200}),
       {Span("   ").at(10, 90).width(9)},
       false},
      {"one column, one line per cell",
       grid_of({100, 80, 60}, {0, 100}),
       {Span("First").at(10, 90).size(10).width(20), Span("Second").at(10, 70).size(10).width(20)},
       true},
      {"one column, a cell of two lines",
       grid_of({100, 80, 60}, {0, 100}),
       {Span("First").at(10, 95).size(10).width(20), Span("more").at(10, 84).size(10).width(20),
        Span("Second").at(10, 70).size(10).width(20)},
       false},
      {"one column, an empty cell",
       grid_of({100, 80, 60}, {0, 100}),
       {Span("First").at(10, 90).size(10).width(20)},
       false},
      {"a single boundary", grid_of({100}, {0, 100}), {Span("x").at(10, 90)}, false},
  };
  for (const Case& c : cases) {
    const auto table = build_table(c.grid, c.spans);
    EXPECT_EQ(table.has_value(), c.table) << c.name;
  }
}

TEST(LatticeTable, CellsHeadersAndTakenSpans) {
  // Two lines in one cell join with a space; a dotted leader goes; a blank span is taken but
  // adds no text; a span outside the grid is not taken.
  const LatticeGrid grid = grid_of({100, 80, 40}, {0, 100, 200});
  // The second row reaches from 80 down to 40, so the baselines 70 and 58 share a cell. "Outside"
  // starts at 300, right of the last edge at 200, and "Below" has y 10, under the bottom at 40.
  const std::vector<TextSpan> spans{
      Span("Chapter one .......").at(10, 90).size(10).width(80),
      Span("7").at(110, 90).size(10).width(5),
      Span("Long").at(10, 70).size(10).width(20),
      Span("name").at(10, 58).size(10).width(20),
      Span(" ").at(120, 70).size(10).width(3),
      Span("Outside").at(300, 70).size(10).width(30),
      Span("Below").at(10, 10).size(10).width(30),
  };
  const auto table = build_table(grid, spans);
  ASSERT_TRUE(table);
  EXPECT_EQ(cells_of(table->table),
            (std::vector<std::vector<std::string>>{{"Chapter one", "7"}, {"Long name", ""}}));
  EXPECT_EQ(table->table.header_rows, 1);
  EXPECT_FALSE(table->table.caption);
  // The order is by line and not by cell: the blank span at y 70 in the second column, index 4,
  // comes before "name" at y 58 in the first column, index 3. Indices 5 and 6 are absent because
  // those spans were never placed.
  EXPECT_EQ(table->span_indices, (std::vector<size_t>{0, 1, 2, 4, 3}));
}

TEST(LatticeTable, OneRowHasNoHeader) {
  // One row would be header and body at once, so a table needs a second row before its first one
  // is marked as a header.
  const LatticeGrid grid = grid_of({100, 80}, {0, 100, 200});
  const std::vector<TextSpan> spans{Span("Only").at(10, 90).size(10).width(20)};
  const auto table = build_table(grid, spans);
  ASSERT_TRUE(table);
  EXPECT_EQ(table->table.header_rows, 0);
  EXPECT_FALSE(table->table.rows[0].is_header);
}

TEST(LatticeTable, SpansTakenByAnEarlierGridArePlacedAgain) {
  // Two identical grids make the strongest case: if the first table used up its spans, the second
  // would find none and could not list the same indices.
  const LatticeGrid grids[] = {grid_of({700, 680, 660}, {72, 172, 272}),
                               grid_of({700, 680, 660}, {72, 172, 272})};
  const auto tables = tavlo::parser::lattice::build_tables(grids, filled_two_by_two());
  ASSERT_EQ(tables.size(), 2u);
  EXPECT_EQ(tables[0].span_indices, tables[1].span_indices);
}

TEST(LatticeTable, NanPositionsAreNeverPlaced) {
  const LatticeGrid grid = grid_of({100, 80}, {0, 100, 200});
  // Each of the two bad spans has one valid coordinate that alone would fit the grid, so both
  // coordinates have to be checked before a span is taken.
  const std::vector<TextSpan> spans{Span("Kept").at(10, 90).size(10).width(20),
                                    Span("nan y").at(10, std::nanf("")).size(10).width(20),
                                    Span("nan x").at(std::nanf(""), 90).size(10).width(20)};
  const auto table = build_table(grid, spans);
  ASSERT_TRUE(table);
  EXPECT_EQ(table->span_indices, (std::vector<size_t>{0}));
}

// ---------------------------------------------------------------------------------------------
// Whole pages: the spans and rulings of a PDF page through both roads, as page block building
// runs them.

struct PageTables {
  std::vector<TextSpan> spans;
  std::vector<tavlo::parser::lattice::LatticeTable> tables;
};

// Gives no value when the bytes do not load or the page cannot be extracted; a page without tables
// is a value with an empty table list. The analyzer works on the backend's object, so the backend
// is declared first and is destroyed last.
std::optional<PageTables> page_tables(std::span<const uint8_t> bytes, uint32_t page) {
  auto backend = tavlo::parser::backend::RawBackend::load_bytes_with_password(bytes, std::nullopt);
  if (!backend) return std::nullopt;
  tavlo::parser::layout::LayoutAnalyzer analyzer(**backend, false);
  auto extracted = analyzer.extract_page_spans_and_lattice_grids(page);
  if (!extracted) return std::nullopt;
  tavlo::parser::layout::SpanList page_spans = std::move(extracted->spans);
  analyzer.filter_spans_for_page(page_spans, page);
  // Runs are joined before any grid or table is made. Table indices count these joined spans, so
  // joining them later would leave the indices pointing at the wrong text.
  std::vector<TextSpan> spans = tavlo::parser::layout::coalesce_runs(page_spans.to_vector());
  std::vector<LatticeGrid> grids = extracted->rulings.grids;
  // The call returns before the first push, so it sees the drawn grids alone and can leave out the
  // stacks they already cover. Its results are added after the drawn ones.
  for (auto& g : tavlo::parser::ruled_rows::grids(extracted->rulings.rule_stacks, spans, grids)) {
    grids.push_back(std::move(g));
  }
  PageTables out;
  // The tables are built while the spans are still in place; the move into the result has to come
  // after this.
  out.tables = tavlo::parser::lattice::build_tables(grids, spans);
  out.spans = std::move(spans);
  return out;
}

using Cells = std::vector<std::vector<std::string>>;

TEST(RuledTablePages, ReportlabTablesComeOutCellForCell) {
  struct Case {
    const char* fixture;
    std::vector<Cells> tables;  // top first
  };
  const Case cases[] = {
      {"ruled_tables/grid_table.pdf",
       {{{"Region", "Stores", "Staff"},
         {"North coast", "14", "220"},
         {"Inland valley", "9", "131"},
         {"Southern hills", "21", "305"},
         {"Islands", "3", "48"}}}},
      {"ruled_tables/rule_rows.pdf",
       {{{"Station", "Rainfall"},
         {"Harbour", "mm 812"},
         {"Airport", "mm 640"},
         {"Old town", "mm 733"}},
        {{"Product", "Price", "Stock"},
         {"Garden chair", "39.90", "120"},
         {"Folding table", "84.50", "45"},
         {"Parasol", "59.00", "80"},
         {"Lantern", "12.25", "300"}}}},
  };
  // The number of tables is asserted before the loop indexes them, because a missing table would
  // otherwise be read past the end of the list.
  for (const Case& c : cases) {
    const std::vector<uint8_t> bytes = tavlo_test::read_fixture(c.fixture);
    const auto page = page_tables(bytes, 1);
    ASSERT_TRUE(page) << c.fixture;
    ASSERT_EQ(page->tables.size(), c.tables.size()) << c.fixture;
    for (size_t i = 0; i < c.tables.size(); ++i) {
      const auto& table = page->tables[i].table;
      EXPECT_EQ(cells_of(table), c.tables[i]) << c.fixture << " table " << i;
      EXPECT_EQ(table.header_rows, 1) << c.fixture;
      EXPECT_TRUE(table.rows.at(0).is_header) << c.fixture;
      // Every span of the table's text is withheld from the page text, and no other.
      size_t cell_spans = 0;
      for (const auto& row : c.tables[i]) cell_spans += row.size();
      // The grid table with 15 cells must list at least 13 spans, and the first table of the rule
      // fixture with 8 cells at least 6.
      EXPECT_GE(page->tables[i].span_indices.size(), cell_spans - 2) << c.fixture;
    }
  }
}

TEST(RuledTablePages, GridTableLeavesTheTextAboveIt) {
  const std::vector<uint8_t> bytes = tavlo_test::read_fixture("ruled_tables/grid_table.pdf");
  const auto page = page_tables(bytes, 1);
  ASSERT_TRUE(page);
  ASSERT_EQ(page->tables.size(), 1u);
  const auto& t = page->tables[0];
  // Columns 110, 90 and 90 wide from x = 72, five rows of 18 from y = 600.
  ASSERT_TRUE(t.table.column_widths);
  // Both assertions stand before the widths are dereferenced and indexed below.
  ASSERT_EQ(t.table.column_widths->size(), 3u);
  EXPECT_NEAR((*t.table.column_widths)[0], 110, 1);
  EXPECT_NEAR((*t.table.column_widths)[1], 90, 1);
  // The top is 600 + 5 x 18 = 690 and the right edge is 72 + 110 + 90 + 90 = 362, each within 1 of
  // the drawn lines.
  EXPECT_NEAR(t.extent.top, 690, 1);
  EXPECT_NEAR(t.extent.left, 72, 1);
  EXPECT_NEAR(t.extent.right, 362, 1);
  for (size_t i : t.span_indices) {
    EXPECT_LT(page->spans.at(i).y, 700) << page->spans.at(i).text;
  }
}

// ---------------------------------------------------------------------------------------------
// The ICDAR 2013 competition files: their ruled tables against the structure ground truth.

struct TruthCell {
  size_t row = 0;
  size_t column = 0;
  std::string content;
};

struct TruthRegion {
  uint32_t page = 0;
  // The box starts inside out, so the first cell's minimum and maximum replace all four values. A
  // region without cells keeps x2 at -1e9, and no table then passes the overlap test.
  float x1 = 1e9f, y1 = 1e9f, x2 = -1e9f, y2 = -1e9f;
  std::vector<TruthCell> cells;
};

// Returns an empty string when the attribute is missing or its quote is not closed; the callers'
// number parsing then throws, which fails the test. The result is an owned string because a caller
// passes a temporary as the tag.
std::string attribute(std::string_view tag, std::string_view name) {
  // The leading space ties the match to a whole attribute name, so asking for "row" does not hit
  // the end of "start-row". It also means that the attribute has to follow a space in the tag.
  const std::string key = " " + std::string(name) + "=";
  const size_t at = tag.find(key);
  if (at == std::string_view::npos || at + key.size() >= tag.size()) return {};
  const char quote = tag[at + key.size()];
  const size_t start = at + key.size() + 1;
  const size_t end = tag.find(quote, start);
  if (end == std::string_view::npos) return {};
  return std::string(tag.substr(start, end - start));
}

// White space collapsed to single spaces and trimmed; the XML entities the files use decoded.
std::string normalized(std::string_view text) {
  std::string decoded;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '&') {
      const size_t semi = text.find(';', i);
      if (semi != std::string_view::npos) {
        const std::string_view name = text.substr(i + 1, semi - i - 1);
        std::optional<char32_t> c;
        if (name == "amp") c = U'&';
        if (name == "lt") c = U'<';
        if (name == "gt") c = U'>';
        if (name == "quot") c = U'"';
        if (name == "apos") c = U'\'';
        if (name.size() > 1 && name[0] == '#') {
          // "#x41" is read as hexadecimal 41 and "#65" as decimal 65, and both give the letter A.
          const bool hex = name[1] == 'x';
          c = static_cast<char32_t>(
              std::strtoul(std::string(name.substr(hex ? 2 : 1)).c_str(), nullptr, hex ? 16 : 10));
        }
        // An unknown name leaves no character, so the ampersand is copied as it stands and the
        // scan goes on with the next byte. For a known one, the index moves to the semicolon and
        // the loop's increment steps over it.
        if (c) {
          morvel_shared::utf8::append(decoded, *c);
          i = semi;
          continue;
        }
      }
    }
    decoded += text[i];
  }
  std::string out;
  bool space = false;
  for (size_t i = 0; i < decoded.size();) {
    const size_t before = i;
    // decode moves i past the character, which is what advances this loop. The original bytes from
    // before to i are copied, so the character need not be encoded again.
    const char32_t c = morvel_shared::utf8::decode(decoded, i);
    if (morvel_shared::utf8::is_white_space(c)) {
      // White space is only remembered here and written once the next visible character arrives.
      // Leading space is dropped because the output is still empty, and trailing space because
      // nothing follows it.
      space = !out.empty();
      continue;
    }
    if (space) out += ' ';
    space = false;
    out.append(decoded, before, i - before);
  }
  return out;
}

// Works by plain text search and not with an XML parser. It relies on every region having a
// closing tag, on regions not being nested, and on each cell being followed by its own bounding
// box and content before the next cell begins.
std::vector<TruthRegion> read_truth(const std::string& xml) {
  std::vector<TruthRegion> regions;
  size_t at = 0;
  while ((at = xml.find("<region", at)) != std::string::npos) {
    const size_t tag_end = xml.find('>', at);
    const size_t close = xml.find("</region>", at);
    if (tag_end == std::string::npos || close == std::string::npos) break;
    TruthRegion region;
    region.page =
        static_cast<uint32_t>(std::stoul(attribute(xml.substr(at, tag_end - at), "page")));
    size_t cell = tag_end;
    // The search runs through the whole text, so a hit at or beyond the region's closing tag
    // belongs to a later region and ends the loop.
    while ((cell = xml.find("<cell", cell)) != std::string::npos && cell < close) {
      const size_t cell_tag_end = xml.find('>', cell);
      const std::string tag = xml.substr(cell, cell_tag_end - cell);
      TruthCell truth;
      truth.row = std::stoul(attribute(tag, "start-row"));
      truth.column = std::stoul(attribute(tag, "start-col"));
      const size_t box = xml.find("<bounding-box", cell_tag_end);
      const size_t box_end = xml.find('>', box);
      const std::string box_tag = xml.substr(box, box_end - box);
      // The region's box is the union of its cells' boxes, as it is gathered from the cells alone.
      region.x1 = std::min(region.x1, std::stof(attribute(box_tag, "x1")));
      region.y1 = std::min(region.y1, std::stof(attribute(box_tag, "y1")));
      region.x2 = std::max(region.x2, std::stof(attribute(box_tag, "x2")));
      region.y2 = std::max(region.y2, std::stof(attribute(box_tag, "y2")));
      const size_t content = xml.find("<content>", cell_tag_end);
      const size_t content_end = xml.find("</content>", content);
      // Without a content element the text stays empty, and such a cell can still match an empty
      // table cell. The 9 added below is the length of "<content>".
      if (content != std::string::npos && content_end != std::string::npos) {
        truth.content =
            normalized(std::string_view(xml).substr(content + 9, content_end - content - 9));
      }
      region.cells.push_back(std::move(truth));
      cell = cell_tag_end;
    }
    regions.push_back(std::move(region));
    at = close;
  }
  return regions;
}

// The ground-truth cells whose text our table holds at their row and column, the rows and columns
// of both counted from the best of a few offsets: a title row or a header line one table keeps
// and the other does not shifts every index without making a cell wrong.
size_t cells_in_place(const tavlo::model::Table& table, const std::vector<TruthCell>& truth) {
  size_t best = 0;
  for (int dr = -3; dr <= 3; ++dr) {
    for (int dc = -2; dc <= 2; ++dc) {
      size_t here = 0;
      for (const TruthCell& c : truth) {
        // The sums are signed so that a shift above or left of the table shows as a negative
        // number and is skipped before the cast to an unsigned index.
        const long r = static_cast<long>(c.row) + dr;
        const long k = static_cast<long>(c.column) + dc;
        if (r < 0 || k < 0 || static_cast<size_t>(r) >= table.rows.size()) continue;
        const auto& cells = table.rows[static_cast<size_t>(r)].cells;
        if (static_cast<size_t>(k) >= cells.size()) continue;
        if (normalized(cells[static_cast<size_t>(k)].plain_text()) == c.content) ++here;
      }
      best = std::max(best, here);
    }
  }
  return best;
}

TEST(RuledTablePages, IcdarRuledTablesAgainstGroundTruth) {
  const std::filesystem::path folder =
      std::filesystem::path(TAVLO_CORPUS_DIR) / "tabula-java/icdar2013/competition-dataset-us";
  // The comparison needs files that may not be installed, so it is skipped and not failed when the
  // folder is absent.
  if (!std::filesystem::exists(folder)) GTEST_SKIP() << "no ICDAR 2013 files at " << folder;
  std::vector<std::filesystem::path> truths;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    // "-str.xml" has 8 characters, so the size test asks for a name in front of it; cutting off
    // the same 8 characters below gives the name of the PDF.
    if (name.size() > 8 && name.ends_with("-str.xml")) truths.push_back(entry.path());
  }
  // Directory order is unspecified, so sorting keeps the printed lines in the same order from run
  // to run.
  std::sort(truths.begin(), truths.end());

  size_t regions = 0, matched = 0, cells = 0, in_place = 0, found = 0, extra_rows = 0;
  for (const auto& truth_path : truths) {
    const std::string name = truth_path.filename().string();
    const std::filesystem::path pdf = folder / (name.substr(0, name.size() - 8) + ".pdf");
    if (!std::filesystem::exists(pdf)) continue;
    const auto bytes = tavlo_test::read_file(pdf);
    const auto xml = tavlo_test::read_file(truth_path);
    ASSERT_TRUE(bytes && xml) << name;
    std::map<uint32_t, std::optional<PageTables>> pages;
    for (const TruthRegion& region : read_truth(std::string(xml->begin(), xml->end()))) {
      // Counted before the page is read, so a page that fails to load still weighs in the total
      // and shows up as an unmatched region.
      ++regions;
      // Several regions can share a page, and each page is built only once. A failed page is
      // remembered as well and is not tried again.
      auto [it, fresh] = pages.try_emplace(region.page);
      if (fresh) it->second = page_tables(*bytes, region.page);
      if (!it->second) continue;
      // The lattice table over the region that puts most ground-truth texts in their place.
      const tavlo::model::Table* best = nullptr;
      size_t best_in_place = 0;
      for (const auto& t : it->second->tables) {
        const auto& e = t.extent;
        // The extent has no bottom, so the vertical test uses the top alone: it has to lie above
        // the region's lower edge and less than 30 above its upper one. With y2 = 500, a table
        // whose top is 520 is considered and one at 540 is not.
        if (!(e.left < region.x2 && e.right > region.x1 && e.top > region.y1 &&
              e.top < region.y2 + 30)) {
          continue;
        }
        const size_t here = cells_in_place(t.table, region.cells);
        // The first overlapping table is taken even with no cell in place, so matched counts
        // overlap and not agreement. On a tie the earlier table stays.
        if (!best || here > best_in_place) {
          best = &t.table;
          best_in_place = here;
        }
      }
      if (!best) continue;
      ++matched;
      std::vector<std::string> texts;
      for (const auto& row : best->rows) {
        for (const auto& cell : row.cells) texts.push_back(normalized(cell.plain_text()));
      }
      size_t texts_found = 0;
      for (const TruthCell& c : region.cells) {
        // Position plays no part here, and one table text can answer for several truth cells. A
        // cell in place is always found too, so this count is never below best_in_place.
        if (std::find(texts.begin(), texts.end(), c.content) != texts.end()) ++texts_found;
      }
      size_t truth_rows = 0;
      for (const TruthCell& c : region.cells) truth_rows = std::max(truth_rows, c.row + 1);
      // Only a surplus is added up. A table with fewer rows than the truth does not offset the
      // extra rows of another, and the subtraction cannot wrap.
      if (best->rows.size() > truth_rows) extra_rows += best->rows.size() - truth_rows;
      // Cells are added for matched regions only, so the percentages below describe the tables
      // that were found and not the whole set.
      cells += region.cells.size();
      in_place += best_in_place;
      found += texts_found;
      std::printf(
          "%s page %u: %zu x %zu lattice table; %zu of %zu truth cells in place, %zu found\n",
          name.c_str(), region.page, best->rows.size(),
          best->rows.empty() ? size_t{0} : best->rows[0].cells.size(), best_in_place,
          region.cells.size(), texts_found);
    }
  }
  std::printf(
      "ICDAR 2013 (US): %zu of %zu truth tables matched by a lattice table; of their %zu cells "
      "%zu (%.1f%%) in place, %zu (%.1f%%) found as a cell text; %zu rows more than the truth\n",
      matched, regions, cells, in_place,
      cells ? 100.0 * static_cast<double>(in_place) / cells : 0.0, found,
      cells ? 100.0 * static_cast<double>(found) / cells : 0.0, extra_rows);
  // Today's agreement (33 of 82 tables, 1168 cells in place, 1319 found, 5 rows more than the
  // truth), with a small margin.
  EXPECT_EQ(regions, 82u);
  EXPECT_GE(matched, 32u);
  EXPECT_GE(in_place, 1150u);
  EXPECT_GE(found, 1300u);
  EXPECT_LE(extra_rows, 8u);
}

}  // namespace

namespace {

// A grid of small ruled cells, `rows` rows of 20 columns, a short word in each cell: each cell's
// text is placed by counting the rows under it in its column and the next.
uint64_t column_entries_read_building(size_t rows) {
  constexpr size_t kColumns = 20;
  std::vector<float> row_edges, column_edges;
  // There is one more edge than there are rows. Starting at 100000 keeps the positions positive,
  // since even 1000 rows only come down to 90000, and these whole numbers are exact in a float.
  for (size_t r = 0; r <= rows; ++r) row_edges.push_back(100000.0f - 10.0f * static_cast<float>(r));
  for (size_t c = 0; c <= kColumns; ++c)
    column_edges.push_back(20.0f + 30.0f * static_cast<float>(c));
  std::vector<TextSpan> spans;
  for (size_t r = 0; r < rows; ++r) {
    for (size_t c = 0; c < kColumns; ++c) {
      // Each text starts 2 right of its column edge, is 12 wide in a column of 30, and has its
      // baseline 2 above the lower row edge, so no text crosses a boundary.
      spans.push_back(Span("w" + std::to_string((r + c) % 97))
                          .at(22.0f + 30.0f * static_cast<float>(c),
                              100000.0f - 10.0f * static_cast<float>(r) - 8.0f)
                          .size(6)
                          .width(12));
    }
  }
  // The counter keeps running across calls, so its value is taken just before the build and
  // subtracted afterwards; reads made by earlier tests do not enter the result.
  const uint64_t before = tavlo::parser::column_text::entry_reads();
  const auto table = build_table(grid_of(row_edges, column_edges), spans);
  EXPECT_TRUE(table.has_value());
  if (table) {
    EXPECT_EQ(table->table.rows.size(), rows);
  }
  return tavlo::parser::column_text::entry_reads() - before;
}

TEST(LatticeTable, PlacingTheCellsCostsAboutTheirTextOnce) {
  // The absolute counts do not matter, only their ratio: twice the rows should cost about twice
  // the reads, while rescanning a whole column for each cell would cost about four times as many.
  const uint64_t some = column_entries_read_building(500);
  const uint64_t twice = column_entries_read_building(1000);
  // Without this check, a counter that never moved would pass the comparison below as 0 against 0.
  EXPECT_GT(some, 0u);
  EXPECT_LE(static_cast<double>(twice), 2.3 * static_cast<double>(some))
      << some << " column entries read, then " << twice;
}

}  // namespace
