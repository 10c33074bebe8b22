// Measures of a line shared by block grouping and heading detection.
#pragma once

#include <cstddef>
#include <string_view>

#include "tavlo/parser/layout/text_line.h"

namespace tavlo::parser::layout {

// The largest of the line's x and every span's x + width; NaN operands are skipped.
float right_edge(const TextLine& line);
float centre(const TextLine& line);

// How far a label (text set in another direction) stands off a line's start or end to stand beside
// it in the margin rather than among its words: two sizes of the line, or half a size for a label
// at most three quarters of the line's size (a small version mark beside a changed line).
float margin_label_gap(float label_size, float line_size);

// Characters that are neither white space nor ASCII punctuation.
size_t letter_count(std::string_view text);

// Every span whose text is not blank is bold, and there is at least one.
bool is_all_bold(const TextLine& line);

// Bold spans hold more than half of the line's text bytes.
bool is_mostly_bold(const TextLine& line);

// The text without white space at its end.
std::string_view trim_end(std::string_view text);

// Pieces of the text between runs of white space.
size_t word_count(std::string_view text);

}  // namespace tavlo::parser::layout
