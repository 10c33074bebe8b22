// The text-column gutter check, shared with the band cut that looks for two columns under a line.
#pragma once

#include <cstddef>

namespace tavlo::parser::xycut {

// Two columns of at least three full lines each.
constexpr size_t kMinGutterBoxes = 6;

}  // namespace tavlo::parser::xycut
