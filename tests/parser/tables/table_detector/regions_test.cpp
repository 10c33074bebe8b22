// Candidate regions of the text-alignment detector, and the caption a region may hold beside its
// cells.
#include "tavlo/parser/tables/table_detector/regions.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/row_builder.h"
#include "support/span_builder.h"

namespace {

using tavlo::parser::layout::TextSpan;
using tavlo::parser::table_detector::find_regions;
using tavlo::parser::table_detector::Region;
using tavlo::parser::table_detector::side_caption_column;
using tavlo::parser::table_detector::TableDetector;
using tavlo::parser::table_detector::TableRowData;
using tavlo::parser::table_detector::without_column;
using tavlo_test::row_of;
using tavlo_test::Span;

TextSpan cell(const std::string& text, float x, float y, float width, float size = 8.5f) {
  return Span(text).at(x, y).size(size).width(width);
}

// A page's lines: beside the first two a narrow side column (a running head set flush right) that
// gives the page its second column; an indented line; a paragraph whose lines start where the
// table's labels do; then after a wide gap a table whose labels' rows take turns with rows of
// notes under the figures.
std::vector<TableRowData> paragraph_over_table() {
  std::vector<TableRowData> rows;
  rows.push_back(row_of({cell("Open text", 51, 589, 80, 10), cell("Shift", 437, 589, 56, 13)}));
  rows.push_back(row_of(
      {cell("the first line of the paragraph", 51, 576, 346, 10), cell("work", 424, 576, 69, 13)}));
  rows.push_back(row_of({cell("an indented line of the paragraph", 63, 564, 334, 10)}));
  float y = 552;
  for (int i = 0; i < 6; ++i, y -= 11.4f) {
    rows.push_back(row_of({cell("a line of the paragraph running on", 51, y, 346, 10)}));
  }
  y -= 60;
  for (const char* label : {"Training", "Family", "Both"}) {
    rows.push_back(
        row_of({cell(label, 51, y, 30), cell("1.55", 254, y, 16), cell("1.42", 370, y, 16)}));
    y -= 9.5f;
    rows.push_back(row_of({cell("df = 1", 235, y, 23), cell("df = 1", 351, y, 23)}));
    y -= 9.5f;
  }
  return rows;
}

TEST(FindRegions, ARowLeftAloneOfAnAlignedRunKeepsNoTableOut) {
  const auto rows = paragraph_over_table();
  const TableDetector detector;
  const auto columns = detector.detect_columns(rows);
  ASSERT_EQ(columns.size(), 2u);
  // The aligned run takes in the paragraph and the table's first row, which alone is left of it
  // once the paragraph is set apart: the broken rows from there on are judged as a region.
  const auto regions = find_regions(detector, rows, columns);
  EXPECT_EQ(regions, (std::vector<Region>{{0, 1, false}, {9, 14, true}}));
}

struct Caption {
  // Where the caption's lines are set: beside the last column or the first.
  bool right = true;
  // How far the caption's baselines stand off the rows'.
  float off = 3.3f;
  // The caption's lines run on in the row after the table's.
  bool runs_on = true;
  // The size of the caption's first line.
  float first_size = 8.5f;
  // How wide the caption's lines are.
  float width = 70;
};

// A table of labels and figures over notes, six rows from y 150 down at 9.5 apart, with a caption
// of three lines beside its last three rows and one more line after it.
struct Captioned {
  std::vector<TableRowData> rows;
  std::optional<TableRowData> after;
  std::vector<float> columns;
};

Captioned captioned(const Caption& c) {
  const float caption_x = c.right ? 417 : 19.8f;
  const float shift = c.right ? 0 : 65;
  const char* lines[] = {"Table II.", "Effect of", "training and", "family"};
  Captioned out;
  out.columns =
      c.right ? std::vector<float>{50, 235, 350, 415} : std::vector<float>{20, 115, 300, 415};
  float y = 150;
  for (int r = 0; r < 6; ++r, y -= 9.5f) {
    std::vector<TextSpan> spans;
    if (r % 2 == 0) {
      spans.push_back(cell("Training", 51 + shift, y, 30));
      spans.push_back(cell("1.55, ns", 254 + shift, y, 26));
      spans.push_back(cell("1.42, ns", 370 + shift, y, 26));
    } else {
      spans.push_back(cell("df = 1", 235 + shift, y, 23));
      spans.push_back(cell("df = 1", 351 + shift, y, 23));
    }
    if (r >= 3) {
      const float size = r == 3 ? c.first_size : 8.5f;
      spans.push_back(cell(lines[r - 3], caption_x, y + c.off, c.width, size));
    }
    out.rows.push_back(row_of(spans));
  }
  if (c.runs_on) out.after = row_of({cell(lines[3], caption_x, y + c.off, c.width)});
  return out;
}

struct SideCaptionCase {
  const char* fault;
  Caption caption;
  std::optional<size_t> column;
};

class SideCaption : public testing::TestWithParam<SideCaptionCase> {};

TEST_P(SideCaption, IsTheEdgeColumnSetBesideTheRows) {
  const auto& c = GetParam();
  const auto table = captioned(c.caption);
  const TableRowData* after = table.after ? &*table.after : nullptr;
  EXPECT_EQ(side_caption_column(table.rows, table.columns, nullptr, after), c.column) << c.fault;
}

INSTANTIATE_TEST_SUITE_P(
    Regions, SideCaption,
    testing::Values(
        SideCaptionCase{
            "a caption beside the last rows, on its own leading, running on past them", {}, 3},
        SideCaptionCase{"the same beside the first column", {.right = false}, 0},
        SideCaptionCase{"lines on the rows' baselines are cells", {.off = 0.5f}, std::nullopt},
        SideCaptionCase{"lines ending with the rows are a column of the table",
                        {.runs_on = false},
                        std::nullopt},
        SideCaptionCase{"a heading in a larger size over entries is no caption",
                        {.first_size = 14},
                        std::nullopt},
        SideCaptionCase{"a column as wide as the table beside it is a column of the page",
                        {.width = 300},
                        std::nullopt}),
    [](const testing::TestParamInfo<SideCaptionCase>& info) {
      return "case" + std::to_string(info.index);
    });

TEST(SideCaption, ColumnLeavesTheRowsWithTheirIndices) {
  const auto table = captioned({});
  const auto kept = without_column(table.rows, table.columns, 3);
  ASSERT_TRUE(kept.has_value());
  ASSERT_EQ(kept->size(), table.rows.size());
  for (size_t r = 0; r < kept->size(); ++r) {
    const auto& row = (*kept)[r];
    const size_t cells = r % 2 == 0 ? 3 : 2;
    ASSERT_EQ(row.spans.size(), cells) << r;
    EXPECT_EQ(row.span_indices.size(), cells) << r;
    EXPECT_EQ(row.y, table.rows[r].y) << r;
    for (const auto& span : row.spans) EXPECT_LT(span.x, 415) << r;
  }
  // A row that folded marks into its spans cannot tell which span a mark's index is of.
  auto marked = table.rows;
  marked[4].span_indices.push_back(99);
  EXPECT_FALSE(without_column(marked, table.columns, 3).has_value());
}

}  // namespace
