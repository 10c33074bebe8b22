// Fourteen bare CFF font programs that stand in for fonts a document names without embedding:
// sans-serif, serif and fixed-pitch families in four faces each, a symbol face and a dingbats
// face. Origins and licences are listed in README here.
// Generated data (substitute_fonts_data.cpp, by scripts/datagen/gen_substitute_fonts_data.py).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace tavlo::parser::data {

using FontBytes = std::span<const uint8_t>;

// Faces of a family, indexed 0 regular, 1 bold, 2 italic, 3 bold italic.
using FontFamily = std::array<FontBytes, 4>;

const FontFamily& sans_serif_fonts();
const FontFamily& serif_fonts();
const FontFamily& fixed_pitch_fonts();

// Glyphs carry the Symbol and ZapfDingbats glyph names, and the program's built-in encoding is
// the font's own, so codes select glyphs without any /Encoding.
FontBytes symbol_font();
FontBytes dingbats_font();

}  // namespace tavlo::parser::data
