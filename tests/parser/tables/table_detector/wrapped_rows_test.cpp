// Wrapped cells: the line pitch and cell starts of a column, the decision that a region's cells
// wrap, and the merge of a logical row's lines.
#include "tavlo/parser/tables/table_detector/wrapped_rows.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/row_builder.h"
#include "support/span_builder.h"

namespace {

using tavlo::parser::layout::TextSpan;
using tavlo::parser::table_detector::column_lines;
using tavlo::parser::table_detector::ColumnLines;
using tavlo::parser::table_detector::merge_wrapped_rows;
using tavlo::parser::table_detector::TableRowData;
using tavlo::parser::table_detector::wrapped_row_starts;
using tavlo_test::row_of;
using tavlo_test::Span;
using Starts = std::optional<std::vector<size_t>>;

// One row per entry: its baseline and the x of each of its (one-word) spans.
std::vector<TableRowData> wrapped_rows_at(std::vector<std::pair<float, std::vector<float>>> lines) {
  std::vector<TableRowData> rows;
  for (const auto& [y, xs] : lines) {
    std::vector<TextSpan> spans;
    for (const float x : xs) spans.push_back(Span("word").at(x, y).size(10).width(20));
    rows.push_back(row_of(std::move(spans)));
  }
  return rows;
}

const std::vector<float> kColumns = {70, 200, 330};

TEST(ColumnLines, PitchIsTheLowerQuartileOfTheGaps) {
  // Text rows 0, 1, 2 at gaps 12 and 30.
  const auto rows = wrapped_rows_at({{700, {72}}, {688, {72}}, {658, {72}}});
  EXPECT_EQ(column_lines(rows, kColumns, 0), (ColumnLines{{0, 1, 2}, {0, 2}, 12}));
  // A column with a single text row has pitch 0 and one start.
  const auto single = wrapped_rows_at({{700, {72, 200}}, {688, {72}}});
  EXPECT_EQ(column_lines(single, kColumns, 1), (ColumnLines{{0}, {0}, 0}));
  // The last column's band is unbounded to the right; a span 5 left of a column is inside it.
  const auto edges = wrapped_rows_at({{700, {900}}, {688, {325}}});
  EXPECT_EQ(column_lines(edges, kColumns, 2).text_rows, (std::vector<size_t>{0, 1}));
}

// Header at 700, then three logical rows whose cells in columns 1 and 2 wrap onto two lines.
std::vector<std::pair<float, std::vector<float>>> wrapped_lines() {
  return {{700, {72, 200, 330}}, {680, {72, 200, 330}}, {670, {200, 330}}, {650, {72, 200, 330}},
          {640, {200, 330}},     {620, {72, 200, 330}}, {610, {200, 330}}};
}

TEST(WrappedRowStarts, Decides) {
  EXPECT_EQ(wrapped_row_starts(wrapped_rows_at(wrapped_lines()), kColumns),
            (Starts{std::vector<size_t>{0, 1, 3, 5}}));

  // Without a header row set apart, row 0 is already a wrapped line.
  auto no_header = wrapped_lines();
  no_header[0].first = 690;
  EXPECT_EQ(wrapped_row_starts(wrapped_rows_at(no_header), kColumns), std::nullopt);

  // Only column 2 wraps; with a header gap wider than the row step, the other columns have a
  // single start: no pair of wrapping columns.
  const auto one_wraps = wrapped_rows_at({{700, {72, 200, 330}},
                                          {670, {72, 200, 330}},
                                          {660, {330}},
                                          {645, {72, 200, 330}},
                                          {635, {330}},
                                          {620, {72, 200, 330}},
                                          {610, {330}}});
  EXPECT_EQ(column_lines(one_wraps, kColumns, 0).starts, (std::vector<size_t>{0}));
  EXPECT_EQ(column_lines(one_wraps, kColumns, 2).starts, (std::vector<size_t>{0, 1, 3, 5}));
  EXPECT_EQ(wrapped_row_starts(one_wraps, kColumns), std::nullopt);

  // Continuation lines that fill every column are real rows.
  auto full = wrapped_lines();
  for (auto& [y, xs] : full) xs = {72, 200, 330};
  EXPECT_EQ(wrapped_row_starts(wrapped_rows_at(full), kColumns), std::nullopt);

  // Two wrapping columns whose cells begin on different rows.
  EXPECT_EQ(wrapped_row_starts(wrapped_rows_at({{700, {72, 200, 330}},
                                                {680, {72, 200, 330}},
                                                {670, {200}},
                                                {660, {330}},
                                                {640, {72, 200}},
                                                {630, {200, 330}},
                                                {610, {72, 330}},
                                                {600, {200}},
                                                {590, {200, 330}},
                                                {570, {72, 200}}}),
                               kColumns),
            std::nullopt);

  // A header cell of five words is body text.
  auto rows = wrapped_rows_at(wrapped_lines());
  rows[0].spans.edit(1).text = "one two three four five";
  EXPECT_EQ(wrapped_row_starts(rows, kColumns), std::nullopt);
}

TEST(WrappedRowStarts, MergeKeepsOrderAndBaseline) {
  auto rows = wrapped_rows_at(wrapped_lines());
  rows[2].spans.edit(0).text = "second";
  const auto merged = merge_wrapped_rows(rows, std::vector<size_t>{0, 1, 3, 5});
  ASSERT_EQ(merged.size(), 4u);
  EXPECT_EQ(merged[1].y, 680.0f);
  ASSERT_EQ(merged[1].spans.size(), 5u);
  // Appended after the first line's spans, not sorted by x.
  EXPECT_EQ(merged[1].spans[3].text, "second");
  EXPECT_EQ(merged[1].span_indices, (std::vector<size_t>{0, 1, 2, 0, 1}));
  // Every row is a start: nothing changes.
  EXPECT_EQ(merge_wrapped_rows(rows, std::vector<size_t>{0, 1, 2, 3, 4, 5, 6}), rows);
}

}  // namespace
