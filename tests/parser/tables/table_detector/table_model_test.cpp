// Detected tables converted into model tables: which cell each span lands in, the joined cell
// texts, header rows and column widths.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/row_builder.h"
#include "support/span_builder.h"
#include "tavlo/parser/tables/table_detector/detector.h"

namespace {

using tavlo::parser::layout::TextSpan;
using tavlo::parser::table_detector::DetectedTable;
using tavlo::parser::table_detector::TableDetector;
using tavlo_test::row_of;
using tavlo_test::Span;
using Texts = std::vector<std::vector<std::string>>;

// Rows are given from top to bottom, and their spans' baselines are assigned here: 700 for the
// first row, then 14 less for each, so three rows lie at 700, 686 and 672. Any y a span already
// carries is overwritten.
DetectedTable table_of(std::vector<float> columns, float right,
                       std::vector<std::vector<TextSpan>> rows) {
  DetectedTable table;
  table.columns = std::move(columns);
  table.right = right;
  float y = 700;
  for (auto& spans : rows) {
    // This must come before the next line, which moves the spans out of the parameter.
    for (auto& span : spans) span.y = y;
    table.rows.push_back(row_of(std::move(spans)));
    y -= 14;
  }
  return table;
}

// Runs the conversion and keeps one string per cell, empty cells included, so comparing the result
// checks the number of rows and columns as well as the texts.
Texts texts_of(const DetectedTable& table) {
  Texts texts;
  // rows is a data member, so the loop's hold on it also keeps a returned temporary model alive
  // until the loop ends.
  for (const auto& row : TableDetector::to_table_model(table).rows) {
    auto& out = texts.emplace_back();
    for (const auto& cell : row.cells) out.push_back(cell.plain_text());
  }
  return texts;
}

// The y of 0 is a placeholder that table_of replaces. The width is set by hand so that a case
// controls where its span ends: x 189 with width 51 ends at 240.
TextSpan at(const char* text, float x, float width, float size = 10) {
  return Span(text).at(x, 0).size(size).width(width);
}

// Despite its name, fault holds the rule under test, printed when the case fails. cells has one
// list per row with one string per column, "" for a cell without text.
struct PlacementCase {
  const char* fault;
  DetectedTable table;
  Texts cells;
};

class Placement : public testing::TestWithParam<PlacementCase> {};

TEST_P(Placement, PutsSpansInCells) {
  const auto& c = GetParam();
  EXPECT_EQ(texts_of(c.table), c.cells) << c.fault;
}

// With columns at 50 and 150 and right at 300, the boundary is 150 - 10 = 140 and the limit on the
// right is 300 + 90 = 390. With columns at 100 and 200 the boundary is 190, so a span at 189
// starts out in column 0 and only a later move can take it to column 1. Its gap of 11 is below
// size 12, where it moves, and above size 10, where it stays. In the case that sends it back,
// "left" ends at 195 and "also" at 190, both beyond 189.
INSTANTIATE_TEST_SUITE_P(
    TableModel, Placement,
    testing::Values(
        PlacementCase{"column 1's interval begins 10 before its position: 139.9 is in column 0",
                      table_of({50, 150}, 300, {{at("a", 139.9f, 5)}}),
                      {{"a", ""}}},
        PlacementCase{
            "and 140 in column 1", table_of({50, 150}, 300, {{at("b", 140, 5)}}), {{"", "b"}}},
        PlacementCase{"a span's neighbours in the next column move it there",
                      table_of({50, 150}, 300, {{at("a", 139.9f, 5)}, {at("b", 140, 5)}}),
                      {{"", "a"}, {"", "b"}}},
        PlacementCase{"a span far left of every column falls to the nearest, column 0",
                      table_of({50, 150}, 300, {{at("a", 10, 5)}}),
                      {{"a", ""}}},
        PlacementCase{"a span at or beyond right + 90 falls to the last column",
                      table_of({50, 150}, 300, {{at("a", 390, 5)}, {at("b", 500, 5)}}),
                      {{"", "a"}, {"", "b"}}},
        PlacementCase{"two spans in one column join with one space, in span order",
                      table_of({50, 150}, 300, {{at("Net", 50, 15), at("sales", 70, 25)}}),
                      {{"Net sales", ""}}},
        PlacementCase{"a blank span between two others adds an empty part",
                      table_of({50, 150}, 300, {{at("a", 50, 5), at("  ", 60, 5), at("b", 70, 5)}}),
                      {{"a  b", ""}}},
        PlacementCase{"leaders are cut from a cell",
                      table_of({50, 150}, 300, {{at("Preface ........", 50, 80), at("7", 150, 5)}}),
                      {{"Preface", "7"}}},
        PlacementCase{"a row of blank spans still yields a cell per column",
                      table_of({50, 150, 250}, 300, {{at(" ", 50, 5), at(" ", 150, 5)}}),
                      {{"", "", ""}}},
        // Size 12 at x 189 ending at 240: 11 before column 1 and 40 after it.
        PlacementCase{"a span mostly in the next column moves there when no row votes",
                      table_of({100, 200}, 300, {{at("a", 100, 5), at("moved", 189, 51, 12)}}),
                      {{"a", "moved"}}},
        PlacementCase{"the other rows' text in the next column keeps the move",
                      table_of({100, 200}, 300,
                               {{at("a", 100, 5), at("moved", 189, 51, 12)},
                                {at("b", 100, 5), at("other", 205, 30)}}),
                      {{"a", "moved"}, {"b", "other"}}},
        PlacementCase{"as many rows ending in column 0 over the range send it back",
                      table_of({100, 200}, 300,
                               {{at("back", 189, 51, 12)},
                                {at("left", 150, 45)},
                                {at("other", 205, 30)},
                                {at("also", 150, 40)}}),
                      {{"back", ""}, {"left", ""}, {"", "other"}, {"also", ""}}},
        PlacementCase{"a span 11 before the next column at size 10 is not moved",
                      table_of({100, 200}, 300, {{at("stay", 189, 51, 10)}}),
                      {{"stay", ""}}}));

TEST(TableModel, HeaderRowsAndColumnWidths) {
  const auto one = TableDetector::to_table_model(table_of({50, 150, 300}, 420, {{at("a", 50, 5)}}));
  EXPECT_EQ(one.header_rows, 0);
  EXPECT_FALSE(one.rows[0].is_header);
  // Each width runs to the next column's position and the last one to right: 150 - 50, 300 - 150
  // and 420 - 300.
  EXPECT_EQ(one.column_widths, (std::vector<float>{100, 150, 120}));
  EXPECT_FALSE(one.caption.has_value());

  const auto two = TableDetector::to_table_model(
      table_of({50, 150, 300}, 420, {{at("a", 50, 5)}, {at("b", 50, 5)}, {at("c", 50, 5)}}));
  // A lone row is no header, as checked above, but with three rows the first becomes one.
  EXPECT_EQ(two.header_rows, 1);
  EXPECT_TRUE(two.rows[0].is_header);
  EXPECT_FALSE(two.rows[1].is_header);
  EXPECT_FALSE(two.rows[2].is_header);
  for (const auto& row : two.rows) {
    // Cells exist for columns without spans too. The size is asserted because the next line
    // indexes the cells.
    ASSERT_EQ(row.cells.size(), 3u);
    EXPECT_EQ(row.cells[0].content.size(), 1u);
  }

  // Without columns the row survives but has no cells, and its span appears nowhere in the model.
  const auto none = TableDetector::to_table_model(table_of({}, 0, {{at("a", 50, 5)}}));
  EXPECT_EQ(none.column_widths, std::vector<float>{});
  ASSERT_EQ(none.rows.size(), 1u);
  EXPECT_TRUE(none.rows[0].cells.empty());
}

}  // namespace
