// List markers and section numbers, recognised from a line's text alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tavlo::parser::layout {

struct ListMarker {
  enum class Kind : uint8_t { Bullet = 0, Numbered = 1 };
  Kind kind = Kind::Bullet;
  // The value of a numbered marker's digits (0 to 999); 0 for a bullet.
  uint32_t number = 0;
  // Byte offset where the item's text begins: past leading white space, the marker, its
  // punctuation and the white space after it.
  size_t text_start = 0;

  bool operator==(const ListMarker&) const = default;
};

// The 34 bullet glyphs and the enclosed-number ranges (U+2460-24FF, U+2776-2793, U+3200-32FF).
// Kept apart from the table detector's bullet texts, which are a different list.
bool is_bullet_glyph(char32_t c);

// "-", U+2012, U+2013, U+2212, U+FE63, U+FF0D; "+" is not a sign here.
bool is_number_sign(char32_t c);

// A sign followed by a digit, or by "." and a digit, after leading white space.
bool opens_with_signed_number(std::string_view text);

// A bullet glyph after leading white space that is not the sign of a number.
bool opens_a_list_item(std::string_view text);

// A bullet, or 1 to 3 digits followed by "." or ")" and white space or the end of the text. A
// number framed by dashes ("- 12 -", "— iv —") is a page number, never a bulleted item.
std::optional<ListMarker> detect_list_marker(std::string_view text);

// A line that holds only a section number: up to four dot-separated parts of 1 to 3 digits, an
// upper-case roman number of up to 6 letters (I V X L C), or one capital letter; a final "." is
// allowed.
bool is_bare_section_number(std::string_view text);

}  // namespace tavlo::parser::layout
