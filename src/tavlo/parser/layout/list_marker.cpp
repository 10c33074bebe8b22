/*
 * Decides from a line's text alone whether it opens a list item or is just a section number.
 * Marker detection skips leading white space, tries a bullet first and then a short number with
 * its punctuation, and returns the byte offset where the item's text starts. Dashes are the hard
 * case, since one may be a bullet, a minus sign or half of a page number's frame, so the bullet
 * path rules out the other two. The section number test is separate and looks at the whole trimmed
 * line.
 */
#include "tavlo/parser/layout/list_marker.h"

#include "morvel_shared/roman.h"
#include "morvel_shared/utf8.h"

namespace tavlo::parser::layout {

namespace utf8 = morvel_shared::utf8;

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Length in bytes of the white space at the start of the text.
size_t white_space_prefix(std::string_view text) {
  return text.size() - utf8::trim_start(text).size();
}

// A number framed by dashes, "- 12 -", "–12–" or "— iv —": a page number's frame, not a list
// item's marker.
bool is_dashed_number(std::string_view text) {
  const auto is_dash = [](char32_t c) { return c == 0x2D || c == 0x2013 || c == 0x2014; };
  text = utf8::trim(text);
  size_t i = 0;
  if (text.empty() || !is_dash(utf8::decode(text, i))) return false;
  std::string_view rest = utf8::trim_start(text.substr(i));
  size_t digits = 0;
  while (digits < rest.size() && is_digit(rest[digits])) ++digits;
  // With no digits, `digits` counts roman letters instead, and the run must have a value as a
  // roman number.
  if (digits == 0) {
    while (digits < rest.size() &&
           std::string_view("ivxlcdmIVXLCDM").find(rest[digits]) != std::string_view::npos) {
      ++digits;
    }
    if (!morvel_shared::roman::value(rest.substr(0, digits))) return false;
  }
  rest = utf8::trim_start(rest.substr(digits));
  size_t end = 0;
  // The closing dash must be the last character, so "- 12 - notes" is not a frame and can still be
  // a bulleted item.
  return !rest.empty() && is_dash(utf8::decode(rest, end)) && end == rest.size();
}

}  // namespace

// The hyphen and the en dash are also number signs, so a match here alone does not prove a list
// item; opens_a_list_item makes the further check.
bool is_bullet_glyph(char32_t c) {
  switch (c) {
    case 0x002D:
    case 0x002A:
    case 0x00B7:
    case 0x2013:
    case 0x2014:
    case 0x2022:
    case 0x2192:
    case 0x203B:
    case 0x2219:
    case 0x25A0:
    case 0x25A1:
    case 0x25AA:
    case 0x25AB:
    case 0x25B6:
    case 0x25B7:
    case 0x25B9:
    case 0x25BA:
    case 0x25C0:
    case 0x25C1:
    case 0x25C2:
    case 0x25C3:
    case 0x25C6:
    case 0x25C7:
    case 0x25CB:
    case 0x25CE:
    case 0x25CF:
    case 0x25E6:
    case 0x25FC:
    case 0x25FE:
    case 0x2605:
    case 0x2606:
    case 0x261E:
    case 0x3147:
    case 0x318D:
      return true;
    default:
      return (c >= 0x2460 && c <= 0x24FF) || (c >= 0x2776 && c <= 0x2793) ||
             (c >= 0x3200 && c <= 0x32FF);
  }
}

bool is_number_sign(char32_t c) {
  return c == 0x2D || c == 0x2012 || c == 0x2013 || c == 0x2212 || c == 0xFE63 || c == 0xFF0D;
}

bool opens_with_signed_number(std::string_view text) {
  text = utf8::trim_start(text);
  if (text.empty()) return false;
  size_t i = 0;
  if (!is_number_sign(utf8::decode(text, i))) return false;
  if (i >= text.size()) return false;
  // The digit must touch the sign: "-5" and "-.5" are signed numbers, "- 5" is not.
  if (is_digit(text[i])) return true;
  return text[i] == '.' && i + 1 < text.size() && is_digit(text[i + 1]);
}

bool opens_a_list_item(std::string_view text) {
  text = utf8::trim_start(text);
  if (text.empty()) return false;
  size_t i = 0;
  if (!is_bullet_glyph(utf8::decode(text, i))) return false;
  return !opens_with_signed_number(text);
}

std::optional<ListMarker> detect_list_marker(std::string_view text) {
  const size_t lead = white_space_prefix(text);
  const std::string_view rest = text.substr(lead);
  if (rest.empty()) return std::nullopt;
  // "- 12 -" passes the first test because a space follows its dash, so the frame needs its own
  // check. Text refused here starts with no digit if it starts with a dash, and so ends as no
  // marker below.
  if (opens_a_list_item(rest) && !is_dashed_number(rest)) {
    size_t glyph_end = 0;
    // Called only to move glyph_end past the glyph, which may take several bytes.
    utf8::decode(rest, glyph_end);
    const size_t gap = white_space_prefix(rest.substr(glyph_end));
    // White space after a bullet is optional. For two spaces, U+2022 (three bytes), a space and
    // "item", text_start is 2 + 3 + 1 = 6.
    return ListMarker{ListMarker::Kind::Bullet, 0, lead + glyph_end + gap};
  }
  size_t digits = 0;
  while (digits < rest.size() && is_digit(rest[digits])) ++digits;
  // A number that ends the text has no punctuation to read, and four digits, as in "2024.", are
  // too many for a marker.
  if (digits < 1 || digits > 3 || digits >= rest.size()) return std::nullopt;
  const char punct = rest[digits];
  if (punct != '.' && punct != ')') return std::nullopt;
  const std::string_view after = rest.substr(digits + 1);
  const size_t gap = white_space_prefix(after);
  // Text right after the punctuation means a decimal or a section number such as "1.5", while "3."
  // alone is still a marker.
  if (!after.empty() && gap == 0) return std::nullopt;
  uint32_t number = 0;
  for (size_t k = 0; k < digits; ++k) number = number * 10 + static_cast<uint32_t>(rest[k] - '0');
  return ListMarker{ListMarker::Kind::Numbered, number, lead + digits + 1 + gap};
}

bool is_bare_section_number(std::string_view text) {
  std::string_view r = utf8::trim(text);
  if (r.empty()) return false;
  if (r.back() == '.') {
    if (r.size() == 1) return false;
    // Only one final dot is dropped: "1.2." is read as "1.2", but "1.." leaves "1.", whose empty
    // second part fails.
    r.remove_suffix(1);
  }
  size_t parts = 0;
  bool numeric = true;
  for (size_t start = 0; numeric;) {
    const size_t dot = r.find('.', start);
    const std::string_view part =
        r.substr(start, dot == std::string_view::npos ? r.npos : dot - start);
    ++parts;
    // The first bad part ends the loop through its condition; "1.2.3.4.5" fails at its fifth part.
    numeric = parts <= 4 && !part.empty() && part.size() <= 3;
    for (char c : part) numeric = numeric && is_digit(c);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (numeric) return true;
  // r cannot be empty here, so the loop below has at least one letter to test.
  if (r.size() <= 6) {
    bool roman = true;
    for (char c : r) roman = roman && (c == 'I' || c == 'V' || c == 'X' || c == 'L' || c == 'C');
    if (roman) return true;
  }
  return r.size() == 1 && r[0] >= 'A' && r[0] <= 'Z';
}

}  // namespace tavlo::parser::layout
