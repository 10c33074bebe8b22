// Constant data of the fourteen standard fonts: the advance widths of the twelve Latin faces in
// one shared glyph order, the Symbol and ZapfDingbats widths by code, and the Unicode values of
// the Symbol and ZapfDingbats built-in encodings.
// Generated data (core14_data.cpp, by scripts/datagen/gen_core14_data.py); see README here.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace tavlo::parser::core14_data {

inline constexpr size_t GLYPH_COUNT = 315;

// The Unicode characters of the glyphs every Latin core font has, ascending (no U+00A0, no
// U+00AD; U+F6C3 is the glyph commaaccent).
extern const std::array<uint32_t, GLYPH_COUNT> GLYPH_ORDER;

// Advance widths in thousandths of text space; entry i is the width of GLYPH_ORDER[i].
using WidthTable = std::array<uint16_t, GLYPH_COUNT>;
extern const WidthTable COURIER;
extern const WidthTable COURIER_BOLD;
extern const WidthTable COURIER_OBLIQUE;
extern const WidthTable COURIER_BOLD_OBLIQUE;
extern const WidthTable HELVETICA;
extern const WidthTable HELVETICA_BOLD;
extern const WidthTable HELVETICA_OBLIQUE;
extern const WidthTable HELVETICA_BOLD_OBLIQUE;
extern const WidthTable TIMES_ROMAN;
extern const WidthTable TIMES_BOLD;
extern const WidthTable TIMES_ITALIC;
extern const WidthTable TIMES_BOLD_ITALIC;

// Widths by code of the glyph each code selects in the font's own encoding; 0 where the code
// selects nothing.
extern const std::array<float, 256> SYMBOL_WIDTHS;
extern const std::array<float, 256> ZAPF_DINGBATS_WIDTHS;

// Unicode value by code of the font's own encoding, 0 for no character. Codes whose published
// mapping targets the private-use area have 0.
extern const std::array<uint32_t, 256> SYMBOL_UNICODE;
extern const std::array<uint32_t, 256> ZAPF_DINGBATS_UNICODE;

}  // namespace tavlo::parser::core14_data
