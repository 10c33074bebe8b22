// One page as the ordered blocks of the document model: tables taken out of the text by the
// ruling roads and by text alignment, weak alignment tables turned back into lines of text,
// headings, paragraphs and list items built from the rest, and the tables placed into the
// reading order of that text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "tavlo/error.h"
#include "tavlo/model/page.h"
#include "tavlo/model/table.h"
#include "tavlo/parser/layout/analyzer.h"
#include "tavlo/parser/layout/text_block.h"
#include "tavlo/parser/layout/text_span.h"
#include "tavlo/parser/tables/ruled_rows.h"
#include "tavlo/parser/tables/ruled_tables.h"
#include "tavlo/parser/tables/table_detector/detector.h"

namespace tavlo::parser::page_blocks {

// The box of a page element for reading order; y grows upwards, so top is the largest y. The
// same record the ruling roads give their tables.
using Extent = lattice::Extent;

// A page element before it becomes a block: always a paragraph or a table.
struct Element {
  model::Block block;
  // The first line's baseline of a text block, a table's top, or a row paragraph's row y.
  float y = 0;
  // A text block of one line; always true for tables and row paragraphs.
  bool single_line = true;
  // How far left and right it reaches (a text block's lines, a table's columns), where the page
  // is read.
  float left = 0;
  float right = 0;
  bool operator==(const Element&) const = default;
};

// One table, or the row paragraphs of one low-confidence table, placed as a unit.
struct TableGroup {
  Extent extent;
  std::vector<Element> elements;
};

// A text block with its box.
struct TextElement {
  Extent extent;
  Element element;
};

// A table built from the page's ruling material, with the page spans it took and its place on
// the page.
struct RuledTable {
  model::Table table;
  Extent extent;
  std::vector<size_t> span_indices;
  // Its grid's bottom rule.
  float bottom = 0;
  model::BlockPlace place;
};

// Where a table stands, for parting the text around it: its top, the lowest point its text
// reaches (an alignment table's last baseline, a ruled table's bottom rule), left and right.
struct TableBox {
  float top = 0;
  float bottom = 0;
  float left = 0;
  float right = 0;
};

// The tables of the page's ruling material: the rule stacks' grids after the drawn ones, each
// grid filled with the page spans. `grid_count` receives the number of grids, drawn and inferred.
std::vector<RuledTable> ruled_tables(const ruled_rows::PageRulings& rulings,
                                     std::span<const layout::TextSpan> spans, size_t& grid_count);

// The page's blocks in reading order, tables included. Fails only when the page cannot be
// interpreted (the span extraction's error, unchanged). Writes the analyzer's ruled_tables, its
// font statistics and, through the layout calls, its segmentation counters.
Result<std::vector<model::Block>> extract_page_with_tables_fn(layout::LayoutAnalyzer& analyzer,
                                                              uint32_t page_number);

// A layout block as a model paragraph block: headings one unstyled run with the level clamped to
// 1..6, list items and other blocks with their styles.
model::Block convert_block(const layout::TextBlock& block);
// The same from the block's text_parts(), for a caller that has them.
model::Block convert_block(const layout::TextBlock& block, layout::BlockText parts);

// Where lines stand on the page: the highest line top (baseline + size), the lowest baseline and
// the largest size. Lines without a finite position leave no mark; none at all give no place.
std::optional<model::BlockPlace> place_of_lines(std::span<const layout::TextLine> lines);

// Both places in one: the higher top, the lower bottom and the larger size.
model::BlockPlace united(const model::BlockPlace& a, const model::BlockPlace& b);

// The box of a text block: the highest line top (baseline + size), the leftmost line start and
// the rightmost span end.
Extent text_extent(const layout::TextBlock& block);

// The blocks cut between two neighbouring lines wherever a table, ruled or not, stands between
// them: one line starts above the table's top (as the reading order places a block against a
// table), the other lies wholly below the table's bottom, and the table overlaps both
// horizontally. Once the table's text is taken out, a caption and the note under the table, or
// the paragraphs before and after it, are neighbours in the lines that are left, and joined they
// would be placed above the table together. A line beside the table's rows (a header cell stacked
// over several lines) is not cut off. The first piece keeps the block's kind and list marker; the
// pieces after it are paragraphs, or headings of the same level. The pieces of one block come top
// first (by their first lines). Boxes whose top is not a number part nothing.
std::vector<layout::TextBlock> cut_at_tables(std::vector<layout::TextBlock> blocks,
                                             std::span<const TableBox> tables);

// The table groups merged into the text elements (kept in their order): each group goes before
// the first text element below or level with it in the columns it overlaps; when all of those
// start higher, after the last one and the blocks that follow it above the table in its column
// (its heading); by height alone when it overlaps none.
std::vector<Element> place_tables_in_reading_order(std::vector<TextElement> texts,
                                                   std::vector<TableGroup> groups);

// Joins consecutive one-line plain paragraphs whose baselines lie within 6.0 of the first one
// joined (pieces of one visual line that layout split apart).
std::vector<Element> join_same_line(std::vector<Element> elements);

}  // namespace tavlo::parser::page_blocks
