// Grouping a page's spans into lines in reading order.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <utility>

#include "morvel_shared/log.h"
#include "tavlo/parser/layout/analyzer.h"
#include "tavlo/parser/layout/run_coalescing.h"
#include "tavlo/parser/layout/xycut.h"
#include "tavlo/parser/layout/xycut_boxes.h"

namespace tavlo::parser::layout {

namespace {
constexpr std::string_view kLogTarget = "tavlo::parser::layout";

uint32_t clamp_count(size_t n) {
  return static_cast<uint32_t>(std::min<size_t>(n, std::numeric_limits<uint32_t>::max()));
}

// Taking spans out of the page's list: a vector gives its own, a compact list makes them again.
std::vector<TextSpan> take_all(std::vector<TextSpan>& spans) { return std::move(spans); }
std::vector<TextSpan> take_all(SpanList& spans) {
  std::vector<TextSpan> all = spans.to_vector();
  spans = SpanList();
  return all;
}
TextSpan take(std::vector<TextSpan>& spans, size_t i) { return std::move(spans[i]); }
TextSpan take(const SpanList& spans, size_t i) { return spans.span(i); }

template <class Spans>
std::vector<TextLine> lines_in_reading_order(LayoutAnalyzer& analyzer, Spans& spans,
                                             std::optional<std::vector<TextSpan>> coalesced) {
  if (spans.empty()) return {};
  const std::vector<xycut::Block> boxes = xycut_blocks(spans);
  const xycut::XyCutConfig config = xycut_config(spans);
  const xycut::Segmentation segmentation = xycut::xycut_partition(boxes, config);
  TAVLO_LOG_DEBUG(kLogTarget, "XY-Cut segmented {} spans into {} groups, {} ambiguous ({})",
                  spans.size(), segmentation.groups.size(), segmentation.ambiguous,
                  xycut::debug_text(config));
  analyzer.reading_regions = clamp_count(segmentation.groups.size());
  analyzer.column_count = segmentation.column_count(boxes);
  analyzer.ambiguous_layout_regions = clamp_count(segmentation.ambiguous);

  if (segmentation.groups.size() < 2) {
    if (coalesced) {
      spans = Spans();
      return LayoutAnalyzer::lines_of_coalesced(std::move(*coalesced));
    }
    return LayoutAnalyzer::group_spans_into_lines_single_column(take_all(spans));
  }
  // Each region merges its own runs; the whole page's are of no use here.
  coalesced.reset();

  std::vector<bool> taken(spans.size(), false);
  std::vector<TextLine> lines;
  for (const std::vector<size_t>& group : segmentation.groups) {
    std::vector<TextSpan> region;
    region.reserve(group.size());
    for (size_t index : group) {
      if (index >= spans.size() || taken[index]) continue;
      taken[index] = true;
      region.push_back(take(spans, index));
    }
    for (TextLine& line : LayoutAnalyzer::group_spans_into_lines_single_column(std::move(region))) {
      lines.push_back(std::move(line));
    }
  }
  return lines;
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
      lines.push_back(TextLine::from_spans(std::move(open)));
      open.clear();
    }
    ref_y = s.y;
    ref_size = s.font_size;
    open.push_back(std::move(s));
  }
  if (!open.empty()) lines.push_back(TextLine::from_spans(std::move(open)));
  return attach_script_lines(std::move(lines));
}

}  // namespace tavlo::parser::layout
