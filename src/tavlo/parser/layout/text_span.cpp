#include "tavlo/parser/layout/text_span.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <utility>

#include "morvel_shared/icu_set_up.h"
#include "morvel_shared/utf8.h"

namespace tavlo::parser::layout {
namespace {

// Full Unicode lower-casing; ASCII names (nearly all font names) skip ICU.
std::string lower_case(std::string_view text) {
  bool ascii = true;
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
  }
  if (ascii) {
    std::string out(text);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
      .toLower(morvel_shared::icu_set_up::root_locale())
      .toUTF8String(out);
  return out;
}

bool contains_any(std::string_view haystack, std::initializer_list<std::string_view> needles) {
  for (const auto needle : needles) {
    if (haystack.find(needle) != std::string_view::npos) return true;
  }
  return false;
}

}  // namespace

FontName::FontName(std::string name) {
  const bool bold = font_name_is_bold(name);
  const bool italic = font_name_is_italic(name);
  shared_ = new Shared;
  shared_->name = std::move(name);
  shared_->bold = bold;
  shared_->italic = italic;
}

// At namespace scope: a function-local one would register its destructor on first use under a
// guard that a fork() could catch held.
const std::string kNoFontName;

const std::string& FontName::str() const {
  return shared_ != nullptr ? shared_->name : kNoFontName;
}

TextSpan::TextSpan(std::string text, FontName font_name, float x, float y, float font_size)
    : text(std::move(text)), font_name(std::move(font_name)), x(x), y(y), font_size(font_size) {
  is_bold = this->font_name.has_bold_word();
  is_italic = this->font_name.has_italic_word();
}

bool font_name_is_bold(std::string_view font_name) {
  return contains_any(lower_case(font_name), {"bold", "black", "heavy"});
}

bool font_name_is_italic(std::string_view font_name) {
  return contains_any(lower_case(font_name), {"italic", "oblique"});
}

bool is_wide_for_width_estimate(char32_t c) {
  return (c >= 0x4E00 && c <= 0x9FFF)       // CJK Unified Ideographs
         || (c >= 0x3400 && c <= 0x4DBF)    // Extension A
         || (c >= 0x20000 && c <= 0x2A6DF)  // Extension B
         || (c >= 0x2A700 && c <= 0x2B73F)  // Extension C
         || (c >= 0x2B740 && c <= 0x2B81F)  // Extension D
         || (c >= 0x2B820 && c <= 0x2CEAF)  // Extension E
         || (c >= 0x2CEB0 && c <= 0x2EBEF)  // Extension F
         || (c >= 0x3000 && c <= 0x303F)    // CJK Symbols and Punctuation
         || (c >= 0x3040 && c <= 0x309F)    // Hiragana
         || (c >= 0x30A0 && c <= 0x30FF)    // Katakana
         || (c >= 0xAC00 && c <= 0xD7AF)    // Hangul Syllables
         || (c >= 0x1100 && c <= 0x11FF)    // Hangul Jamo
         || (c >= 0x3130 && c <= 0x318F)    // Hangul Compatibility Jamo
         || (c >= 0xA960 && c <= 0xA97F)    // Hangul Jamo Extended-A
         || (c >= 0xD7B0 && c <= 0xD7FF);   // Hangul Jamo Extended-B
}

float estimated_em_width(char32_t c) {
  // The wide test comes first: the ideographic space counts a full em.
  if (is_wide_for_width_estimate(c)) return 1.0f;
  if (morvel_shared::utf8::is_white_space(c)) return 0.25f;
  return 0.5f;
}

float estimate_text_width(std::string_view text, float font_size) {
  float ems = 0.0f;
  for (size_t i = 0; i < text.size();)
    ems += estimated_em_width(morvel_shared::utf8::decode(text, i));
  return font_size * ems;
}

}  // namespace tavlo::parser::layout
