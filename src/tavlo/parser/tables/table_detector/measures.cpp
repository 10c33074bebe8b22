/*
 * Gives the table tests their measures of texts and numbers. The text loops have no step of their
 * own: utf8::decode moves the index past the character it reads. The alphabetic and lower-case
 * tests settle ASCII by range and leave other characters to ICU. The median and the ordering have
 * a fixed answer when NaN is present, and the two formatters write floats in one form for debug
 * lines.
 */
#include "tavlo/parser/tables/table_detector/measures.h"

#include <fmt/format.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <cmath>

#include "morvel_shared/floats.h"
#include "morvel_shared/utf8.h"

namespace tavlo::parser::table_detector {

namespace utf8 = morvel_shared::utf8;

size_t word_count(std::string_view text) {
  size_t words = 0;
  bool in_word = false;
  for (size_t i = 0; i < text.size();) {
    const bool space = utf8::is_white_space(utf8::decode(text, i));
    // A word is counted at its first character, so " a  b " gives 2 and a blank text gives 0.
    if (!space && !in_word) ++words;
    in_word = !space;
  }
  return words;
}

size_t char_count(std::string_view text) {
  size_t count = 0;
  for (size_t i = 0; i < text.size();) {
    utf8::decode(text, i);
    ++count;
  }
  return count;
}

bool is_cjk_for_columns(char32_t c) {
  return (c >= 0x2E80 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7AF) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFF00 && c <= 0xFFEF);
}

bool has_cjk_for_columns(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    // Every character of these blocks takes three bytes: skip ASCII quickly.
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      ++i;
      continue;
    }
    if (is_cjk_for_columns(utf8::decode(text, i))) return true;
  }
  return false;
}

bool is_alphabetic(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  return u_isUAlphabetic(static_cast<UChar32>(c));
}

bool is_lower_case(char32_t c) {
  if (c < 0x80) return c >= 'a' && c <= 'z';
  return u_isULowercase(static_cast<UChar32>(c));
}

float upper_median(std::vector<float> values) {
  if (values.empty()) return std::nanf("");
  // Under the total order equal values are the same bits, so the element that lands in the
  // middle is the one a full sort would put there.
  const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  // Only the middle element has to be in place, so no full sort is needed; 1, 2, 3, 4 gives 3, not
  // 2.5.
  std::nth_element(values.begin(), middle, values.end(), morvel_shared::floats::total_less<float>);
  return *middle;
}

bool less_nan_last(float a, float b) {
  // A plain a < b would make NaN equivalent to every number, which breaks the strict weak ordering
  // that sorts require.
  if (std::isnan(a)) return false;
  return std::isnan(b) || a < b;
}

std::string with_decimal(float value) {
  std::string text = fmt::format("{}", value);
  // Only digits and minus signs mean a whole number: 248 becomes 248.0, while 1e+20, inf and nan
  // stay as they are.
  if (text.find_first_not_of("-0123456789") == std::string::npos) text += ".0";
  return text;
}

std::string decimal_list(std::span<const float> values) {
  std::string out = "[";
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += ", ";
    out += with_decimal(values[i]);
  }
  out += "]";
  return out;
}

}  // namespace tavlo::parser::table_detector
