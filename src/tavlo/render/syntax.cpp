#include "tavlo/render/syntax.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "morvel_shared/markdown.h"
#include "morvel_shared/refine/text.h"

namespace tavlo::render::syntax {

namespace {

bool has_span(const model::Table& table) {
  for (const auto& row : table.rows) {
    for (const auto& cell : row.cells) {
      if (cell.rowspan > 1 || cell.colspan > 1) return true;
    }
  }
  return false;
}

// One line of text; a pipe is escaped so it cannot start a new cell.
std::string pipe_cell_text(const model::TableCell& cell) {
  std::string joined;
  for (size_t i = 0; i < cell.content.size(); ++i) {
    if (i > 0) joined += ' ';
    joined += cell.content[i].plain_text();
  }
  std::replace(joined.begin(), joined.end(), '\n', ' ');
  const std::string_view trimmed = morvel_shared::refine::text::trim(joined);
  std::string out;
  out.reserve(trimmed.size());
  for (char c : trimmed) {
    if (c == '|') out += '\\';
    out += c;
  }
  return out;
}

std::string_view alignment_cell(model::Alignment a) {
  switch (a) {
    case model::Alignment::Center:
      return " :---: |";
    case model::Alignment::Right:
      return " ---: |";
    case model::Alignment::Left:
    case model::Alignment::Justify:
      break;
  }
  return " --- |";
}

void append_html_escaped(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
}

}  // namespace

std::string render_table(const model::Table& table, options::TableFallback fallback) {
  if (table.rows.empty()) return {};
  if (fallback == options::TableFallback::Html && has_span(table)) {
    return render_table_html(table);
  }
  if (table.placement().column_count == 0) return {};
  std::string out;
  for (size_t r = 0; r < table.rows.size(); ++r) {
    const auto& cells = table.rows[r].cells;
    out += '|';
    for (const auto& cell : cells) {
      out += ' ';
      out += pipe_cell_text(cell);
      out += " |";
    }
    out += '\n';
    if (r == 0) {
      out += '|';
      for (const auto& cell : cells) out += alignment_cell(cell.alignment);
      out += '\n';
    }
  }
  out += '\n';
  return out;
}

std::string render_table_html(const model::Table& table) {
  // A header count beyond the rows puts every row in the head.
  const size_t header_rows = std::min<size_t>(table.header_rows, table.rows.size());
  std::string out = "<table>\n";
  if (header_rows > 0) {
    out += "<thead>\n";
    for (size_t r = 0; r < header_rows; ++r) render_html_row(out, table.rows[r].cells, true);
    out += "</thead>\n";
  }
  out += "<tbody>\n";
  for (size_t r = header_rows; r < table.rows.size(); ++r) {
    render_html_row(out, table.rows[r].cells, false);
  }
  out += "</tbody>\n</table>\n\n";
  return out;
}

void render_html_row(std::string& out, const std::vector<model::TableCell>& cells, bool header) {
  const std::string_view tag = header ? "th" : "td";
  out += "<tr>";
  for (const auto& cell : cells) {
    out += '<';
    out += tag;
    if (cell.rowspan > 1) out += fmt::format(" rowspan=\"{}\"", cell.rowspan);
    if (cell.colspan > 1) out += fmt::format(" colspan=\"{}\"", cell.colspan);
    out += '>';
    append_html_escaped(out, cell.plain_text());
    out += "</";
    out += tag;
    out += '>';
  }
  out += "</tr>\n";
}

std::string escape_markdown(std::string_view text) {
  static constexpr std::array<bool, 256> kSpecial = [] {
    std::array<bool, 256> special{};
    for (char c : std::string_view("*[\\]_`|")) special[static_cast<unsigned char>(c)] = true;
    return special;
  }();
  std::string out;
  out.reserve(text.size());
  // Whole stretches between the special characters go in at once: most text has none.
  size_t copied = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (!kSpecial[static_cast<unsigned char>(text[i])]) continue;
    out.append(text, copied, i - copied);
    out += '\\';
    copied = i;
  }
  out.append(text, copied, std::string_view::npos);
  return out;
}

std::string apply_text_style(std::string_view text, const model::TextStyle& style,
                             std::optional<char32_t> previous, std::optional<char32_t> next) {
  const bool html = style.underline || style.superscript || style.subscript;
  const bool delimited = style.bold || style.italic || style.strikethrough;
  if (!html && !delimited) return std::string(text);
  // HTML tags need no flanking; only pure delimiter styles look at their neighbours.
  if (!(delimited && !html)) {
    previous.reset();
    next.reset();
  }
  const auto span = morvel_shared::markdown::emphasis_span(text, previous, next);
  if (!span) return std::string(text);

  std::string inner(text.substr(span->start, span->end - span->start));
  auto wrap = [&inner](std::string_view open, std::string_view close) {
    inner = std::string(open) + inner + std::string(close);
  };
  if (style.strikethrough) wrap("~~", "~~");
  if (style.italic) wrap("*", "*");
  if (style.bold) wrap("**", "**");
  if (style.superscript) wrap("<sup>", "</sup>");
  if (style.subscript) wrap("<sub>", "</sub>");
  if (style.underline) wrap("<u>", "</u>");

  std::string out(text.substr(0, span->start));
  out += inner;
  out += text.substr(span->end);
  return out;
}

}  // namespace tavlo::render::syntax
