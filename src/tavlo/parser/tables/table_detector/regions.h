// Candidate regions of the text-alignment detector: runs of rows that line up with the page's
// columns (page-wide regions) and runs of rows that each break into separate pieces (local
// regions, which need not share the page's columns).
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "tavlo/parser/tables/table_detector/detector.h"

namespace tavlo::parser::table_detector {

// Rows first to last, both included, of the page's rows.
struct Region {
  size_t first = 0;
  size_t last = 0;
  // Found as a run of broken rows; such a region must also read as a grid to be a table.
  bool local = false;
  bool operator==(const Region&) const = default;
};

// The regions of the rows, sorted by first and then last row, never overlapping: page-wide
// regions (aligned runs with heading rows trimmed from their ends) and the local runs that
// overlap none of them. `columns` are the page-wide columns.
std::vector<Region> find_regions(const TableDetector& detector, std::span<const TableRowData> rows,
                                 std::span<const float> columns);

// The region cut into the tables stacked in it: at every gap between two rows that is well above
// the region's usual row pitch, when the rows above and below it (up to the next such gap) each
// hold at least `min_rows` rows and `min_columns` columns, and their columns differ (counting only
// columns in which some span of theirs starts). The stretches at either edge beyond such a gap
// in which no row breaks into `min_columns` separated pieces are left out. A region with no such
// gap, or with no other stretch, comes back whole. `rows` are the page's rows.
std::vector<Region> split_at_gaps(const TableDetector& detector, std::span<const TableRowData> rows,
                                  const Region& region);

// The rows of a region left after dropping the captions above it and the notes below it. The text
// lines at each edge are the rows whose text reads as one line (measured spans no more than half
// a font size apart) and either runs through a boundary between the `columns` where no span of it
// begins, or has no span starting on any column but the first of the rows within those edges
// (their columns found by `detector`). Each edge's run of text lines is cut at the gap nearest to
// the other rows that is more than 1.2 times their usual gap: the lines beyond it are dropped, all
// of them however close they stand to one another, and those short of it stay rows. The run is
// also cut before the nearest line that runs through every boundary between the columns of the
// other rows with no span beginning on one, when those columns differ from the given `columns`
// (found with the edge lines).
// All rows are kept when fewer than the detector's `min_rows` other rows remain.
RowRange without_caption_ends(const TableDetector& detector, std::span<const TableRowData> rows,
                              std::span<const float> columns);

// Which edge column (0 or the last of the `columns`, of three or more) is a caption set beside
// the table, sharing the lines of its first or last rows: every line of it one piece of lettered
// text alone in its row or standing off the baseline most of the row's other spans sit on (by
// more than a quarter of its size), all in one size, reaching no more than half as wide as the
// rest of the rows, none in the rows' first row while the row
// just after them (`after`) has such a line there, or none in their last row while the row just
// before them (`before`) has one. A caption keeps its own leading and runs on past the table's
// rows; a column of cells sits on the rows' baselines. `before` and `after` are null at the
// page's edge.
std::optional<size_t> side_caption_column(std::span<const TableRowData> rows,
                                          std::span<const float> columns,
                                          const TableRowData* before, const TableRowData* after);

// The rows without the spans that start in the band of `column` (see cell_texts), and without the
// rows left empty. A row that has
// folded marks into its spans cannot tell which span a mark's index belongs to; none is given,
// and no row is changed.
std::optional<std::vector<TableRowData>> without_column(std::span<const TableRowData> rows,
                                                        std::span<const float> columns,
                                                        size_t column);

}  // namespace tavlo::parser::table_detector
