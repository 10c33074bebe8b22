/*
 * Repairs Markdown pipe tables in two independent ways, both resting on split_cells for what
 * counts as a row and where its cells end. repair_lines reads plain lines without parsing and
 * inserts a delimiter row under a header that lacks one. find_ragged walks a cmark tree but counts
 * the cells again in the source text, and widen then patches the header and delimiter rows at the
 * byte offsets it found. Those offsets hold only for the very text they were computed from.
 */
#include "morvel_shared/refine/table.h"

#include <cmark-gfm-core-extensions.h>

#include <algorithm>

#include "morvel_shared/refine/cmark.h"
#include "morvel_shared/refine/text.h"

namespace morvel_shared::refine::table {

// A pipe splits only after an even number of backslashes, so "a \| b | c" gives "a \| b" and "c",
// with the backslash kept. The outer pipes leave empty first and last pieces, which are dropped:
// "| a | b |" gives "a" and "b". The result, when there is one, holds at least one cell.
std::optional<std::vector<std::string>> split_cells(std::string_view line) {
  const std::string_view t = text::trim(line);
  std::vector<std::string_view> pieces;
  size_t piece_start = 0;
  size_t backslashes = 0;
  bool split = false;
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i] == '\\') {
      ++backslashes;
      continue;
    }
    if (t[i] == '|' && backslashes % 2 == 0) {
      pieces.push_back(t.substr(piece_start, i - piece_start));
      piece_start = i + 1;
      split = true;
    }
    // Reached by any character but a backslash, so the count covers just the unbroken run before
    // the next pipe.
    backslashes = 0;
  }
  if (!split) return std::nullopt;
  pieces.push_back(t.substr(piece_start));

  if (pieces.front().empty()) pieces.erase(pieces.begin());
  if (!pieces.empty() && pieces.back().empty()) {
    // A lone "|" leaves one empty piece here and is no row, while "||" still has two and becomes a
    // row with one empty cell.
    if (pieces.size() == 1) return std::nullopt;
    pieces.pop_back();
  }
  if (pieces.empty()) return std::nullopt;
  std::vector<std::string> cells;
  cells.reserve(pieces.size());
  for (auto p : pieces) cells.emplace_back(text::trim(p));
  return cells;
}

// Cells keep their own spelling, so a delimiter cell such as ":-:" keeps its alignment while
// missing ones are added on the right.
std::string rebuild_row(std::string_view line, size_t column_count, std::string_view filler) {
  std::vector<std::string> cells = split_cells(line).value_or(std::vector<std::string>{});
  while (cells.size() < column_count) cells.emplace_back(filler);
  std::string out = "| ";
  for (size_t i = 0; i < cells.size(); ++i) {
    if (i > 0) out += " | ";
    out += cells[i];
  }
  out += " |";
  return out;
}

// At least one dash must remain once the colons are off, so ":" and "::" are refused.
bool is_delimiter_cell(std::string_view cell) {
  if (!cell.empty() && cell.front() == ':') cell.remove_prefix(1);
  if (!cell.empty() && cell.back() == ':') cell.remove_suffix(1);
  return !cell.empty() && cell.find_first_not_of('-') == std::string_view::npos;
}

namespace {

// An empty vector would pass, but split_cells returns either no value or at least one cell.
bool all_delimiters(const std::vector<std::string>& cells) {
  return std::all_of(cells.begin(), cells.end(),
                     [](const std::string& c) { return is_delimiter_cell(c); });
}

bool is_blank(std::string_view line) { return text::trim(line).empty(); }

bool starts_fence(std::string_view line_content) {
  const std::string_view t = text::trim_start(line_content);
  return t.starts_with("```") || t.starts_with("~~~");
}

}  // namespace

std::string repair_lines(std::string_view body) {
  std::string out;
  repair_lines(body, out);
  return out;
}

// A new table may start at the top of the text, after a blank line or after a closing fence, but
// not in the middle of a paragraph. For example "a | b\n1 | 2\n" becomes "a | b\n| --- | --- |\n1
// | 2\n". The lines are views into `body`, so `out` must not be the string that `body` points
// into.
void repair_lines(std::string_view body, std::string& out) {
  const std::vector<std::string_view> lines = text::lines(body);
  out.clear();
  out.reserve(body.size());
  bool in_fence = false;
  bool may_start = true;
  size_t i = 0;
  while (i < lines.size()) {
    const std::string_view line = lines[i];
    const std::string_view content = text::content(line);
    if (starts_fence(content)) {
      out += line;
      // Uses the state from before the toggle: a closing fence lets a table start on the next
      // line, an opening one does not.
      may_start = in_fence;
      in_fence = !in_fence;
      ++i;
      continue;
    }
    auto copy_line = [&] {
      out += line;
      may_start = is_blank(line);
      ++i;
    };
    if (in_fence) {
      copy_line();
      continue;
    }
    const auto cells = split_cells(content);
    // The last line has no row below it to confirm that it is a header, so it is copied as it is.
    if (!cells || i + 1 == lines.size()) {
      copy_line();
      continue;
    }
    const size_t n = cells->size();
    const std::string_view next = lines[i + 1];
    const auto next_cells = split_cells(text::content(next));
    const bool same_width = next_cells && next_cells->size() == n;
    const bool next_is_delimiter = next_cells && all_delimiters(*next_cells);

    bool table_started = false;
    // Two columns at least are asked for, because a single pipe-framed cell is weak evidence of a
    // table.
    if (n >= 2 && same_width && may_start && !next_is_delimiter) {
      // An escaped pipe makes the cell count a guess; a row of dashes is no header.
      const bool doubtful = all_delimiters(*cells) ||
                            content.find("\\|") != std::string_view::npos ||
                            next.find("\\|") != std::string_view::npos;
      if (!doubtful) {
        out += line;
        out += "| ";
        for (size_t k = 0; k < n; ++k) {
          if (k > 0) out += " | ";
          out += "---";
        }
        out += " |";
        const std::string_view ending = text::ending(line);
        // The header is not the last line here, so it has an ending; the new row repeats its style
        // to keep CRLF text uniform.
        out += ending.ends_with("\r\n") ? "\r\n" : (ending.empty() ? "" : "\n");
        // Steps over the header alone; the row below it is copied by the loop that takes the body
        // rows.
        i += 1;
        table_started = true;
      }
    } else if (same_width && next_is_delimiter) {
      out += line;
      out += next;
      i += 2;
      table_started = true;
    }
    if (!table_started) {
      copy_line();
      continue;
    }
    // Body rows may have any width. Taking them all here keeps a later row from being read as the
    // header of another table.
    while (i < lines.size() && split_cells(text::content(lines[i]))) {
      out += lines[i];
      ++i;
    }
    may_start = false;
  }
}

