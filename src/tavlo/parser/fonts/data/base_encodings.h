// The three predefined simple-font encodings (WinAnsiEncoding, MacRomanEncoding,
// StandardEncoding) as Unicode values by code, glyph names already replaced through the glyph
// list.
// Generated data (base_encodings.cpp, by scripts/datagen/gen_base_encodings.py); see README here.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace tavlo::parser::data {

// Entry of a code the encoding leaves empty.
inline constexpr uint32_t NO_CHAR = 0xFFFFFFFF;

using BaseTable = std::array<uint32_t, 256>;

extern const BaseTable WIN_ANSI_ENCODING;   // 224 codes with a character
extern const BaseTable MAC_ROMAN_ENCODING;  // 208 codes with a character
extern const BaseTable STANDARD_ENCODING;   // 149 codes with a character

}  // namespace tavlo::parser::data
