/*
 * Tallies visible characters by font size, then derives body and heading sizes from the tally;
 * analyze() must run again after further add() calls for its results to reflect them.
 */
#include "tavlo/parser/layout/font_statistics.h"

#include <algorithm>

#include "morvel_shared/floats.h"
#include "morvel_shared/utf8.h"

namespace tavlo::parser::layout {

uint64_t FontStatistics::weight_of(std::string_view text) {
  uint64_t weight = 0;
  // decode moves i past the character it reads, so the loop has no step.
  for (size_t i = 0; i < text.size();) {
    if (!morvel_shared::utf8::is_white_space(morvel_shared::utf8::decode(text, i))) ++weight;
  }
  return weight;
}

int32_t FontStatistics::histogram_key(float font_size) {
  const float tenths = font_size * 10.0f;
  return morvel_shared::floats::saturating_to<int32_t>(tenths);
}

void FontStatistics::add(std::string_view text, float font_size) {
  const uint64_t weight = weight_of(text);
  // Otherwise operator[] would insert a zero-weight key, and blank text alone would set the body
  // size.
  if (weight == 0) return;
  size_histogram[histogram_key(font_size)] += weight;
}

void FontStatistics::analyze() {
  if (size_histogram.empty()) {
    body_size = 12.0f;
    return;
  }
  auto best = size_histogram.begin();
  for (auto it = size_histogram.begin(); it != size_histogram.end(); ++it) {
    // Keys ascend, so with 50 characters each at 100 and 120, >= picks 120.
    if (it->second >= best->second) best = it;
  }
  body_size = static_cast<float>(best->first) / 10.0f;

  std::vector<float> sizes;
  for (const auto& [key, weight] : size_histogram) {
    const float size = static_cast<float>(key) / 10.0f;
    // With body 10.0, key 105 stays out and 106 gets in.
    if (size > body_size + 0.5f) sizes.push_back(size);
  }
  std::stable_sort(sizes.begin(), sizes.end(),
                   [](float a, float b) { return morvel_shared::floats::total_less(b, a); });
  heading_sizes = std::move(sizes);
}

}  // namespace tavlo::parser::layout
