/*
 * Turns stacks of horizontal rules into grids, and grids into model tables. The first half cuts a
 * stack into bands, joins neighbouring tabular bands into runs and derives a grid from a run that
 * passes its row tests. The second half takes a grid, may raise it over a header line, assigns
 * spans to cells by position and joins their text. The halves meet in LatticeGrid, where n rows or
 * columns need n + 1 edges; the grids inferred here list row edges from the top down and column
 * edges from left to right. No state is kept between calls.
 */
#include "tavlo/parser/tables/ruled_tables.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "morvel_shared/floats.h"
#include "morvel_shared/utf8.h"
#include "tavlo/parser/layout/char_classes.h"
#include "tavlo/parser/layout/column_text.h"
#include "tavlo/parser/layout/text_block.h"
#include "tavlo/parser/layout/text_line.h"
#include "tavlo/parser/layout/xycut_boxes.h"
#include "tavlo/parser/tables/table_detector/detector.h"
#include "tavlo/parser/tables/table_detector/measures.h"

namespace tavlo::parser {
namespace {

namespace floats = morvel_shared::floats;
namespace utf8 = morvel_shared::utf8;
using layout::TextSpan;
using table_detector::TableRowData;

bool is_blank(std::string_view text) { return utf8::trim(text).empty(); }

size_t alphabetic_count(std::string_view text) {
  size_t letters = 0;
  // The loop has no step of its own: decode moves i past the character it reads, so letters are
  // counted as code points, not bytes.
  for (size_t i = 0; i < text.size();) {
    if (layout::is_alphabetic(utf8::decode(text, i))) ++letters;
  }
  return letters;
}

}  // namespace

namespace ruled_rows {
namespace {

// Whether the stack's box and the drawn grid's box overlap with positive area: the stack's rules
// are then the grid's own rulings, and the grid already stands for its rows.
bool overlaps(const RuleStack& stack, const lattice::LatticeGrid& grid) {
  // The strict comparisons let boxes that merely touch count as separate. front() is the top rule
  // and back() the bottom one, and both exist because grids skips stacks of fewer than two rules
  // first.
  return stack.right > grid.left && grid.right > stack.left &&
         stack.rule_ys.front() > grid.bottom && grid.top > stack.rule_ys.back();
}

// Only where spans start is tested, so one that begins left of the gap and runs across it still
// counts as text before it. With a gap from 100 to 120, spans starting at 40 and 119.6 split the
// row; one at 40 alone does not.
bool splits_at_some_gap(const TableRowData& row, std::span<const ColumnGap> gaps) {
  return std::any_of(gaps.begin(), gaps.end(), [&](const ColumnGap& gap) {
    const bool before = std::any_of(row.spans.begin(), row.spans.end(),
                                    [&](const TextSpan& s) { return s.x < gap.start; });
    const bool after = std::any_of(row.spans.begin(), row.spans.end(),
                                   [&](const TextSpan& s) { return s.x >= gap.end - 0.5f; });
    return before && after;
  });
}

// The two letters must stand in the same span, so a row of bare figures, or of single letters in
// separate spans, is not wordy.
bool is_wordy(const TableRowData& row) {
  return std::any_of(row.spans.begin(), row.spans.end(),
                     [](const TextSpan& s) { return alphabetic_count(s.text) >= 2; });
}

}  // namespace

std::vector<Band> bands_of(const RuleStack& stack, std::span<const TextSpan> spans) {
  std::vector<Band> bands;
  for (size_t i = 0; i + 1 < stack.rule_ys.size(); ++i) {
    Band band;
    band.upper = stack.rule_ys[i];
    band.lower = stack.rule_ys[i + 1];
    std::vector<TextSpan> inside;
    for (const TextSpan& span : spans) {
      // Text whose y lies exactly on a rule belongs to neither band. The negated form of this test
      // and the next also drops spans with NaN coordinates.
      if (!(band.lower < span.y && span.y < band.upper)) continue;
      const float centre = span.x + span.width / 2.0f;
      // The centre decides, not the edges, so text may stick out past the ends of the rules as
      // long as its middle is within 3 units of them.
      if (!(centre >= stack.left - 3.0f && centre <= stack.right + 3.0f)) continue;
      if (is_blank(span.text)) continue;
      inside.push_back(span);
    }
    band.rows = table_detector::group_into_rows(inside, 0.5f);
    // The band outlives the spans found inside it.
    for (TableRowData& row : band.rows) row.spans.hold_all();
    bands.push_back(std::move(band));
  }
  return bands;
}

// Pools the rows of the run's bands, drops heading rows at either end, finds column gaps, and then
// wants enough wordy rows and enough rows split by a gap before it builds edges. A failed test
// gives no grid.
std::optional<lattice::LatticeGrid> grid_of_run(const RuleStack& stack, std::span<const Band> run) {
  if (run.empty()) return std::nullopt;
  std::vector<TableRowData> rows;
  for (const Band& band : run) rows.insert(rows.end(), band.rows.begin(), band.rows.end());
  const table_detector::RowRange range = table_detector::without_heading_ends(rows);
  if (range.start >= range.end || range.end > rows.size()) return std::nullopt;

  // Where heading rows were cut off, the edge lies halfway between the last row dropped and the
  // first one kept, since no rule separates them; otherwise the run's own outer rule is the edge.
  // The bottom mirrors this.
  const float top =
      range.start > 0 ? (rows[range.start - 1].y + rows[range.start].y) * 0.5f : run.front().upper;
  const float bottom = range.end < rows.size() ? (rows[range.end - 1].y + rows[range.end].y) * 0.5f
                                               : run.back().lower;
  // A view into rows, which must therefore not grow or be reordered from here on.
  const std::span<const TableRowData> kept(rows.data() + range.start, range.end - range.start);

  // The last band of a multi-band run is usually the body under a ruled-off header, and its
  // gaps are not blurred by header labels that straddle them.
  std::vector<ColumnGap> gaps;
  if (run.size() >= 2 && run.back().rows.size() > 1) gaps = column_gaps(run.back().rows);
  if (gaps.empty()) gaps = column_gaps(kept);
  if (gaps.empty() || kept.size() < 2) return std::nullopt;

  const auto split =
      static_cast<size_t>(std::count_if(kept.begin(), kept.end(), [&](const TableRowData& r) {
        return splits_at_some_gap(r, gaps);
      }));
  const auto wordy = static_cast<size_t>(std::count_if(kept.begin(), kept.end(), is_wordy));
  // At least half of the kept rows must be wordy: of 5 rows, 2 fail (4 < 5) and 3 pass.
  if (2 * wordy < kept.size()) return std::nullopt;
  const bool worksheet = std::any_of(gaps.begin(), gaps.end(), [&](const ColumnGap& gap) {
    return is_worksheet(kept, gap.start, gap.end);
  });
  // A worksheet needs its own way in because its right-hand column is empty below the header: with
  // 5 rows only the header splits, and 2 < 5 would reject it.
  if (!(2 * split >= kept.size() || worksheet)) return std::nullopt;

  float left = stack.left;
  float right = stack.right;
  for (const TableRowData& row : kept) {
    for (const TextSpan& span : row.spans) {
      left = floats::min_skip_nan(left, span.x);
      right = floats::max_skip_nan(right, span.x + span.width);
    }
  }

  lattice::LatticeGrid grid;
  grid.column_edges.push_back(left - 1.0f);
  // The edge runs down the middle of the gap, so a gap from 100 to 120 puts it at 110. The gaps
  // come left to right, which keeps the edges ascending.
  for (const ColumnGap& gap : gaps) grid.column_edges.push_back((gap.start + gap.end) * 0.5f);
  grid.column_edges.push_back(right + 1.0f);

  std::vector<float> ys;
  ys.reserve(kept.size());
  for (const TableRowData& row : kept) ys.push_back(row.y);
  // Sorted from the top down; total_less gives NaN a fixed place too, as the sort needs a
  // consistent order.
  std::stable_sort(ys.begin(), ys.end(), [](float a, float b) { return floats::total_less(b, a); });
  grid.row_edges.push_back(top);
  // Inner edges lie midway between neighbouring rows: rows at 700, 680 and 650 give 690 and 665,
  // which with top and bottom make four edges for three rows.
  for (size_t i = 0; i + 1 < ys.size(); ++i) grid.row_edges.push_back((ys[i] + ys[i + 1]) * 0.5f);
  grid.row_edges.push_back(bottom);

  grid.top = top;
  grid.bottom = bottom;
  grid.left = grid.column_edges.front();
  grid.right = grid.column_edges.back();
  return grid;
}

std::vector<lattice::LatticeGrid> grids(std::span<const RuleStack> stacks,
                                        std::span<const TextSpan> spans,
                                        std::span<const lattice::LatticeGrid> drawn_grids) {
  std::vector<lattice::LatticeGrid> found;
  for (const RuleStack& stack : stacks) {
    if (stack.rule_ys.size() < 2) continue;
    if (std::any_of(drawn_grids.begin(), drawn_grids.end(),
                    [&](const lattice::LatticeGrid& g) { return overlaps(stack, g); })) {
      continue;
    }
    const std::vector<Band> bands = bands_of(stack, spans);
    const auto empty = static_cast<size_t>(
        std::count_if(bands.begin(), bands.end(), [](const Band& b) { return b.rows.empty(); }));
    // More than half of the bands must hold text: of 4 bands, one empty band is accepted and two
    // are not.
    if (!(2 * empty < bands.size())) continue;

    // Collects the longest runs of consecutive tabular bands. An empty band is never tabular, so
    // it ends a run too. If bands 0, 1 and 3 of four are tabular, the runs are 0 to 1 and 3 alone,
    // and one stack can give two grids.
    size_t next = 0;
    while (next < bands.size()) {
      size_t first = next;
      while (first < bands.size() && !is_tabular(bands[first].rows)) ++first;
      if (first == bands.size()) break;
      size_t last = first;
      while (last + 1 < bands.size() && is_tabular(bands[last + 1].rows)) ++last;
      const std::span<const Band> run(bands.data() + first, last - first + 1);
      if (auto grid = grid_of_run(stack, run)) found.push_back(std::move(*grid));
      next = last + 1;
    }
  }
  std::stable_sort(found.begin(), found.end(),
                   [](const lattice::LatticeGrid& a, const lattice::LatticeGrid& b) {
                     return floats::total_less(b.top, a.top);
                   });
  return found;
}

}  // namespace ruled_rows

namespace lattice {
namespace {

// A span's provisional cell, recorded in the first pass of build_table and settled in the second.
// `span` indexes the page's spans, `column` is where the span starts, and `adjusted` is the column
// its drift suggests, used when other rows give no evidence.
struct Placement {
  size_t span = 0;
  size_t row = 0;
  size_t column = 0;
  size_t adjusted = 0;
};

// Spans in reading order for placement: y descending, then x ascending. Spans with a NaN
// coordinate can never be placed, so they are left out here, which keeps the order strict weak.
std::vector<size_t> placement_order(std::span<const TextSpan> spans) {
  std::vector<size_t> order;
  order.reserve(spans.size());
  for (size_t i = 0; i < spans.size(); ++i) {
    if (!std::isnan(spans[i].x) && !std::isnan(spans[i].y)) order.push_back(i);
  }
  // The order matters beyond placement: cells receive their spans, and the table its span indices,
  // in this sequence.
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    const TextSpan& sa = spans[a];
    const TextSpan& sb = spans[b];
    if (sa.y > sb.y) return true;
    if (sa.y < sb.y) return false;
    return sa.x < sb.x;
  });
  return order;
}

// The lines of one cell: its spans grouped into rows, each row's text trimmed, empty ones
// dropped.
std::vector<std::string> cell_lines(const std::vector<TextSpan>& spans) {
  std::vector<std::string> lines;
  for (TableRowData& row : table_detector::group_into_rows(spans, 0.4f)) {
    const std::string text = layout::TextLine::from_spans(row.spans.to_vector()).text();
    const std::string_view trimmed = utf8::trim(text);
    // trimmed points into text, which dies with this iteration, so the line is stored as a string
    // of its own.
    if (!trimmed.empty()) lines.emplace_back(trimmed);
  }
  return lines;
}

}  // namespace

