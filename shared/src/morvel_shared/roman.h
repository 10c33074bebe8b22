// Roman numerals, as pages of a front matter are numbered.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace morvel_shared::roman {

// The value of a roman numeral in its usual form ("iv", not "iiii"), written all in lower case or
// all in upper case, from 1 to 3999. None for any other text: "mid" and "Xi" are words or typos,
// not numbers.
inline std::optional<uint32_t> value(std::string_view text) {
  // The longest numeral up to 3999 ("MMMDCCCLXXXVIII") has 15 letters.
  if (text.empty() || text.size() > 15) return std::nullopt;
  const bool upper = text.front() >= 'A' && text.front() <= 'Z';
  static constexpr std::array<std::pair<uint32_t, std::string_view>, 13> kParts = {{{1000, "m"},
                                                                                    {900, "cm"},
                                                                                    {500, "d"},
                                                                                    {400, "cd"},
                                                                                    {100, "c"},
                                                                                    {90, "xc"},
                                                                                    {50, "l"},
                                                                                    {40, "xl"},
                                                                                    {10, "x"},
                                                                                    {9, "ix"},
                                                                                    {5, "v"},
                                                                                    {4, "iv"},
                                                                                    {1, "i"}}};
  std::string lower;
  for (const char c : text) {
    if (upper != (c >= 'A' && c <= 'Z')) return std::nullopt;
    lower += upper ? static_cast<char>(c - 'A' + 'a') : c;
  }
  // Read greedily from the largest part down: a numeral in its usual form is read whole, and
  // reads back the same when written out again.
  uint32_t total = 0;
  std::string_view rest = lower;
  for (const auto& [part_value, letters] : kParts) {
    // No part but "m" repeats more than three times, and only the one-letter parts repeat.
    for (int n = 0; n < (letters.size() == 1 ? 3 : 1) && rest.starts_with(letters); ++n) {
      rest.remove_prefix(letters.size());
      total += part_value;
    }
  }
  if (!rest.empty() || total == 0) return std::nullopt;
  // "vv", "lxl", "ixi" and the like read part by part but are no numerals.
  std::string written;
  uint32_t left = total;
  for (const auto& [part_value, letters] : kParts) {
    while (left >= part_value) {
      written += letters;
      left -= part_value;
    }
  }
  if (written != lower) return std::nullopt;
  return total;
}

}  // namespace morvel_shared::roman
