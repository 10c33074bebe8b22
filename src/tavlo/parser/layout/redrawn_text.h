// Text drawn twice in place. Some producers show a run a second time a fraction of a point to the
// side to fake a bold face the font lacks, glyph by glyph or a run at a time, or paint a title
// again over itself. A reader sees such text once; the layout is to read it once too.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "tavlo/parser/layout/span_list.h"

namespace tavlo::parser::layout {

// How near a second drawing of a run lies to the first, as a share of the font size: along each
// axis, origin to origin. Fake bold shifts by a few hundredths of an em. Real text that repeats a
// run stands further off: the next copy of a run on its line starts one advance on (only runs
// whose advance is wider than this are taken, so a repeated letter of a narrow or unmeasured
// font is not one), the same word on the next line a line pitch away, and a letter and its
// accent, or text over a rule, differ in text.
inline constexpr float kRedrawNearness = 0.1f;

// The direction a run's text advances in, as one key: its page-space angle to a whole degree,
// and whether the font is written vertically. Runs of different keys are never the same run.
uint16_t run_direction_key(float dx, float dy, bool vertical);

// Which spans of a page only draw again a span drawn before them: the same text (spaces that end
// it aside), the same font size and direction key (`directions`, one per span), both measured
// with a width above the nearness, and their origins within kRedrawNearness of the font size of
// each other along both axes. The first drawn stays; each later span is weighed against the
// spans that stay before it. Spans whose position, size or width is not a finite number are never
// marked. Takes about n log n steps in the spans, never a look at every pair.
std::vector<bool> redrawn_spans(const SpanList& spans, std::span<const uint16_t> directions);

}  // namespace tavlo::parser::layout
