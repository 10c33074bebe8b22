// Character classes of line and block building: the CJK and Hangul range sets, and the Unicode
// letter properties, taken from ICU.
#pragma once

namespace tavlo::parser::layout {

// Han ideographs (unified, extension A, extensions B to F), kana and CJK symbols and punctuation:
// text in these scripts is written without spaces between words. Hangul is not among them.
bool is_cjk_unspaced(char32_t c);

// Hangul jamo (with the compatibility and extended blocks) and syllables.
bool is_hangul(char32_t c);

// Unicode Alphabetic, Lowercase and Uppercase properties.
bool is_alphabetic(char32_t c);
bool is_lowercase(char32_t c);
bool is_uppercase(char32_t c);

}  // namespace tavlo::parser::layout
