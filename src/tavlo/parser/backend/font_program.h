// The font program the rasterizer paints a font with: the embedded program, or for a simple
// font without one a built-in substitute, together with how shown codes select its glyphs.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "tavlo/parser/backend/font_resolver.h"
#include "tavlo/parser/raw/document.h"

namespace tavlo::parser::backend {

// The program of a found font; none for composite fonts that are not Identity-encoded or embed
// nothing, and for simple fonts with neither a program nor a usable substitute.
std::optional<FontProgram> font_program_of(const raw::RawDocument& doc,
                                           const RawFontResolver& fonts, const FoundFont& found);

// A /BaseFont name as the substitute choice reads it: UTF-8 with invalid sequences replaced;
// the empty text when there is none.
std::string stand_in_name(std::optional<std::string_view> base_font);

}  // namespace tavlo::parser::backend
