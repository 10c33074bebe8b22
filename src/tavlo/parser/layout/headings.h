// Helpers of heading detection that are worth testing on their own.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace tavlo::parser::layout {

// The heading level of a font size among the page's heading sizes (largest first): sizes within
// 2.0 of the size that opened a level share that level; 4 when no size matches.
uint8_t size_level(float size, const std::vector<float>& heading_sizes);

// Whether an upper line runs on into the lower one as one wrapped title or sentence: a short
// upper line, one line step apart, a lower line no longer than it, and a continuation signal
// (lower case or "(" opening the lower line, "," or "-" ending the upper one, or an upper line
// ending on a short function word).
bool wraps_into(std::string_view upper, std::string_view lower, float upper_y, float lower_y,
                float font_size);

}  // namespace tavlo::parser::layout
