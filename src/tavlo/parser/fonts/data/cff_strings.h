// The 391 standard strings of the Compact Font Format: string identifiers below 391 name these
// instead of an entry of the font's own String INDEX.
// Generated data (cff_strings.cpp, by scripts/datagen/gen_cff_strings.py); see README here.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tavlo::parser::cff_strings {

inline constexpr size_t STANDARD_STRING_COUNT = 391;

// Index = SID: ".notdef" (0) to "Semibold" (390).
extern const std::array<std::string_view, STANDARD_STRING_COUNT> STANDARD_STRINGS;

inline std::optional<std::string_view> standard_string(uint32_t sid) {
  if (sid >= STANDARD_STRING_COUNT) return std::nullopt;
  return STANDARD_STRINGS[sid];
}

}  // namespace tavlo::parser::cff_strings
