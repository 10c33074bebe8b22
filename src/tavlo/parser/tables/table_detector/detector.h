// The text-alignment table detector: its settings, the tables it finds, and the column detection
// and region tests it judges candidate regions with. It finds tables from the positions of text
// alone, so most of its work is telling tables from text that merely lines up: prose, tables of
// contents, page columns and scattered labels.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "tavlo/model/table.h"
#include "tavlo/parser/tables/table_detector/rows.h"

namespace tavlo::parser::table_detector {

// The cells of a region as the detector assembles them: one list per row, top to bottom, each
// holding one trimmed text per column, left to right (empty or with some non-white-space text).
using CellTexts = std::vector<std::vector<std::string>>;

// One table found from text alignment.
struct DetectedTable {
  // Column positions, ascending, as detect_columns gave them for the table's rows.
  std::vector<float> columns;
  // Top to bottom; merged rows where cells wrap. Span indices refer to the detector's input.
  std::vector<TableRowData> rows;
  float top = 0;         // y of the first row
  float bottom = 0;      // y of the last row before wrapped rows were merged
  float left = 0;        // smallest span x; 0 without spans
  float right = 0;       // largest span x + width; 0 without spans
  float confidence = 0;  // 0 to 1

  bool operator==(const DetectedTable&) const = default;
};

// What detect returns: the tables in the order their regions were accepted (top first; the tables
// of a region split at a reading boundary in its place, left side first) and every input span no
// table took, in input order.
struct Detection {
  std::vector<DetectedTable> tables;
  std::vector<TextSpan> leftover;
};

// The detector's settings; detection only reads them. The defaults are the values the page
// pipeline uses.
struct TableDetector {
  size_t min_rows = 2;     // fewest rows of a candidate region and of a table
  size_t min_columns = 2;  // fewest columns of a table and gap-separated pieces of a local row
  size_t max_columns = 10;
  float row_tolerance = 0.4f;    // for group_into_rows
  float min_alignment = 0.3f;    // share of rows an edge must recur in to count
  float min_column_gap = 20.0f;  // base of the smallest distance between two columns

  // Finds the tables among a page's spans: groups them into rows, searches runs of rows that line
  // up with the page's columns (page-wide regions) or break into separate pieces (local regions),
  // and puts each region through the checks that tell a table from text that merely lines up.
  // Never fails; with too few spans, rows or regions every span comes back as leftover. Every
  // decision is a debug line on "tavlo::parser::table_detector".
  Detection detect(std::vector<TextSpan> spans) const;

  // 0 to 1: 1.0 from three rows (0.7 with two) of up to six columns, lowered for wide tables and
  // halved when less than 0.3 of the cells hold a span.
  static float table_confidence(std::span<const TableRowData> rows, size_t columns);

  // The detected table as a model table: each span in the column whose interval holds it, moved
  // to the next column when it starts just before it and most of it lies there, unless the other
  // rows' text in the two columns votes otherwise; cells joined by one space with leaders cut;
  // the first row a header when there are two or more.
  static model::Table to_table_model(const DetectedTable& table);

  // Column detection.

  // The x positions where the rows' columns begin, ascending: left edges recurring in enough
  // rows, plus the left boundaries of right-aligned columns (figures that end together but start
  // at different places), merged to at least the effective gap apart and kept only where they
  // run through the rows as whitespace channels.
  std::vector<float> detect_columns(std::span<const TableRowData> rows) const;
  // The fallback of detect_columns when too few rows hold two spans: left edges only, each span
  // counted.
  std::vector<float> detect_columns_simple(std::span<const TableRowData> rows) const;
  // The base gap, widened to 1.5 times the median font size for CJK, Hangul or full-width text,
  // whose lines have no inner spaces and need a clearer channel.
  static float effective_min_column_gap(std::span<const TableRowData> rows, float base_gap);
  // The edges (in their given order) that no more than a tenth of the body rows cross with a
  // span; up to four leading rows that cross the edges (titles) are left out of the count.
  static std::vector<float> keep_whitespace_channels(std::span<const TableRowData> rows,
                                                     std::vector<float> edges);

  // Region tests: predicates that read as "not a table" in the ways text lines up by chance.

  // At least three rows, three quarters of the cells filled, at most four words a filled cell.
  static bool reads_as_grid(const CellTexts& cells);
  // Entries with page numbers (decimal, optional "+", or roman) in the last column, three or more
  // decimal ones and never decreasing.
  static bool is_table_of_contents(const CellTexts& cells);
  // Cells continue into the cell below (hyphen, or no closing punctuation over a lower-case
  // start) in more than half of at least two vertically adjacent pairs. A cell opening with an
  // ASCII digit never continues into a cell with a word that does, both of at most three words:
  // they are a figure and its note.
  static bool columns_read_as_prose(const CellTexts& cells);
  // From six rows on, some column holds fewer spans than a quarter of the rows.
  static bool is_sparse_misdetection(std::span<const TableRowData> rows,
                                     std::span<const float> columns);
  // At least eight rows of which two wide (80 points or more) columns are filled from edge to
  // edge, on average 0.6 of their width, in at least four rows each: a page set in text columns.
  static bool is_multicolumn_layout(std::span<const TableRowData> rows,
                                    std::span<const float> columns);
};

// True when the row reads as a line of running text: enough word breaks, evenly spaced, mostly
// words with letters.
bool is_running_text_row(const RowSpans& spans);

// The rows [start, end) left after dropping heading-like rows from both ends: single-run rows set
// larger than the body or standing out to the left. At least one row is always kept; (0, 0)
// without rows.
struct RowRange {
  size_t start = 0;
  size_t end = 0;
  bool operator==(const RowRange&) const = default;
};
RowRange without_heading_ends(std::span<const TableRowData> rows);

// Drops the spans whose index is consumed, keeping the others in order, in place: the spans are
// often most of a page, and a second list would hold them twice.
void remove_consumed(std::vector<TextSpan>& spans, const std::unordered_set<size_t>& consumed);

}  // namespace tavlo::parser::table_detector
