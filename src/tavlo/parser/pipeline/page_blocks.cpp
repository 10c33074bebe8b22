#include "tavlo/parser/pipeline/page_blocks.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "morvel_shared/floats.h"
#include "morvel_shared/log.h"
#include "morvel_shared/utf8.h"
#include "tavlo/limits.h"
#include "tavlo/parser/layout/font_statistics.h"
#include "tavlo/parser/layout/header_footer.h"
#include "tavlo/parser/layout/page_turn.h"
#include "tavlo/parser/layout/run_coalescing.h"
#include "tavlo/parser/layout/span_list.h"
#include "tavlo/parser/pipeline/paragraphs.h"
#include "tavlo/parser/tables/ruled_tables.h"
#include "tavlo/parser/tables/table_detector/detector.h"

namespace tavlo::parser::page_blocks {
namespace {

namespace floats = morvel_shared::floats;
namespace utf8 = morvel_shared::utf8;
using layout::FontStatistics;
using layout::TextBlock;
using layout::TextSpan;

constexpr std::string_view kLogTarget = "tavlo::parser::pdf_parser";

// Stream tables below this confidence read better as lines of text.
constexpr float kMinTableConfidence = 0.4f;
// Elements whose baselines lie this close are pieces of one line.
constexpr float kSameLineTolerance = 6.0f;
// A text block starting this little above a table's top still counts as below it.
constexpr float kTopTolerance = 1.0f;
// A block starting this little left of a column's left edge still starts in that column.
constexpr float kColumnSlack = 2.0f;

bool is_blank(std::string_view text) { return utf8::trim(text).empty(); }

// The first `n` characters of the text.
std::string_view preview(std::string_view text, size_t n) {
  size_t i = 0;
  for (size_t k = 0; k < n && i < text.size(); ++k) utf8::decode(text, i);
  return text.substr(0, i);
}

Element table_element(model::Table table, float top, const model::BlockPlace& place,
                      const Extent& extent) {
  Element element{model::Block{std::move(table)}, top, true, extent.left, extent.right};
  element.block.place = place;
  return element;
}

// The place of spans or lines: the highest top (baseline + size), the lowest baseline, the
// largest size; none when none has a finite position.
template <class Items>
std::optional<model::BlockPlace> place_of(const Items& items) {
  std::optional<model::BlockPlace> place;
  for (const auto& item : items) {
    const float top = item.y + item.font_size;
    if (!std::isfinite(item.y) || !std::isfinite(top)) continue;
    const model::BlockPlace one{top, item.y, item.font_size};
    place = place ? united(*place, one) : one;
  }
  return place;
}

// The row paragraphs of a table too weak to keep as one: each row's span texts joined with two
// spaces, blank rows left out.
std::vector<Element> row_paragraphs(const table_detector::DetectedTable& table) {
  std::vector<Element> out;
  for (const auto& row : table.rows) {
    std::string joined;
    for (size_t k = 0; k < row.spans.size(); ++k) {
      if (k > 0) joined += "  ";
      joined += row.spans[k].text;
    }
    if (is_blank(joined)) continue;
    out.push_back(
        Element{model::Block{model::Paragraph::with_text(std::move(joined))}, row.y, true});
    out.back().block.place = place_of(row.spans);
    constexpr float kMax = std::numeric_limits<float>::max();
    out.back().left = kMax;
    out.back().right = -kMax;
    for (const auto& span : row.spans) {
      out.back().left = floats::min_skip_nan(out.back().left, span.x);
      out.back().right = floats::max_skip_nan(out.back().right, span.x + span.width);
    }
  }
  return out;
}

// A stream table's place: its rows' spans, and no lower than the last row's baseline.
model::BlockPlace place_of_table(const table_detector::DetectedTable& table) {
  model::BlockPlace place{table.top, table.bottom, 0.0f};
  for (const auto& row : table.rows) {
    if (const auto spans = place_of(row.spans)) place = united(place, *spans);
  }
  return place;
}

// Step of the page histogram: the text left after the tables decides the body size when it has
// at least three lines in its dominant size; otherwise (a page that is mostly table) every span
// of the page counts.
// `page_weights` holds the page's weights summed by histogram key, only keys of some weight.
void fill_histogram(FontStatistics& stats, const std::vector<TextSpan>& leftover,
                    const std::map<int32_t, uint64_t>& page_weights) {
  bool use_leftover = false;
  if (!leftover.empty()) {
    std::map<int32_t, uint64_t> local;
    for (const TextSpan& span : leftover) {
      local[FontStatistics::histogram_key(span.font_size)] += FontStatistics::weight_of(span.text);
    }
    auto dominant = local.begin();
    for (auto it = local.begin(); it != local.end(); ++it) {
      if (it->second >= dominant->second) dominant = it;
    }
    std::vector<int32_t> baselines;
    for (const TextSpan& span : leftover) {
      if (FontStatistics::histogram_key(span.font_size) == dominant->first) {
        baselines.push_back(floats::round_to<int32_t>(span.y));
      }
    }
    std::sort(baselines.begin(), baselines.end());
    baselines.erase(std::unique(baselines.begin(), baselines.end()), baselines.end());
    use_leftover = baselines.size() >= 3;
  }
  if (use_leftover) {
    for (const TextSpan& span : leftover) stats.add(span.text, span.font_size);
  } else {
    for (const auto& [key, weight] : page_weights) stats.size_histogram[key] += weight;
  }
  stats.analyze();
}

// The top of a line (baseline + size) and its horizontal reach, as a text block's extent counts
// them.
Extent line_extent(const layout::TextLine& line) {
  Extent extent{line.y + line.font_size, line.x, line.x};
  for (const TextSpan& span : line.spans) {
    extent.right = floats::max_skip_nan(extent.right, span.x + span.width);
  }
  return extent;
}

uint32_t count_u32(size_t n) {
  return n > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max()
                                                  : static_cast<uint32_t>(n);
}

}  // namespace

std::vector<TextBlock> cut_at_tables(std::vector<TextBlock> blocks,
                                     std::span<const TableBox> boxes) {
  using Box = TableBox;
  std::vector<Box> tables;
  for (const Box& table : boxes) {
    if (!std::isnan(table.top)) tables.push_back(table);
  }
  if (tables.empty()) return blocks;
  std::sort(tables.begin(), tables.end(),
            [](const Box& a, const Box& b) { return floats::total_less(a.top, b.top); });
  const auto overlaps = [](const Box& table, const Extent& line) {
    return table.right > line.left && table.left < line.right;
  };
  // The tables weighed are those whose top + tolerance lies at or above the lower line's top and
  // below the upper one's.
  const auto table_between = [&](const Extent& a, const Extent& b) {
    const Extent& upper = floats::total_less(a.top, b.top) ? b : a;
    const Extent& lower = &upper == &a ? b : a;
    if (!(upper.top > lower.top)) return false;
    auto it = std::lower_bound(tables.begin(), tables.end(), lower.top - kTopTolerance,
                               [](const Box& t, float v) { return t.top < v; });
    for (size_t weighed = 0; it != tables.end() && it->top + kTopTolerance < upper.top &&
                             weighed < limits::kMaxTablesBetweenLines;
         ++it, ++weighed) {
      if (lower.top <= it->bottom && overlaps(*it, upper) && overlaps(*it, lower)) return true;
    }
    return false;
  };
  std::vector<TextBlock> out;
  out.reserve(blocks.size());
  for (TextBlock& block : blocks) {
    std::vector<size_t> cuts;
    for (size_t k = 1; k < block.lines.size(); ++k) {
      if (table_between(line_extent(block.lines[k - 1]), line_extent(block.lines[k]))) {
        cuts.push_back(k);
      }
    }
    if (cuts.empty()) {
      out.push_back(std::move(block));
      continue;
    }
    cuts.push_back(block.lines.size());
    const layout::BlockType rest_type = block.block_type == layout::BlockType::Heading
                                            ? layout::BlockType::Heading
                                            : layout::BlockType::Paragraph;
    TextBlock first{{}, block.list_marker, block.block_type, block.heading_level};
    const size_t first_piece = out.size();
    size_t from = 0;
    for (const size_t to : cuts) {
      TextBlock piece = from == 0
                            ? std::move(first)
                            : TextBlock{{}, layout::ListMarker{}, rest_type, block.heading_level};
      piece.lines.assign(
          std::make_move_iterator(block.lines.begin() + static_cast<std::ptrdiff_t>(from)),
          std::make_move_iterator(block.lines.begin() + static_cast<std::ptrdiff_t>(to)));
      out.push_back(std::move(piece));
      from = to;
    }
    // A block read across columns can hold a line below the table before one above it (a page
    // number at the foot of the left column before a unit line at the right over the table): its
    // pieces are read top first, so that the one above the table is placed before it.
    std::stable_sort(out.begin() + static_cast<std::ptrdiff_t>(first_piece), out.end(),
                     [](const TextBlock& a, const TextBlock& b) {
                       return floats::total_less(line_extent(b.lines.front()).top,
                                                 line_extent(a.lines.front()).top);
                     });
  }
  return out;
}

std::vector<RuledTable> ruled_tables(const ruled_rows::PageRulings& rulings,
                                     std::span<const TextSpan> spans, size_t& grid_count) {
  // The drawn grids first, then those the rule stacks make, top first among themselves.
  std::vector<lattice::LatticeGrid> grids = rulings.grids;
  std::vector<lattice::LatticeGrid> inferred =
      ruled_rows::grids(rulings.rule_stacks, spans, rulings.grids);
  grids.insert(grids.end(), std::make_move_iterator(inferred.begin()),
               std::make_move_iterator(inferred.end()));
  grid_count = grids.size();

  std::vector<RuledTable> tables;
  for (lattice::LatticeTable& built : lattice::build_tables(grids, spans)) {
    // From its top rule down to the lowest text it took.
    model::BlockPlace place{built.extent.top, built.extent.top, 0.0f};
    for (const size_t index : built.span_indices) {
      if (index >= spans.size()) continue;
      if (const auto one = place_of(spans.subspan(index, 1))) place = united(place, *one);
    }
    tables.push_back(RuledTable{
        .table = std::move(built.table),
        .extent =
            Extent{.top = built.extent.top, .left = built.extent.left, .right = built.extent.right},
        .span_indices = std::move(built.span_indices),
        .bottom = built.bottom,
        .place = place,
    });
  }
  return tables;
}

model::Block convert_block(const TextBlock& block) {
  return convert_block(block, block.text_parts());
}

model::Block convert_block(const TextBlock& block, layout::BlockText parts) {
  switch (block.block_type) {
    case layout::BlockType::Heading: {
      model::Paragraph paragraph = model::Paragraph::with_text(std::move(parts.joined));
      paragraph.style.heading_level =
          static_cast<uint8_t>(std::clamp<uint8_t>(block.heading_level, 1, 6));
      return model::Block{std::move(paragraph)};
    }
    case layout::BlockType::ListItem:
      return model::Block{paragraphs::list_item_paragraph(block, parts)};
    case layout::BlockType::Paragraph:
    case layout::BlockType::Unknown:
      break;
  }
  return model::Block{paragraphs::styled_paragraph(block, parts)};
}

std::optional<model::BlockPlace> place_of_lines(std::span<const layout::TextLine> lines) {
  return place_of(lines);
}

model::BlockPlace united(const model::BlockPlace& a, const model::BlockPlace& b) {
  return model::BlockPlace{floats::max_skip_nan(a.top, b.top),
                           floats::min_skip_nan(a.bottom, b.bottom),
                           floats::max_skip_nan(a.font_size, b.font_size)};
}

Extent text_extent(const TextBlock& block) {
  constexpr float kMax = std::numeric_limits<float>::max();
  Extent extent{-kMax, kMax, -kMax};
  for (const layout::TextLine& line : block.lines) {
    extent.top = floats::max_skip_nan(extent.top, line.y + line.font_size);
    extent.left = floats::min_skip_nan(extent.left, line.x);
    for (const TextSpan& span : line.spans) {
      extent.right = floats::max_skip_nan(extent.right, span.x + span.width);
    }
  }
  return extent;
}

std::vector<Element> place_tables_in_reading_order(std::vector<TextElement> texts,
                                                   std::vector<TableGroup> groups) {
  std::stable_sort(groups.begin(), groups.end(), [](const TableGroup& a, const TableGroup& b) {
    return floats::total_less(b.extent.top, a.extent.top);
  });

  const auto overlaps = [](const Extent& group, const Extent& text) {
    return group.right > text.left && group.left < text.right;
  };
  const auto starts_below = [](const Extent& group, const Extent& text) {
    return text.top <= group.top + kTopTolerance;
  };
  std::vector<std::pair<size_t, TableGroup*>> placed;
  placed.reserve(groups.size());
  for (TableGroup& group : groups) {
    std::optional<size_t> first_below;
    std::optional<size_t> last_overlapping;
    std::optional<size_t> first_below_anywhere;
    for (size_t k = 0; k < texts.size(); ++k) {
      const Extent& text = texts[k].extent;
      const bool below = starts_below(group.extent, text);
      if (below && !first_below_anywhere) first_below_anywhere = k;
      if (overlaps(group.extent, text)) {
        if (below && !first_below) first_below = k;
        last_overlapping = k;
      }
    }
    size_t index = texts.size();
    if (first_below) {
      index = *first_below;
    } else if (last_overlapping) {
      // Blocks that follow the last overlapping one, still above the table and in its column,
      // belong before it too: a short heading over a table that is indented or centred overlaps
      // it nowhere. A block is in the table's column when its left edge lies between the
      // column's left edge (that of the last overlapping block when the table is set in from it)
      // and the table's right edge, or when it is the nearest block above the table that does
      // not stand right of it. A block of a column further right ends the run.
      const Extent& last = texts[*last_overlapping].extent;
      const float band_left = floats::min_skip_nan(group.extent.left, last.left) - kColumnSlack;
      std::optional<size_t> nearest_above;
      for (size_t k = 0; k < texts.size(); ++k) {
        const Extent& text = texts[k].extent;
        const bool above = text.top > group.extent.top + kTopTolerance;
        if (!above || !(text.left < group.extent.right)) continue;
        if (!nearest_above || text.top < texts[*nearest_above].extent.top) nearest_above = k;
      }
      size_t k = *last_overlapping + 1;
      while (k < texts.size()) {
        const Extent& text = texts[k].extent;
        const bool in_column =
            (text.left >= band_left && text.left < group.extent.right) || k == nearest_above;
        if (!in_column || starts_below(group.extent, text) || !(text.top <= last.top)) break;
        ++k;
      }
      index = k;
    } else if (first_below_anywhere) {
      index = *first_below_anywhere;
    }
    placed.emplace_back(index, &group);
  }
  std::stable_sort(placed.begin(), placed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });

