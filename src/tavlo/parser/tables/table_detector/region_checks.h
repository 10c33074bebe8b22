// The measures the detector takes of one candidate region before accepting it: whether its rows
// are lines of running text, whether they start with list markers, the texts of its cells, and
// the confidence of a table made of it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "tavlo/parser/tables/table_detector/detector.h"

namespace tavlo::parser::table_detector {

// One of the 23 texts (after trimming white space) that open a bulleted row: "*", "-", middle
// dot, en and em dash, bullet, reference mark, the geometric shapes and pointing hands.
bool is_bullet_text(std::string_view text);

// A leftmost text that numbers a list item: digits and one "." or ")", a plain decimal number
// (optional "+", fitting 32 bits unsigned), or a letter and "." or ")". White space inside is
// ignored.
bool is_list_number(std::string_view text);

// Rows opening with a bullet or with a list number. A bullet glued to a number ("-5") opens a
// signed number, not an item.
struct ListMarkerCounts {
  int32_t bullets = 0;
  int32_t numbers = 0;
};
ListMarkerCounts count_list_markers(std::span<const TableRowData> rows);

// True when at least 2 of the rows set in the region's body size, and more than half of them,
// read as running text.
bool rows_read_as_running_text(std::span<const TableRowData> rows);

// Rows that are the labels of a chart's axes, not a table: every cell a lone number, each
// column's numbers (two or more) standing where their values put them along a steady scale down
// the rows, as ticks stand along an axis, and some row missing a cell (the ticks of two axes, each
// at its own pitch). A table of numbers fills its rows, or its figures keep to no scale.
bool rows_are_axis_ticks(std::span<const TableRowData> rows, const CellTexts& cells);

// The cell texts of the rows: each span (trimmed; a blank one adds nothing) in the highest column
// whose position less 5 points is at most its x, else column 0, joined by one blank.
CellTexts cell_texts(std::span<const TableRowData> rows, std::span<const float> columns);

}  // namespace tavlo::parser::table_detector
