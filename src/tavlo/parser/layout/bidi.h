// Right-to-left text: a quick test for RTL characters and the reordering of a line's characters
// from the order they were shown in into reading order.
#pragma once

#include <string>
#include <string_view>

namespace tavlo::parser::bidi {

// Characters of the Hebrew, Arabic, Syriac, Thaana, NKo, Samaritan and Mandaic blocks, Arabic
// Supplement and Extended-A, and the Arabic presentation forms. The Hebrew presentation forms
// (U+FB1D-FB4F) and U+0860-089F are deliberately not among them.
bool is_rtl_char(char32_t c);

// Whether any character of the text is an RTL character as above.
bool contains_rtl(std::string_view text);

// Text without RTL characters comes back byte for byte. Otherwise the text is reordered with the
// Unicode bidirectional algorithm, each paragraph on its own with its direction taken from its
// first strong character (left-to-right when it has none), without mirroring, and the result is
// normalised to NFKC (which turns Arabic presentation forms into the standard letters).
// A paragraph's separator stays at the end of its paragraph, after the reordered characters.
std::string reorder_bidi(std::string_view text);

}  // namespace tavlo::parser::bidi