  std::vector<Element> out;
  size_t next_group = 0;
  const auto emit_groups_up_to = [&](size_t limit) {
    while (next_group < placed.size() && placed[next_group].first <= limit) {
      for (Element& element : placed[next_group].second->elements)
        out.push_back(std::move(element));
      ++next_group;
    }
  };
  for (size_t k = 0; k < texts.size(); ++k) {
    emit_groups_up_to(k);
    out.push_back(std::move(texts[k].element));
  }
  emit_groups_up_to(std::numeric_limits<size_t>::max());
  return out;
}

namespace {

bool joins_a_line(const Element& element) {
  const auto* paragraph = std::get_if<model::Paragraph>(&element.block.value);
  return paragraph != nullptr && element.single_line && !paragraph->style.heading_level &&
         !paragraph->style.list_info;
}

}  // namespace

std::vector<Element> join_same_line(std::vector<Element> elements) {
  std::vector<Element> out;
  out.reserve(elements.size());
  for (Element& element : elements) {
    if (!out.empty() && joins_a_line(element) && joins_a_line(out.back()) &&
        std::abs(out.back().y - element.y) <= kSameLineTolerance) {
      auto& last = std::get<model::Paragraph>(out.back().block.value);
      auto& current = std::get<model::Paragraph>(element.block.value);
      const std::string last_text = last.plain_text();
      const std::string current_text = current.plain_text();
      if (!utf8::ends_with_white_space(last_text) && !utf8::starts_with_white_space(current_text)) {
        last.content.emplace_back(model::TextRun{" ", {}});
      }
      for (auto& item : current.content) last.content.push_back(std::move(item));
      if (element.block.place) {
        auto& place = out.back().block.place;
        place = place ? united(*place, *element.block.place) : *element.block.place;
      }
      out.back().left = floats::min_skip_nan(out.back().left, element.left);
      out.back().right = floats::max_skip_nan(out.back().right, element.right);
      continue;
    }
    out.push_back(std::move(element));
  }
  return out;
}

