// Cells that wrap onto several lines. Row grouping makes a row of every printed line, so a
// logical table row whose cells wrap becomes several rows that fill only some columns. Columns in
// which new cells begin at a wider step than the lines inside a cell, and whose cell beginnings
// agree with another such column under a header row, tell where the logical rows start.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "tavlo/parser/tables/table_detector/rows.h"

namespace tavlo::parser::table_detector {

// The lines of one column of a region.
struct ColumnLines {
  // Rows (ascending) with a span starting inside the column's band: from 5 points left of its
  // position to 5 points left of the next column's (unbounded for the last column).
  std::vector<size_t> text_rows;
  // The text rows that begin a new cell: the first, and each one further from the previous text
  // row than 1.25 times the pitch.
  std::vector<size_t> starts;
  // The column's line pitch: the lower quartile of the gaps between its text rows (a quartile,
  // not the median, so that a column with few wrapped cells still shows its line step).
  float pitch = 0;
  bool operator==(const ColumnLines&) const = default;
};

ColumnLines column_lines(std::span<const TableRowData> rows, std::span<const float> columns,
                         size_t column);

// The rows at which logical rows begin, ascending and starting with 0; none when the region shows
// no wrapped cells (no two wrapping columns that agree, no header row of short labels, or
// continuation lines that fill every column as real rows do).
std::optional<std::vector<size_t>> wrapped_row_starts(std::span<const TableRowData> rows,
                                                      std::span<const float> columns);

// Joins every row that is not a start onto the logical row before it: spans and span indices
// appended in order (not re-sorted), the baseline of the logical row's first line kept.
std::vector<TableRowData> merge_wrapped_rows(std::vector<TableRowData> rows,
                                             std::span<const size_t> starts);

}  // namespace tavlo::parser::table_detector
