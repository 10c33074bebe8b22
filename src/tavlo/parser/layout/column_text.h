// Which rows of a table grid have text in a column, and how far that text reaches: the grid
// builders use it to decide into which of two neighbouring columns a span belongs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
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
  // One list per table column, left to right. The builders place all their text before they
  // count: a column is indexed on its first count, and again only when its length has changed.
  std::vector<std::vector<ColumnEntry>> columns;

  // The number of distinct rows, other than `except_row`, with a piece in `column` that
  // overlaps low .. high with positive length; with `apply_limit`, only pieces that end at or
  // left of `limit` count. A column past the last counts 0. A grid asks this once per piece of
  // text, so a count costs about the logarithm of the column's length, not the column.
  size_t rows_under(size_t column, size_t except_row, bool apply_limit, float limit, float low,
                    float high) const;

  bool operator==(const ColumnText& other) const { return columns == other.columns; }

  // The pieces of one column that a limit lets through, arranged for counting.
  struct Index;

 private:
  // Per column, the index of its pieces without a limit and that under the last limit asked.
  struct Indexes {
    std::shared_ptr<const Index> unlimited, limited;
  };
  mutable std::vector<Indexes> indexes_;
};

// Entries read so far on the calling thread by rows_under, in indexing columns and in counting
// (a count reads a few entries per level of its index): a cost that depends on the grid alone,
// for checking how it grows with the grid.
uint64_t entry_reads();

}  // namespace tavlo::parser::column_text
