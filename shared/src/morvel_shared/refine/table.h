// Pipe-table repair: rows without a delimiter row get one, and tables whose body rows are wider
// than their header get a wider header, so no cell is dropped when the text is read.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "morvel_shared/refine/cmark.h"

namespace morvel_shared::refine::table {

// The trimmed cells of a pipe-table row, or none when the line is not a row.
std::optional<std::vector<std::string>> split_cells(std::string_view line);

// "| a | b |": the line's cells (none when it is not a row) padded with `filler` cells up to
// `column_count`; extra cells are kept.
std::string rebuild_row(std::string_view line, size_t column_count, std::string_view filler);

// A cell of a delimiter row: dashes, optionally with one colon at either end.
bool is_delimiter_cell(std::string_view cell);

// Adds the missing delimiter row under a header that starts a run of rows of the same width.
std::string repair_lines(std::string_view body);
// The same into `out`, which is cleared first: a caller that keeps `out` keeps its memory.
void repair_lines(std::string_view body, std::string& out);

// A table whose rows hold more cells than its header.
struct RaggedTable {
  size_t header_start = 0;  // byte offsets of the header row, its line ending included
  size_t header_end = 0;
  size_t widest = 0;
};

// The tables of the text that need widening, in text order.
std::vector<RaggedTable> find_ragged(std::string_view text);
// The same from the text's tree and line index, already at hand.
std::vector<RaggedTable> find_ragged(const cmark::Document& doc, const cmark::LineIndex& index,
                                     std::string_view text);

// Widens the header and delimiter rows of every ragged table.
std::string widen(std::string_view text);
// The same with the text's tables that need widening (find_ragged) at hand, into `out`, which is
// cleared first and must not hold `text`.
void widen(std::string_view text, const std::vector<RaggedTable>& tables, std::string& out);

}  // namespace morvel_shared::refine::table
