// Which rows of a table grid have text in a column, and how far that text reaches: the grid
// builders use it to decide into which of two neighbouring columns a span belongs.
#pragma once

#include <cstddef>
#include <vector>

namespace tavlo::parser::column_text {

// One piece of text placed in a column.
struct ColumnEntry {
  size_t row = 0;  // the table row it belongs to
  float low = 0;   // left edge x
  float high = 0;  // right edge x (the visible end, as for the segmentation's boxes)
  bool operator==(const ColumnEntry&) const = default;
};

struct ColumnText {
  // One list per table column, left to right.
  std::vector<std::vector<ColumnEntry>> columns;

  // The number of distinct rows, other than `except_row`, with a piece in `column` that
  // overlaps low .. high with positive length; with `apply_limit`, only pieces that end at or
  // left of `limit` count. A column past the last counts 0.
  size_t rows_under(size_t column, size_t except_row, bool apply_limit, float limit, float low,
                    float high) const;

  bool operator==(const ColumnText&) const = default;
};

}  // namespace tavlo::parser::column_text
