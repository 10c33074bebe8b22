// How much of a page its painted images cover, and whether one image alone covers nearly all of
// it (a scanned page). The text pass records one rectangle per image it meets; the interpreter's
// frame turns them into the page's coverage.
#pragma once

#include <optional>
#include <span>

#include "tavlo/parser/content/clip.h"

namespace tavlo::parser::layout {

// Where an image painted under `ctm` lands: the box of the unit square's corners (a NaN
// coordinate passed over), cut by the clip. None when nothing of it is left (zero width or
// height, or wholly outside the clip).
std::optional<clip::Bounds> image_rectangle(const clip::Matrix& ctm, const clip::Bounds& clip);

// Area of the union of the rectangles: exact by a sweep over x up to 256 rectangles, sampled on a
// 400 x 400 grid over their bounding box above that, so tiled scans with thousands of tiles stay
// linear.
float union_area(std::span<const clip::Bounds> rects);

struct ImageCoverage {
  float coverage = 0.0f;             // union of the rectangles / page area, 0..1
  bool has_full_page_image = false;  // one rectangle alone covers at least 0.9 of the page
  bool operator==(const ImageCoverage&) const = default;
};

// The page area is that of the crop box; a page without area has no coverage.
ImageCoverage image_coverage(std::span<const clip::Bounds> rects, const clip::Bounds& crop_box);

}  // namespace tavlo::parser::layout
