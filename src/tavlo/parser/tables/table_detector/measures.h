// Small measures of texts and numbers that the table tests share: words, characters, medians,
// and the number forms of the detector's debug lines.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavlo::parser::table_detector {

// Pieces between runs of Unicode white space.
size_t word_count(std::string_view text);

// Unicode scalar values (a byte that starts no well-formed sequence counts as one).
size_t char_count(std::string_view text);

// A character of the CJK, Hangul or full-width blocks that the column tests widen their measures
// for: U+2E80-9FFF, U+AC00-D7AF, U+F900-FAFF, U+FF00-FFEF.
bool is_cjk_for_columns(char32_t c);
bool has_cjk_for_columns(std::string_view text);

// a-z, A-Z or the Unicode Alphabetic property.
bool is_alphabetic(char32_t c);
// a-z or the Unicode Lowercase property.
bool is_lower_case(char32_t c);

// The element at index n / 2 of the values sorted ascending in IEEE total order; NaN for none.
float upper_median(std::vector<float> values);

// Ascending order for stable sorts of positions: numbers by value (-0 equal to +0), every NaN
// after every number and equal to the other NaNs, so the NaNs keep their input order.
bool less_nan_last(float a, float b);

// A float in its shortest round-trip form with at least one digit after the point (248.0, 70.5).
std::string with_decimal(float value);
// [a, b, c] with each value as with_decimal writes it.
std::string decimal_list(std::span<const float> values);

}  // namespace tavlo::parser::table_detector
