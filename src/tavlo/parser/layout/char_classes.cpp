/*
 * Sorts code points into classes: the two script tests compare against fixed ranges, while the
 * letter properties are looked up in ICU's Unicode data and so follow the ICU version in use.
 */
#include "tavlo/parser/layout/char_classes.h"

#include <unicode/uchar.h>

namespace tavlo::parser::layout {

bool is_cjk_unspaced(char32_t c) {
  // The first range starts at the ideographic space, so U+3000 counts too.
  return (c >= 0x3000 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x4DBF) ||
         (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x20000 && c <= 0x2A6DF) ||
         (c >= 0x2A700 && c <= 0x2EBEF);
}

bool is_hangul(char32_t c) {
  return (c >= 0x1100 && c <= 0x11FF) || (c >= 0x3130 && c <= 0x318F) ||
         (c >= 0xA960 && c <= 0xA97F) || (c >= 0xAC00 && c <= 0xD7FF);
}

bool is_alphabetic(char32_t c) {
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC);
}
bool is_lowercase(char32_t c) {
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_LOWERCASE);
}
bool is_uppercase(char32_t c) {
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_UPPERCASE);
}

}  // namespace tavlo::parser::layout
