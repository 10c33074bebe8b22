// The Adobe Glyph List 2.0: glyph name to Unicode, the table every glyph-name lookup ends in.
// Generated data (agl_data.cpp, by scripts/datagen/gen_agl_data.py); see README here.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tavlo::parser::agl_data {

struct AglEntry {
  std::string_view name;
  // Names that the list maps to several characters keep only the first.
  uint32_t unicode;
};

inline constexpr size_t AGL_SIZE = 4281;

// Sorted by the bytes of the name; names are unique.
extern const std::array<AglEntry, AGL_SIZE> AGL;

// Exact, case-sensitive lookup by binary search.
inline std::optional<uint32_t> find(std::string_view name) {
  auto it = std::lower_bound(AGL.begin(), AGL.end(), name,
                             [](const AglEntry& e, std::string_view n) { return e.name < n; });
  if (it == AGL.end() || it->name != name) return std::nullopt;
  return it->unicode;
}

}  // namespace tavlo::parser::agl_data
