/*
 * Builds text cells and turns tables into text, grid positions or delimited output. Plain text is
 * nested, with table, row and cell each joining the texts of the level below and ignoring spans.
 * Delimited output instead passes each cell's spans to the shared CSV writer along with its text.
 */
#include "tavlo/model/table.h"

#include "morvel_shared/csv.h"

namespace tavlo::model {

TableCell TableCell::text(std::string text) {
  TableCell cell;
  cell.content.push_back(Paragraph::with_text(std::move(text)));
  return cell;
}

std::string TableCell::plain_text() const {
  std::string out;
  for (size_t i = 0; i < content.size(); ++i) {
    // The separator depends on position, not on content, so an empty paragraph still leaves its
    // space.
    if (i > 0) out += ' ';
    out += content[i].plain_text();
  }
  return out;
}

std::string TableRow::plain_text() const {
  std::string out;
  for (size_t i = 0; i < cells.size(); ++i) {
    if (i > 0) out += '\t';
    out += cells[i].plain_text();
  }
  return out;
}

std::string Table::plain_text() const {
  std::string out;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (i > 0) out += '\n';
    out += rows[i].plain_text();
  }
  return out;
}

// One placer sees all rows from top to bottom, because a rowspan reaches into later rows. Each
// row's cells are placed between begin_row and end_row, and the column count is read after the
// last row.
morvel_shared::grid::Placement Table::placement() const {
  morvel_shared::grid::Placement result;
  result.rows.reserve(rows.size());
  morvel_shared::grid::Placer placer;
  for (const TableRow& row : rows) {
    placer.begin_row();
    auto& starts = result.rows.emplace_back();
    starts.reserve(row.cells.size());
    for (const TableCell& cell : row.cells) {
      starts.push_back(placer.place(cell.rowspan, cell.colspan));
    }
    placer.end_row();
  }
  result.column_count = placer.column_count();
  return result;
}

std::string Table::to_delimited(char32_t delimiter) const {
  // Mirrors the stored rows and cells without placing them; the spans in each entry carry what the
  // writer needs for that.
  std::vector<std::vector<morvel_shared::csv::Cell<std::string>>> cells;
  cells.reserve(rows.size());
  for (const TableRow& row : rows) {
    auto& out_row = cells.emplace_back();
    out_row.reserve(row.cells.size());
    for (const TableCell& cell : row.cells) {
      // Paragraphs of a cell stay on their own lines here (plain text joins them by a space).
      std::string value;
      for (size_t i = 0; i < cell.content.size(); ++i) {
        if (i > 0) value += '\n';
        value += cell.content[i].plain_text();
      }
      out_row.push_back({std::move(value), cell.rowspan, cell.colspan});
    }
  }
  return morvel_shared::csv::write_rows(cells, delimiter);
}

void shrink_to_fit(Table& table) {
  table.rows.shrink_to_fit();
  for (TableRow& row : table.rows) {
    row.cells.shrink_to_fit();
    for (TableCell& cell : row.cells) {
      cell.content.shrink_to_fit();
      // Resolves to the Paragraph overload, which trims the inline items and their texts.
      for (Paragraph& paragraph : cell.content) shrink_to_fit(paragraph);
    }
  }
  // Absent widths and an absent caption stay absent.
  if (table.column_widths) table.column_widths->shrink_to_fit();
  if (table.caption) table.caption->shrink_to_fit();
}

}  // namespace tavlo::model