float visible_end(const TextSpan& span) { return span.x + layout::visible_width(span); }

// Taking min and max lets the same search serve ascending column edges and descending row edges.
// The 2-unit margins of neighbouring bands overlap and the earlier band wins: with edges 100, 200,
// 300, the value 201.5 falls in band 0. NaN matches no band.
std::optional<size_t> find_band(std::span<const float> boundaries, float v) {
  for (size_t j = 0; j + 1 < boundaries.size(); ++j) {
    const float lo = std::min(boundaries[j], boundaries[j + 1]);
    const float hi = std::max(boundaries[j], boundaries[j + 1]);
    if (lo - 2.0f <= v && v <= hi + 2.0f) return j;
  }
  return std::nullopt;
}

// Looks only at the lowest line of text above the grid and accepts it if it is close, fits the
// columns, and reads as short labels in two columns or more. One span that fails is enough to
// return the grid unchanged.
LatticeGrid with_header_line(const LatticeGrid& grid, std::span<const TextSpan> spans) {
  std::vector<TextSpan> candidates;
  for (const TextSpan& span : spans) {
    if (!(span.y > grid.top + 2.0f)) continue;
    if (!(span.x < grid.right && span.x + span.width > grid.left)) continue;
    if (is_blank(span.text)) continue;
    candidates.push_back(span);
  }
  if (candidates.empty()) return grid;
  const std::vector<TableRowData> rows = table_detector::group_into_rows(candidates, 0.4f);
  if (rows.empty()) return grid;
  const TableRowData* line = &rows.front();
  for (const TableRowData& row : rows) {
    if (row.y < line->y) line = &row;
  }

  float size = 0;
  for (const TextSpan& span : line->spans) size = floats::max_skip_nan(size, span.font_size);

  // The line may stand at most two font sizes above the grid. With top 700 and size 10, a line at
  // 712 qualifies and the new top becomes 722.
  if (!(line->y - grid.top <= 2.0f * size)) return grid;
  const std::vector<float>& edges = grid.column_edges;
  std::map<size_t, size_t> words_per_column;
  for (const TextSpan& span : line->spans) {
    if (!(span.x >= grid.left - 2.0f && span.x + span.width <= grid.right + 2.0f)) return grid;
    const std::optional<size_t> column = find_band(edges, span.x);
    if (!column) return grid;
    // A label has to end within the column it starts in; this turns away titles and sentences that
    // run across column boundaries.
    if (!(span.x + span.width <= edges.at(*column + 1) + 2.0f)) return grid;
    words_per_column[*column] += table_detector::word_count(span.text);
  }
  if (words_per_column.size() < 2) return grid;
  for (const auto& [column, words] : words_per_column) {
    // Words are summed per column, so two spans of 3 words in one column make 6 and rule the line
    // out.
    if (words >= 5) return grid;
  }

  LatticeGrid raised = grid;
  const float top = line->y + size;
  // The new edge goes first, so the old top edge becomes the lower edge of the header row and
  // every drawn row moves down by one index.
  raised.row_edges.insert(raised.row_edges.begin(), top);
  raised.top = top;
  return raised;
}

