// The layout frame of a page read without table detection: spans, page numbers removed, font
// statistics, lines in reading order, headings and blocks.
#include <cstdint>
#include <iterator>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "tavlo/parser/layout/analyzer.h"
#include "tavlo/parser/layout/header_footer.h"

namespace tavlo::parser::layout {

Result<std::vector<TextBlock>> LayoutAnalyzer::extract_page_blocks(uint32_t page_number) {
  const auto& pages = backend.pages();
  const auto found = pages.find(page_number);
  if (found == pages.end()) {
    const size_t count = pages.size();
    return Error::page_out_of_range(page_number, count > std::numeric_limits<uint32_t>::max()
                                                     ? std::numeric_limits<uint32_t>::max()
                                                     : static_cast<uint32_t>(count));
  }
  auto extracted = extract_page_spans_and_lattice_grids(page_number);
  if (!extracted) return std::move(extracted).error();
  // A page read in parts gives the blocks of each part, laid out in its own frame, the parts top
  // first as the page is shown.
  if (!extracted->parts.empty()) {
    std::vector<TextBlock> blocks;
    for (PagePart& part : extracted->parts) {
      part.rulings = {};
      filter_header_footer_spans(part.spans, part.box);
      std::vector<TextBlock> more = blocks_of_page_spans(std::move(part.spans));
      blocks.insert(blocks.end(), std::make_move_iterator(more.begin()),
                    std::make_move_iterator(more.end()));
    }
    return blocks;
  }
  SpanList spans = std::move(extracted->spans);
  // The rulings only matter to table detection, which this road does not run.
  extracted->rulings = {};

  filter_header_footer_spans(spans, extracted->box);
  return blocks_of_page_spans(std::move(spans));
}

namespace {

void add_to_statistics(FontStatistics& stats, const std::vector<TextSpan>& spans) {
  for (const TextSpan& span : spans) stats.add(span.text, span.font_size);
}
void add_to_statistics(FontStatistics& stats, const SpanList& spans) {
  for (size_t i = 0; i < spans.size(); ++i) stats.add(spans.text(i), spans.font_size(i));
}

template <class Spans>
std::vector<TextBlock> blocks_of(LayoutAnalyzer& analyzer, Spans spans,
                                 std::optional<std::vector<TextSpan>> coalesced) {
  add_to_statistics(analyzer.font_stats, spans);
  analyzer.font_stats.analyze();
  std::vector<TextLine> lines =
      analyzer.group_spans_into_lines(std::move(spans), std::move(coalesced));
  lines = analyzer.detect_headings_around(std::move(lines), {});
  return LayoutAnalyzer::group_lines_into_blocks(std::move(lines));
}

}  // namespace

std::vector<TextBlock> LayoutAnalyzer::blocks_of_page_spans(
    std::vector<TextSpan> spans, std::optional<std::vector<TextSpan>> coalesced) {
  return blocks_of(*this, std::move(spans), std::move(coalesced));
}

std::vector<TextBlock> LayoutAnalyzer::blocks_of_page_spans(
    SpanList spans, std::optional<std::vector<TextSpan>> coalesced) {
  return blocks_of(*this, std::move(spans), std::move(coalesced));
}

}  // namespace tavlo::parser::layout
