// Grouping a page's spans into lines in reading order.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <limits>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "morvel_shared/log.h"
#include "tavlo/limits.h"
#include "tavlo/parser/layout/analyzer.h"
#include "tavlo/parser/layout/line_geometry.h"
#include "tavlo/parser/layout/run_coalescing.h"
#include "tavlo/parser/layout/xycut/xycut.h"
#include "tavlo/parser/layout/xycut_boxes.h"

namespace tavlo::parser::layout {

namespace {
constexpr std::string_view kLogTarget = "tavlo::parser::layout";

uint32_t clamp_count(size_t n) {
  return static_cast<uint32_t>(std::min<size_t>(n, std::numeric_limits<uint32_t>::max()));
}

// Runs merged from the page's spans, all of them or a region's: a vector gives its own spans up, a
// compact list is read in place and only the merged spans are made again.
std::vector<TextSpan> all_runs(std::vector<TextSpan>& spans) {
  return coalesce_runs(std::move(spans));
}
std::vector<TextSpan> all_runs(SpanList& spans) {
  std::vector<TextSpan> runs = coalesce_runs_copy(spans);
  spans = SpanList();
  return runs;
}
std::vector<TextSpan> region_runs(std::vector<TextSpan>& spans, std::span<const size_t> positions) {
  std::vector<TextSpan> region;
  region.reserve(positions.size());
  for (const size_t i : positions) region.push_back(std::move(spans[i]));
  return coalesce_runs(std::move(region));
}
std::vector<TextSpan> region_runs(const SpanList& spans, std::span<const size_t> positions) {
  return coalesce_runs_copy(spans, positions);
}

template <class Spans>
std::vector<TextLine> lines_in_reading_order(LayoutAnalyzer& analyzer, Spans& spans,
                                             std::optional<std::vector<TextSpan>> coalesced) {
  if (spans.empty()) return {};
  // Runs merged beforehand are of use only when the page proves one region; on a page of very
  // many they are not kept through the segmentation, and that case merges them again.
  if (coalesced && coalesced->size() > limits::kMaxKeptPageRuns) coalesced.reset();
  std::vector<xycut::Block> boxes = xycut_blocks(spans);
  const xycut::XyCutConfig config = xycut_config(spans);
  const xycut::Segmentation segmentation = xycut::xycut_partition(boxes, config);
  TAVLO_LOG_DEBUG(kLogTarget, "XY-Cut segmented {} spans into {} groups, {} ambiguous ({})",
                  spans.size(), segmentation.groups.size(), segmentation.ambiguous,
                  xycut::debug_text(config));
  analyzer.reading_regions = clamp_count(segmentation.groups.size());
  analyzer.column_count = segmentation.column_count(boxes);
  analyzer.ambiguous_layout_regions = clamp_count(segmentation.ambiguous);
  std::vector<xycut::Block>().swap(boxes);  // not read again: lines are made from the spans

  if (segmentation.groups.size() < 2) {
    if (coalesced) {
      spans = Spans();
      return LayoutAnalyzer::lines_of_coalesced(std::move(*coalesced));
    }
    return LayoutAnalyzer::lines_of_coalesced(all_runs(spans));
  }
  // Each region merges its own runs; the whole page's are of no use here.
  coalesced.reset();

  std::vector<bool> taken(spans.size(), false);
  std::vector<TextLine> lines;
  std::vector<size_t> region;
  for (const std::vector<size_t>& group : segmentation.groups) {
    region.clear();
    for (size_t index : group) {
      if (index >= spans.size() || taken[index]) continue;
      taken[index] = true;
      region.push_back(index);
    }
    if (region.empty()) continue;
    for (TextLine& line : LayoutAnalyzer::lines_of_coalesced(region_runs(spans, region))) {
      lines.push_back(std::move(line));
    }
  }
  return lines;
}

// Labels (text set in another direction) standing before a line's first word or after its last
// more than margin_label_gap of that word away are a line of their own beside it: a note's label in
// the margin, level with a line of the paragraph it marks, is no word of that line.

void push_line(std::vector<TextLine>& lines, std::vector<TextSpan> spans) {
  const auto is_label = [](const TextSpan& s) { return s.label; };
  if (spans.size() < 2 || std::none_of(spans.begin(), spans.end(), is_label) ||
      std::all_of(spans.begin(), spans.end(), is_label)) {
    lines.push_back(TextLine::from_spans(std::move(spans)));
    return;
  }
  TextLine line = TextLine::from_spans(std::move(spans));
  std::vector<TextSpan>& all = line.spans;
  size_t first = 0;
  while (all[first].label) ++first;
  size_t end = all.size();
  while (all[end - 1].label) --end;
  const auto right_of = [](const TextSpan& s) { return s.x + std::max(s.width, 0.0f); };
  float before_end = -std::numeric_limits<float>::infinity();
  float before_size = 0.0f;
  for (size_t k = 0; k < first; ++k) {
    before_end = std::max(before_end, right_of(all[k]));
    before_size = std::max(before_size, std::fabs(all[k].font_size));
  }
  float after_size = 0.0f;
  for (size_t k = end; k < all.size(); ++k) {
    after_size = std::max(after_size, std::fabs(all[k].font_size));
  }
  float words_end = -std::numeric_limits<float>::infinity();
  for (size_t k = first; k < end; ++k) words_end = std::max(words_end, right_of(all[k]));
  const bool lead =
      first > 0 && all[first].x - before_end > margin_label_gap(before_size, all[first].font_size);
  const bool trail = end < all.size() &&
                     all[end].x - words_end > margin_label_gap(after_size, all[end - 1].font_size);
  if (!lead && !trail) {
    lines.push_back(std::move(line));
    return;
  }
  const size_t from = lead ? first : 0;
  const size_t to = trail ? end : all.size();
  if (lead) {
    lines.push_back(TextLine::from_spans(std::vector<TextSpan>(
        std::make_move_iterator(all.begin()),
        std::make_move_iterator(all.begin() + static_cast<std::ptrdiff_t>(from)))));
  }
  std::vector<TextSpan> rest(std::make_move_iterator(all.begin() + static_cast<std::ptrdiff_t>(to)),
                             std::make_move_iterator(all.end()));
  lines.push_back(TextLine::from_spans(std::vector<TextSpan>(
      std::make_move_iterator(all.begin() + static_cast<std::ptrdiff_t>(from)),
      std::make_move_iterator(all.begin() + static_cast<std::ptrdiff_t>(to)))));
  if (trail) lines.push_back(TextLine::from_spans(std::move(rest)));
}

}  // namespace

std::vector<TextLine> LayoutAnalyzer::group_spans_into_lines(
    std::vector<TextSpan> spans, std::optional<std::vector<TextSpan>> coalesced) {
  return lines_in_reading_order(*this, spans, std::move(coalesced));
}

std::vector<TextLine> LayoutAnalyzer::group_spans_into_lines(
    SpanList spans, std::optional<std::vector<TextSpan>> coalesced) {
  return lines_in_reading_order(*this, spans, std::move(coalesced));
}

std::vector<TextLine> LayoutAnalyzer::group_spans_into_lines_single_column(
    std::vector<TextSpan> spans) {
  if (spans.empty()) return {};
  return lines_of_coalesced(coalesce_runs(std::move(spans)));
}

std::vector<TextLine> LayoutAnalyzer::lines_of_coalesced(std::vector<TextSpan> spans) {
  if (spans.empty()) return {};
  for (TextSpan& s : spans) {
    if (s.width <= 0) s.width = estimate_text_width(s.text, s.font_size);
  }
  std::vector<TextLine> lines;
  std::vector<TextSpan> open;
  float ref_y = 0;
  float ref_size = 0;
  for (TextSpan& s : spans) {
    if (!open.empty()) {
      // Measured from the line's first span, so a slowly drifting baseline does not chain on.
      const float smaller = std::isnan(ref_size) ? s.font_size : std::min(ref_size, s.font_size);
      if (std::fabs(s.y - ref_y) <= 0.3f * smaller) {
        open.push_back(std::move(s));
        continue;
      }
      push_line(lines, std::move(open));
      open.clear();
    }
    ref_y = s.y;
    ref_size = s.font_size;
    open.push_back(std::move(s));
  }
  if (!open.empty()) push_line(lines, std::move(open));
  return attach_script_lines(std::move(lines));
}

}  // namespace tavlo::parser::layout
