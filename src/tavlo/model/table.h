// Tables: rows of cells, each cell holding paragraphs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "morvel_shared/grid.h"
#include "tavlo/model/paragraph.h"

namespace tavlo::model {

enum class VerticalAlignment : uint8_t { Top = 0, Middle = 1, Bottom = 2 };

struct TableCell {
  std::vector<Paragraph> content;
  uint8_t rowspan = 1;
  uint8_t colspan = 1;
  Alignment alignment = Alignment::Left;
  VerticalAlignment vertical_alignment = VerticalAlignment::Top;

  // A 1x1, left/top-aligned cell holding one paragraph with the text.
  static TableCell text(std::string text);

  // The paragraphs' plain texts joined by one space.
  std::string plain_text() const;
  bool operator==(const TableCell&) const = default;
};

// A row lists only the cells that start in it; cells covered by a span are not stored.
struct TableRow {
  std::vector<TableCell> cells;
  bool is_header = false;

  // The stored cells' plain texts joined by a tab; places covered by spans get no field.
  std::string plain_text() const;
  bool operator==(const TableRow&) const = default;
};

struct Table {
  std::vector<TableRow> rows;
  uint8_t header_rows = 0;
  std::optional<std::vector<float>> column_widths;
  std::optional<std::string> caption;

  // The rows' plain texts joined by a line feed.
  std::string plain_text() const;
  // The start column of every stored cell and the column count.
  morvel_shared::grid::Placement placement() const;
  // Delimited text on the placed grid: one field per column, a cell's paragraphs joined by a
  // line feed, every row ending in CR LF.
  std::string to_delimited(char32_t delimiter) const;
  bool operator==(const Table&) const = default;
};

// shrink_to_fit for every row, cell and paragraph of the table and for its caption and widths.
void shrink_to_fit(Table& table);

}  // namespace tavlo::model
