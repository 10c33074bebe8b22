// Band cuts between lines: a line spanning two text columns, and a boundary under or over which
// a region reads as two columns.
#pragma once

#include <optional>
#include <span>

#include "tavlo/parser/layout/xycut/boxes.h"
#include "tavlo/parser/layout/xycut/xycut.h"

namespace tavlo::parser::xycut {

// What a band search decided.
struct BandResult {
  enum class Kind { NotFound, Parts, Leaf } kind = Kind::NotFound;
  Parts parts;
};

// A line spanning two text columns (a title or a wide caption in the middle of a two-column
// area) cut out as a band between the text above and below it.
BandResult spanning_band(std::span<const Block> work, const XyCutConfig& config, float min_x,
                         float max_right);

// A boundary between lines such that the part of the region on one side of it reads as two
// text columns: the position between the two lines, or none.
std::optional<float> column_band(std::span<const Block> work, const XyCutConfig& config);

}  // namespace tavlo::parser::xycut