// Works in two passes over the spans: the first finds a provisional cell for each and records the
// text by column, the second settles the column by comparing with that record. Cells are then
// joined into text, and sparse results are rejected.
std::optional<LatticeTable> build_table(const LatticeGrid& drawn, std::span<const TextSpan> spans) {
  const LatticeGrid grid = with_header_line(drawn, spans);
  const std::vector<float>& row_edges = grid.row_edges;
  const std::vector<float>& col_edges = grid.column_edges;
  if (row_edges.size() < 2 || col_edges.size() < 2) return std::nullopt;
  const size_t rows = row_edges.size() - 1;
  const size_t columns = col_edges.size() - 1;

  std::vector<Placement> placements;
  column_text::ColumnText text_by_column;
  text_by_column.columns.resize(columns);
  for (const size_t index : placement_order(spans)) {
    const TextSpan& span = spans[index];
    const std::optional<size_t> row = find_band(row_edges, span.y);
    const std::optional<size_t> column = find_band(col_edges, span.x);
    // A span outside the grid is not placed, so its index is not reported as taken and it stays
    // available to the caller.
    if (!row || !column) continue;
    const float end = visible_end(span);
    size_t adjusted = *column;
    if (*column + 1 < columns) {
      // Text that starts just short of a column boundary and runs well over it was set in the
      // next column and drifted left.
      const float boundary = col_edges[*column + 1];
      const float inside = boundary - span.x;
      const float over = std::min(end, col_edges[*column + 2]) - boundary;
      // With a boundary at 100, a next edge at 200 and font size 10, a span from 94 to 130 has 6
      // inside and 30 over, so it moves right; one starting at 85 has 15 inside and stays. A start
      // just past the boundary, which find_band gives to the left column, moves as well.
      if (inside < over && inside <= span.font_size) adjusted = *column + 1;
    }
    placements.push_back({index, *row, *column, adjusted});
    if (!is_blank(span.text)) {
      text_by_column.columns[adjusted].push_back({*row, span.x, end});
    }
  }

  // Cells are kept sparse: a grid of many rulings but little text must not cost a cell each.
  std::map<std::pair<size_t, size_t>, std::vector<TextSpan>> cell_spans;
  std::vector<size_t> taken;
  taken.reserve(placements.size());
  // This needs a second loop because the comparison looks at the text of other rows, which is
  // complete only once every span has been recorded.
  for (const Placement& p : placements) {
    const TextSpan& span = spans[p.span];
    taken.push_back(p.span);
    if (is_blank(span.text)) continue;
    const float lo = span.x;
    const float hi = visible_end(span);
    const size_t own =
        text_by_column.rows_under(p.column, p.row, true, col_edges[p.column + 1], lo, hi);
    const size_t next = text_by_column.rows_under(p.column + 1, p.row, false, 0.0f, lo, hi);
    size_t final_column = p.column;
    // The column with the higher count wins, and a tie above zero keeps the column where the span
    // starts. Only when both counts are zero does the drift guess decide.
    if (own == 0 && next == 0) {
      final_column = p.adjusted;
    } else if (next > own) {
      final_column = p.column + 1;
    }
    cell_spans[{p.row, final_column}].push_back(span);
  }

  std::map<std::pair<size_t, size_t>, std::vector<std::string>> cell_text;
  size_t filled = 0;
  size_t single_line_cells = 0;
  for (const auto& [cell, cell_span_list] : cell_spans) {
    std::vector<std::string> lines = cell_lines(cell_span_list);
    if (lines.empty()) continue;
    ++filled;
    if (lines.size() == 1) ++single_line_cells;
    cell_text.emplace(cell, std::move(lines));
  }
  // At least a tenth of the cells must hold text: in a grid of 5 by 4, one filled cell gives 0.05
  // and no table, three give 0.15 and pass. Both factors are at least 1, so the division is
  // defined.
  if (static_cast<float>(filled) / static_cast<float>(rows * columns) < 0.1f) return std::nullopt;
  // A single column needs as many one-line cells as rows. A box around a three-line paragraph has
  // one row and no one-line cell, so it gives no table.
  if (columns == 1 && single_line_cells != rows) return std::nullopt;

  model::Table table;
  table.rows.reserve(rows);
  for (size_t r = 0; r < rows; ++r) {
    model::TableRow row;
    row.cells.reserve(columns);
    for (size_t c = 0; c < columns; ++c) {
      std::string joined;
      // The model table is dense, so a cell without an entry in the sparse map still gets an empty
      // text cell and every row has the same number of cells.
      if (const auto it = cell_text.find({r, c}); it != cell_text.end()) {
        for (size_t i = 0; i < it->second.size(); ++i) {
          if (i > 0) joined += ' ';
          joined += it->second[i];
        }
      }
      row.cells.push_back(model::TableCell::text(std::string(layout::trim_leaders(joined))));
    }
    table.rows.push_back(std::move(row));
  }
  // A lone row stays body text, since a header needs at least one row below it.
  if (rows >= 2) {
    table.rows.front().is_header = true;
    table.header_rows = 1;
  }
  std::vector<float> widths;
  widths.reserve(columns);
  for (size_t c = 0; c < columns; ++c) widths.push_back(col_edges[c + 1] - col_edges[c]);
  table.column_widths = std::move(widths);

  // The extent comes from the grid after with_header_line, so a header line that was taken in
  // counts towards the table's top.
  return LatticeTable{std::move(table), Extent{grid.top, grid.left, grid.right}, std::move(taken),
                      grid.bottom};
}

std::vector<LatticeTable> build_tables(std::span<const LatticeGrid> grids,
                                       std::span<const TextSpan> spans) {
  std::vector<LatticeTable> tables;
  for (const LatticeGrid& grid : grids) {
    // A rejected grid leaves no slot, so a table's position here need not match its grid's
    // position in the input.
    if (auto table = build_table(grid, spans)) tables.push_back(std::move(*table));
  }
  return tables;
}

}  // namespace lattice
}  // namespace tavlo::parser
