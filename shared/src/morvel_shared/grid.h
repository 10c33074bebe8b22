// Placement of spanning cells on a rectangular grid. A table stores only the cells that start in
// each row; this works out the column each of them starts in, passing over the columns that a
// cell from a row above still covers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace morvel_shared::grid {

// Row and column span of one cell; 0 counts as 1.
struct Span {
  uint32_t rowspan = 1;
  uint32_t colspan = 1;
};

struct Placement {
  // For each row, the 0-based start column of each of its cells, in cell order.
  std::vector<std::vector<size_t>> rows;
  // The largest end column of any cell (0 when there are no cells).
  size_t column_count = 0;
  bool operator==(const Placement&) const = default;
};

// Places cells one row at a time, so callers can feed cells from their own records without
// copying them into a list of spans first.
class Placer {
 public:
  void begin_row() { current_ = 0; }
  // Places the next cell of the current row and returns its start column.
  size_t place(uint32_t rowspan, uint32_t colspan);
  void end_row();
  size_t column_count() const { return column_count_; }

 private:
  // How many more rows a span from above still covers each column. Overlapping spans overwrite
  // each other's counters: the last one placed wins.
  std::vector<uint32_t> covered_;
  size_t current_ = 0;
  size_t column_count_ = 0;
};

Placement place(std::span<const std::vector<Span>> rows);

}  // namespace morvel_shared::grid
