// Which font size carries a page's body text, and which larger sizes may mark headings.
#pragma once

#include <cstdint>
#include <map>
#include <string_view>
#include <vector>

namespace tavlo::parser::layout {

struct FontStatistics {
  // Distinct sizes larger than body_size + 0.5, largest first.
  std::vector<float> heading_sizes;
  // Size in tenths of a point (truncated) -> non-white-space characters set in it. Callers only
  // ever add to it.
  std::map<int32_t, uint64_t> size_histogram;
  float body_size = 0.0f;

  // Characters (scalar values) of the text that are not Unicode white space.
  static uint64_t weight_of(std::string_view text);

  // font_size x 10 truncated toward zero and saturated; NaN gives 0. 11.96 counts as 119.
  static int32_t histogram_key(float font_size);

  // How every caller feeds one span: its weight goes under its size's key; a span without
  // visible characters creates no key.
  void add(std::string_view text, float font_size);

  // Body size = the heaviest key / 10 (ties to the larger key), 12.0 for an empty histogram
  // (heading sizes then stay as they were); heading sizes = every key / 10 above body + 0.5.
  void analyze();

  bool operator==(const FontStatistics&) const = default;
};

}  // namespace tavlo::parser::layout
