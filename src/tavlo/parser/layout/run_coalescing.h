// Neighbouring runs of text: many producers show a word in pieces (a glyph per operation, pieces
// split by kerning, runs without widths). Coalescing glues such pieces back into one span; the
// spacing test decides whether joined texts need a space between them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "tavlo/parser/layout/span_list.h"
#include "tavlo/parser/layout/text_span.h"

namespace tavlo::parser::layout {

// The spans in reading order (baseline top to bottom, then left to right, with no tolerance on
// the baseline) with continuing pieces merged: a measured span that starts within -0.3 to 0.1
// of its font size after the previous one ends, in the same font and size, on its baseline; or
// a short unmeasured piece (fewer than 4 characters) glued to a chain of such pieces, widths
// estimated at 0.6 em a character. A span "is measured" here when its width is above 0. A turned
// span (a label) neither merges with an upright one nor takes one as a piece; turned spans merge
// where they stand in one column across the line, within half a size of each other, and only
// there: side by side they are lines of their own. Fewer than 2 spans come back as they are,
// unsorted.
std::vector<TextSpan> coalesce_runs(std::vector<TextSpan> spans);
// The same for spans the caller keeps compactly: only the spans that come out are made again.
std::vector<TextSpan> coalesce_runs_copy(const SpanList& spans);
// The same for the spans of `spans` at `positions`, as if they stood in a vector in that order.
std::vector<TextSpan> coalesce_runs_copy(const SpanList& spans, std::span<const size_t> positions);

// Joins the pieces of a word set up, down or upside down among a frame's lines (a glyph or a
// word per text object) into one run, as if drawn at once: each piece in `spans` that follows the
// piece before it in the same way and font, on its baseline, starting within -0.3 and 0.8 of a
// size of where that one ends, and measured, as both must be. A space parts the two where the gap
// is wider than a fifth of the piece's mean character width, as between neighbouring spans.
// `ways` holds each span's way in the frame: 0 along its lines, 1 up them, 2 back along them
// (upside down), 3 down them, anything else none; it comes back in step with the spans. O(n).
void join_turned_pieces(SpanList& spans, std::vector<uint8_t>& ways);

// Whether a space parts two pieces of one run read along its way, `after` starting `gap` on from
// where `before` ends and reaching `after_width` along it: the gap exceeds a fifth of `after`'s
// mean character width, as between neighbouring spans, and no space, nor a seam of two ideographs
// or kana, is there already.
bool gap_parts_pieces(std::string_view before, std::string_view after, float gap,
                      float after_width);

// Whether the texts of two neighbouring spans need a space between them when joined: the gap
// must exceed a fifth of the right span's mean character width, the seam must not lie between
// two ideographs or kana, and neither side may already hold a space there. Between a turned
// span (a label) and an upright one, or another turned one more than half a size across the line
// from it, only the last holds: a label is a word of its own, and so is each of its lines.
bool should_insert_space_between(const TextSpan& left, const TextSpan& right);

}  // namespace tavlo::parser::layout
