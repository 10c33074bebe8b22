// Where a page's blocks stand: in its body, or in the running head or footer above and below it.
// The clean-up takes a line holding only a number for a page number there, and for text in the
// body.
#pragma once

#include <vector>

#include "tavlo/model/page.h"

namespace tavlo::render::margins {

// The share of the page's height, at its top and at its bottom, that a running head or a footer
// stands within. Wider than the band the layout clears of page numbers by itself: a running head
// with its page number is often set just below that band (R manuals: 6 to 8 per cent from the
// top), a footer just above it (up to 13 per cent from the bottom).
inline constexpr float kBand = 0.15f;
// The gap, in font sizes, that sets a head or a foot in that band apart from the body. A body's
// lines follow one another more closely (a fifth of a size between one line's baseline and the
// next one's top); footers stand from about nine tenths of a size away (camelot's agstat, the
// ICDAR us-031a).
inline constexpr float kGapSizes = 0.5f;
// Further in, up to this share, a block is a head or a foot only when it stands far apart from
// the body, as the page number of a page shrunk onto a larger one does (the specimen pages of
// texnegar-doc, 22 per cent from the bottom).
inline constexpr float kFarBand = 0.25f;
inline constexpr float kFarGapSizes = 2.0f;
// Blocks whose tops (heads) or baselines (feet) lie within this many of the first block's font
// sizes of its own stand beside it, on its line, as a running head beside its page number does.
inline constexpr float kLevelSizes = 0.5f;

// For each of the page's elements, whether it is known to stand in the page's body. The head is
// the run of blocks taken from the top of the page down: the highest block and those level with
// it, then each next block while the gap between the run's lowest baseline and its top is less
// than kGapSizes times the largest font size on either side of that gap. Of the blocks level with
// the highest, the one that ends highest counts: a running head merged with lines under it still
// leaves its page number's line. The run is a head when its lowest baseline lies within kBand of
// the page's height from the top; and likewise with kFarGapSizes and kFarBand when the run is the
// highest row alone and some block is left below it. The foot is taken the same way from the bottom
// of the page up, from baselines to tops. A block in neither is in the body. A block without a
// finite place, or on a page without a visible area, is not known to stand anywhere and is not
// marked as in the body.
std::vector<bool> body_blocks(const model::Page& page);

}  // namespace tavlo::render::margins
