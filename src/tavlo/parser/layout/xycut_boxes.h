// The boxes and thresholds that the XY-cut segmentation works on, derived from text spans. The
// layout analysis and the table detector derive both from the same spans before they segment.
#pragma once

#include <span>
#include <vector>

#include "tavlo/parser/layout/span_list.h"
#include "tavlo/parser/layout/text_span.h"
#include "tavlo/parser/layout/xycut/xycut.h"

namespace tavlo::parser::layout {

// How far a span's text visibly reaches from its x: the measured width (or the estimate when
// none is above 0) less a quarter of the font size for each byte of trailing white space, never
// below 0. Ruled-grid and detected tables measure placed text the same way.
float visible_width(const TextSpan& span);

// The box of one span: x, baseline y, visible width, font size.
xycut::Block xycut_block(const TextSpan& span);

// One box per span, in span order.
std::vector<xycut::Block> xycut_blocks(std::span<const TextSpan> spans);
std::vector<xycut::Block> xycut_blocks(const SpanList& spans);

// The upper median of the spans' font sizes (the element at count / 2 of the ascending sort),
// or 12 without spans.
float median_font_size(std::span<const TextSpan> spans);

// Thresholds from the median font size m: min_x_gap max(5m, 60), min_y_gap max(3m, 36),
// min_gutter max(0.5m, 4).
xycut::XyCutConfig xycut_config(std::span<const TextSpan> spans);
xycut::XyCutConfig xycut_config(const SpanList& spans);

}  // namespace tavlo::parser::layout
