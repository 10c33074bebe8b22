#include "morvel_shared/csv.h"

#include "morvel_shared/grid.h"
#include "morvel_shared/utf8.h"

namespace morvel_shared::csv {

void push_field(std::string& buffer, std::string_view field, char32_t delimiter) {
  const std::string delim = utf8::encode(delimiter);
  const bool quote = field.find(delim) != std::string_view::npos ||
                     field.find_first_of("\"\n\r") != std::string_view::npos;
  if (!quote) {
    buffer.append(field);
    return;
  }
  buffer += '"';
  for (char ch : field) {
    if (ch == '"') buffer += '"';
    buffer += ch;
  }
  buffer += '"';
}

std::string write_rows(const std::vector<std::vector<Cell<std::string>>>& rows,
                       char32_t delimiter) {
  grid::Placer placer;
  std::vector<std::vector<size_t>> starts;
  starts.reserve(rows.size());
  for (const auto& row : rows) {
    placer.begin_row();
    auto& row_starts = starts.emplace_back();
    row_starts.reserve(row.size());
    for (const auto& cell : row) row_starts.push_back(placer.place(cell.rowspan, cell.colspan));
    placer.end_row();
  }
  const size_t columns = placer.column_count();
  const std::string delim = utf8::encode(delimiter);

  // Fields are written straight from the cells: start columns rise strictly within a row, so
  // one cursor per row finds the cell (if any) that begins in each column without building the
  // grid of mostly empty fields.
  std::string out;
  for (size_t r = 0; r < rows.size(); ++r) {
    const auto& row = rows[r];
    const auto& row_starts = starts[r];
    size_t next = 0;
    for (size_t c = 0; c < columns; ++c) {
      if (c > 0) out += delim;
      if (next < row.size() && row_starts[next] == c) {
        push_field(out, row[next].value, delimiter);
        ++next;
      }
    }
    out += "\r\n";
  }
  return out;
}

}  // namespace morvel_shared::csv