std::vector<RaggedTable> find_ragged(std::string_view source) {
  const cmark::Document doc = cmark::parse(source);
  return find_ragged(doc, cmark::LineIndex(source), source);
}

// The tree alone cannot show the surplus, since GFM drops cells beyond the header's count. `doc`
// and `index` must both come from `source`, or the offsets point at the wrong bytes.
std::vector<RaggedTable> find_ragged(const cmark::Document& doc, const cmark::LineIndex& index,
                                     std::string_view source) {
  std::vector<RaggedTable> found;

  // The row's own text, from where the row starts to the end of its line.
  auto row_text = [&](cmark_node* row) -> std::optional<std::string_view> {
    const auto start =
        index.offset(cmark_node_get_start_line(row), cmark_node_get_start_column(row));
    const auto next_line = index.line_start(cmark_node_get_start_line(row) + 1);
    if (!start || !next_line || *next_line < *start) return std::nullopt;
    return source.substr(*start, *next_line - *start);
  };

  const cmark::Document::Iter guard = doc.iter(doc.get());
  cmark_iter* iter = guard.get();
  cmark_event_type ev;
  while ((ev = cmark_iter_next(iter)) != CMARK_EVENT_DONE) {
    cmark_node* node = cmark_iter_get_node(iter);
    if (ev != CMARK_EVENT_ENTER || !cmark::is_type(node, "table")) continue;
    const size_t columns = cmark_gfm_extensions_get_table_columns(node);
    size_t widest = columns;
    std::optional<RaggedTable> header;
    for (cmark_node* row = cmark_node_first_child(node); row; row = cmark_node_next(row)) {
      const auto text = row_text(row);
      // A row without a usable position is passed over; if that row is the header, the table is
      // not reported.
      if (!text) continue;
      const auto cells = split_cells(text::content(*text));
      widest = std::max(widest, cells ? cells->size() : size_t{0});
      if (cmark::is_type(row, "table_header") && !header) {
        // `text` is a view into `source`, so the pointer difference is the header's byte offset.
        const size_t start = static_cast<size_t>(text->data() - source.data());
        header = RaggedTable{start, start + text->size(), 0};
      }
    }
    if (header && widest > columns) {
      header->widest = widest;
      found.push_back(*header);
    }
  }
  return found;
}

std::string widen(std::string_view source) {
  std::string out;
  widen(source, find_ragged(source), out);
  return out;
}

// With a widest row of 2, "| a |" over "| :-: |" becomes "| a |  |" over "| :-: | --- |". Both
// rows must grow together, as GFM takes them for a table only when their cell counts match. Body
// rows are copied untouched.
void widen(std::string_view source, const std::vector<RaggedTable>& tables, std::string& out) {
  // The tables come in text order and do not overlap: copy the text up to each patched range,
  // then the patch, so that many tables cost one pass rather than one move of the tail each.
  out.clear();
  out.reserve(source.size());
  size_t copied = 0;
  for (auto it = tables.begin(); it != tables.end(); ++it) {
    const std::string_view header =
        source.substr(it->header_start, it->header_end - it->header_start);
    // The header row may sit inside a container (quote, list item); the delimiter line must
    // carry the same prefix, which stays as it is.
    const size_t line_start =
        it->header_start == 0 ? 0 : source.rfind('\n', it->header_start - 1) + 1;  // npos + 1 == 0
    const std::string_view prefix = source.substr(line_start, it->header_start - line_start);
    if (it->header_end >= source.size()) continue;
    const size_t delimiter_end = [&] {
      const size_t nl = source.find('\n', it->header_end);
      return nl == std::string_view::npos ? source.size() : nl + 1;
    }();
    const std::string_view delimiter_line =
        source.substr(it->header_end, delimiter_end - it->header_end);
    // Skipping leaves `copied` where it was, so the table's text goes out unchanged with the next
    // copy.
    if (!delimiter_line.starts_with(prefix)) continue;
    const std::string_view delimiter = delimiter_line.substr(prefix.size());

    std::string replacement = rebuild_row(text::content(header), it->widest, "");
    replacement += text::ending(header);
    replacement += prefix;
    replacement += rebuild_row(text::content(delimiter), it->widest, "---");
    replacement += text::ending(delimiter);
    // Keeps the length in the next line from wrapping below zero if a range starts inside text
    // already written.
    if (it->header_start < copied) continue;
    out.append(source.substr(copied, it->header_start - copied));
    out += replacement;
    copied = delimiter_end;
  }
  // Copies what follows the last patch, or the whole text when nothing was patched.
  out.append(source.substr(copied));
}

}  // namespace morvel_shared::refine::table
