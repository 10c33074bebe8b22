// Delimited text (comma- or tab-separated values) with quoting, and the writer of a table of
// spanning cells as delimited rows.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace morvel_shared::csv {

// One cell of a delimited table. Spans are kept as the source gave them; placement reads 0 as 1.
template <class T>
struct Cell {
  T value;
  uint32_t rowspan = 1;
  uint32_t colspan = 1;
};

// Appends one field, in double quotes (inner quotes doubled) when it holds the delimiter, a
// double quote, a line feed or a carriage return; otherwise unchanged.
void push_field(std::string& buffer, std::string_view field, char32_t delimiter);

// Writes the rows on a rectangular grid: every row gets as many fields as the widest placement
// needs, a spanning cell's text appears once in its top-left field and the places it covers stay
// empty. Every row, the last one too, ends with CR LF; no rows give the empty text.
std::string write_rows(const std::vector<std::vector<Cell<std::string>>>& rows, char32_t delimiter);

}  // namespace morvel_shared::csv
