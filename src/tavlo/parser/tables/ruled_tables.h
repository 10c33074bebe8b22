// Tables from the ruling material of a page: stacks of horizontal rules become further grids, and
// every grid, drawn or inferred from rules, becomes at most one model table filled with the
// page's spans. Both run on the page's worker and share nothing with other pages.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

#include "tavlo/model/table.h"
#include "tavlo/parser/content/lattice.h"
#include "tavlo/parser/layout/text_span.h"
#include "tavlo/parser/tables/ruled_rows.h"
#include "tavlo/parser/tables/table_detector/rows.h"

namespace tavlo::parser::ruled_rows {

// Grids for the stacks of rules that hold rows of tabular text, sorted top first (stable).
// Stacks overlapping one of `drawn_grids` are left alone: their rows are the drawn grid's.
// Every span index refers to `spans`, the page's spans.
std::vector<lattice::LatticeGrid> grids(std::span<const RuleStack> stacks,
                                        std::span<const layout::TextSpan> spans,
                                        std::span<const lattice::LatticeGrid> drawn_grids);

// Two consecutive rules of a stack with the rows of text between them.
struct Band {
  float upper = 0;
  float lower = 0;
  std::vector<table_detector::TableRowData> rows;
};

// The bands of one stack, top first.
std::vector<Band> bands_of(const RuleStack& stack, std::span<const layout::TextSpan> spans);

// The grid of a run of consecutive tabular bands of `stack`, or none when the run does not read
// as a table.
std::optional<lattice::LatticeGrid> grid_of_run(const RuleStack& stack, std::span<const Band> run);

}  // namespace tavlo::parser::ruled_rows

namespace tavlo::parser::lattice {

// Where a table sits on the page, for reading order: its top (the largest y), left and right.
struct Extent {
  float top = 0;
  float left = 0;
  float right = 0;
  bool operator==(const Extent&) const = default;
};

struct LatticeTable {
  model::Table table;
  Extent extent;
  // Indices into the page's spans of every span placed in the grid, blank ones included: they
  // are withheld from the other table roads and from the page text.
  std::vector<size_t> span_indices;
  // The grid's last row edge: no text of the table lies below it.
  float bottom = 0;
};

// The table of one grid filled with the page's spans (all of them, including spans an earlier
// grid took), or none when too few cells hold text. The grid may first gain a header line
// printed just above its top rule.
std::optional<LatticeTable> build_table(const LatticeGrid& grid,
                                        std::span<const layout::TextSpan> spans);

// build_table of every grid in order, the grids without a table left out.
std::vector<LatticeTable> build_tables(std::span<const LatticeGrid> grids,
                                       std::span<const layout::TextSpan> spans);

// The grid raised to take in the line of labels printed just above it, or the grid unchanged.
LatticeGrid with_header_line(const LatticeGrid& grid, std::span<const layout::TextSpan> spans);

// The first band j with min(b[j], b[j+1]) - 2.0 <= v <= max(b[j], b[j+1]) + 2.0, if any.
std::optional<size_t> find_band(std::span<const float> boundaries, float v);

// Where the span's ink ends: x plus its width (estimated when not measured) less a quarter em for
// every byte of trailing white space, never left of x.
float visible_end(const layout::TextSpan& span);

}  // namespace tavlo::parser::lattice