namespace {

// The elements of a page's spans (page numbers already taken out) and its rulings, in reading
// order: the tables taken out of the text, the text laid out around them.
std::vector<Element> page_elements(layout::LayoutAnalyzer& analyzer, layout::SpanList page_spans,
                                   const ruled_rows::PageRulings& rulings, uint32_t page_number) {
  // Summed as they come: a page of many spans then holds a few sums rather than a weight each.
  std::map<int32_t, uint64_t> page_weights;
  for (size_t i = 0; i < page_spans.size(); ++i) {
    const uint64_t weight = FontStatistics::weight_of(page_spans.text(i));
    if (weight > 0) page_weights[FontStatistics::histogram_key(page_spans.font_size(i))] += weight;
  }
  // A page without tables is laid out from the spans as they are: kept, so that the page's content
  // is not read and interpreted a second time. They stay compact, as every one of them waits
  // through the table detection; the tables are found among their merged runs.
  std::vector<TextSpan> spans = layout::coalesce_runs_copy(page_spans);

  size_t grid_count = 0;
  std::vector<RuledTable> lattice_tables = ruled_tables(rulings, spans, grid_count);
  analyzer.ruled_tables = grid_count == 0 ? 0 : count_u32(lattice_tables.size());

  std::unordered_set<size_t> consumed;
  for (const RuledTable& table : lattice_tables) {
    consumed.insert(table.span_indices.begin(), table.span_indices.end());
  }
  table_detector::remove_consumed(spans, consumed);

  const table_detector::TableDetector detector{2, 2, 10, 0.4f, 0.3f, 20.0f};
  table_detector::Detection detection = detector.detect(std::move(spans));

  if (lattice_tables.empty() && detection.tables.empty()) {
    // Nothing was consumed, so the detector's leftover is the page's spans with their runs
    // merged: the layout reuses it rather than merging them again.
    const std::vector<TextBlock> blocks =
        analyzer.blocks_of_page_spans(std::move(page_spans), std::move(detection.leftover));
    std::vector<Element> out;
    out.reserve(blocks.size());
    for (const TextBlock& block : blocks) {
      if (block.lines.empty()) continue;
      layout::BlockText parts = block.text_parts();
      if (is_blank(parts.joined)) continue;
      TAVLO_LOG_DEBUG(kLogTarget, "Block type: {}, heading_level: {}, text preview: {}",
                      layout::debug_text(block.block_type), block.heading_level,
                      preview(parts.joined, 50));
      const Extent extent = text_extent(block);
      out.push_back(Element{convert_block(block, std::move(parts)), block.lines.front().y,
                            block.lines.size() == 1, extent.left, extent.right});
      out.back().block.place = place_of_lines(block.lines);
    }
    return out;
  }

  page_spans = layout::SpanList();
  TAVLO_LOG_DEBUG(kLogTarget, "Detected {} lattice + {} stream tables on page {}",
                  lattice_tables.size(), detection.tables.size(), page_number);
  std::vector<float> table_tops;
  table_tops.reserve(lattice_tables.size());
  for (const RuledTable& table : lattice_tables) table_tops.push_back(table.extent.top);
  // Every table parts the text around it, drawn or found by alignment, weak ones too: their rows
  // are read as paragraphs of their own.
  std::vector<TableBox> table_boxes;
  table_boxes.reserve(lattice_tables.size() + detection.tables.size());
  for (const RuledTable& table : lattice_tables) {
    table_boxes.push_back({table.extent.top, table.bottom, table.extent.left, table.extent.right});
  }
  for (const auto& table : detection.tables) {
    table_boxes.push_back({table.top, table.bottom, table.left, table.right});
  }

  std::vector<TableGroup> groups;
  for (RuledTable& table : lattice_tables) {
    const float top = table.extent.top;
    TableGroup group{table.extent, {}};
    group.elements.push_back(table_element(std::move(table.table), top, table.place, table.extent));
    groups.push_back(std::move(group));
  }
  for (const auto& table : detection.tables) {
    const Extent extent{table.top, table.left, table.right};
    if (table.confidence < kMinTableConfidence) {
      TAVLO_LOG_DEBUG(kLogTarget,
                      "Table at y={} has low confidence ({:.2f}), converting to paragraphs",
                      table.top, table.confidence);
      std::vector<Element> rows = row_paragraphs(table);
      if (!rows.empty()) groups.push_back(TableGroup{extent, std::move(rows)});
      continue;
    }
    model::Table converted = table_detector::TableDetector::to_table_model(table);
    if (converted.rows.empty()) continue;
    TableGroup group{extent, {}};
    group.elements.push_back(
        table_element(std::move(converted), table.top, place_of_table(table), extent));
    groups.push_back(std::move(group));
  }

  fill_histogram(analyzer.font_stats, detection.leftover, page_weights);

  std::vector<TextElement> texts;
  if (!detection.leftover.empty()) {
    std::vector<layout::TextLine> lines =
        analyzer.group_spans_into_lines(std::move(detection.leftover));
    lines = analyzer.detect_headings_around(std::move(lines), table_tops);
    for (const TextBlock& block : cut_at_tables(
             layout::LayoutAnalyzer::group_lines_into_blocks(std::move(lines)), table_boxes)) {
      if (block.lines.empty()) continue;
      layout::BlockText parts = block.text_parts();
      if (is_blank(parts.joined)) continue;
      const Extent extent = text_extent(block);
      texts.push_back(
          TextElement{extent, Element{convert_block(block, std::move(parts)), block.lines.front().y,
                                      block.lines.size() == 1, extent.left, extent.right}});
      texts.back().element.block.place = place_of_lines(block.lines);
    }
  }

  return join_same_line(place_tables_in_reading_order(std::move(texts), std::move(groups)));
}

// The block's place reaches as far left and right as the element.
void place_across(Element& element) {
  if (!element.block.place) return;
  element.block.place->left = element.left;
  element.block.place->right = element.right;
}

std::vector<model::Block> blocks_of(std::vector<Element> elements) {
  std::vector<model::Block> out;
  out.reserve(elements.size());
  for (Element& element : elements) {
    place_across(element);
    out.push_back(std::move(element.block));
  }
  return out;
}

// The blocks of a page read in parts. Each part is laid out as a page of its own, its page numbers
// judged in its own frame; its blocks are then placed in the frame the page is shown in, and the
// parts' blocks read in one order, top first by where each begins as shown, each part's own order
// kept among its blocks.
std::vector<model::Block> blocks_of_parts(layout::LayoutAnalyzer& analyzer,
                                          std::vector<layout::PagePart> parts, uint16_t shown,
                                          const backend::PageBox& frame, uint32_t page_number) {
  const clip::Bounds page{static_cast<float>(frame.x0), static_cast<float>(frame.y0),
                          static_cast<float>(frame.x1), static_cast<float>(frame.y1)};
  struct Shown {
    std::vector<Element> elements;
    std::vector<float> begins;
  };
  std::vector<Shown> read;
  uint32_t regions = 0;
  uint32_t columns = 0;
  uint32_t ambiguous = 0;
  uint32_t ruled = 0;
  const auto add = [](uint32_t a, uint32_t b) {
    return b > std::numeric_limits<uint32_t>::max() - a ? std::numeric_limits<uint32_t>::max()
                                                        : a + b;
  };
  for (layout::PagePart& part : parts) {
    layout::filter_header_footer_spans(part.spans, part.box);
    if (part.spans.empty()) continue;
    analyzer.font_stats = FontStatistics{};
    analyzer.reading_regions = 0;
    analyzer.column_count = 0;
    analyzer.ambiguous_layout_regions = 0;
    Shown one{page_elements(analyzer, std::move(part.spans), part.rulings, page_number), {}};
    regions = add(regions, analyzer.reading_regions);
    columns = std::max(columns, analyzer.column_count);
    ambiguous = add(ambiguous, analyzer.ambiguous_layout_regions);
    ruled = add(ruled, analyzer.ruled_tables);
    for (Element& element : one.elements) {
      float begin = std::numeric_limits<float>::quiet_NaN();
      if (element.block.place) {
        model::BlockPlace& place = *element.block.place;
        // Where its first line starts (its top left as it reads), and its box.
        const clip::Bounds start{element.left, place.top, element.left, place.top};
        begin = layout::page_turn::shown_bounds(part.turn, shown, page, start).y1;
        const clip::Bounds box{element.left, place.bottom,
                               floats::max_skip_nan(element.left, element.right), place.top};
        const clip::Bounds placed = layout::page_turn::shown_bounds(part.turn, shown, page, box);
        place.top = placed.y1;
        place.bottom = placed.y0;
        place.left = placed.x0;
        place.right = placed.x1;
      }
      one.begins.push_back(begin);
    }
    read.push_back(std::move(one));
  }
  analyzer.reading_regions = regions;
  analyzer.column_count = columns;
  analyzer.ambiguous_layout_regions = ambiguous;
  analyzer.ruled_tables = ruled;

  std::vector<model::Block> out;
  std::vector<size_t> next(read.size(), 0);
  for (;;) {
    std::optional<size_t> pick;
    for (size_t p = 0; p < read.size(); ++p) {
      if (next[p] >= read[p].elements.size()) continue;
      // A block without a place waits for those of the other parts that have one.
      const float begin = read[p].begins[next[p]];
      if (!pick || floats::total_less(read[*pick].begins[next[*pick]], begin) ||
          (std::isnan(read[*pick].begins[next[*pick]]) && !std::isnan(begin))) {
        pick = p;
      }
    }
    if (!pick) break;
    out.push_back(std::move(read[*pick].elements[next[*pick]++].block));
  }
  return out;
}

}  // namespace

Result<std::vector<model::Block>> extract_page_with_tables_fn(layout::LayoutAnalyzer& analyzer,
                                                              uint32_t page_number) {
  auto extracted = analyzer.extract_page_spans_and_lattice_grids(page_number);
  if (!extracted) return std::move(extracted).error();
  if (!extracted->parts.empty()) {
    return blocks_of_parts(analyzer, std::move(extracted->parts), extracted->turn, extracted->frame,
                           page_number);
  }
  layout::SpanList page_spans = std::move(extracted->spans);
  const ruled_rows::PageRulings rulings = std::move(extracted->rulings);

  // A page of nothing but numbers may lose every span to the filter; the plain-line road then
  // reads the spans as they were, so they are kept for it instead of read again.
  std::optional<layout::SpanList> unfiltered;
  if (layout::all_page_number_like(page_spans)) unfiltered = page_spans;
  analyzer.filter_spans_for_page(page_spans, page_number);
  if (page_spans.empty()) {
    if (unfiltered) analyzer.unfiltered_spans.emplace(page_number, std::move(*unfiltered));
    return std::vector<model::Block>{};
  }
  return blocks_of(page_elements(analyzer, std::move(page_spans), rulings, page_number));
}

}  // namespace tavlo::parser::page_blocks
