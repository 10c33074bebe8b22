#include "morvel_shared/markdown.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace morvel_shared::markdown {

namespace {

bool is_ascii_punctuation(unsigned char c) {
  return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) ||
         (c >= 0x7B && c <= 0x7E);
}

bool followed_by_ascii_punctuation(std::string_view s, size_t i) {
  return i + 1 < s.size() && is_ascii_punctuation(static_cast<unsigned char>(s[i + 1]));
}

// Decodes the character at byte `i`, advancing `i`; a malformed sequence reads as U+FFFD.
char32_t next_char(std::string_view s, size_t& i) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(s.data());
  const auto length = static_cast<int32_t>(s.size());
  auto pos = static_cast<int32_t>(i);
  UChar32 c = 0;
  U8_NEXT(bytes, pos, length, c);
  i = static_cast<size_t>(pos);
  return c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
}

bool is_white_space(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }

struct Unit {
  ByteRange range;
  char32_t last = 0;
};

std::vector<Unit> unit_list(std::string_view text, size_t offset) {
  std::vector<Unit> out;
  size_t i = 0;
  while (i < text.size()) {
    const size_t start = i;
    if (text[i] == '\\' && followed_by_ascii_punctuation(text, i)) {
      out.push_back({{start + offset, start + 2 + offset}, static_cast<char32_t>(text[i + 1])});
      i += 2;
      continue;
    }
    const char32_t c = next_char(text, i);
    out.push_back({{start + offset, i + offset}, c});
  }
  return out;
}

}  // namespace

bool is_flanking_neutral(char32_t c) {
  const auto cp = static_cast<UChar32>(c);
  if (u_isUWhiteSpace(cp)) return true;
  const bool control = c <= 0x1F || (c >= 0x7F && c <= 0x9F);
  const auto type = u_charType(cp);
  const bool numeric =
      type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
  return !(u_isUAlphabetic(cp) || numeric || control);
}

std::vector<ByteRange> units(std::string_view text, size_t offset) {
  std::vector<ByteRange> out;
  for (const auto& u : unit_list(text, offset)) out.push_back(u.range);
  return out;
}

std::optional<ByteRange> emphasis_span(std::string_view text, std::optional<char32_t> previous,
                                       std::optional<char32_t> next) {
  size_t start = text.size();
  size_t end = 0;
  for (size_t i = 0; i < text.size();) {
    const size_t at = i;
    if (!is_white_space(next_char(text, i))) {
      if (start == text.size()) start = at;
      end = i;
    }
  }
  if (start >= end) return std::nullopt;

  // A delimiter run that touches a word character must have no punctuation on its inner side,
  // or it stops flanking; move the markers inward past such punctuation.
  if (start == 0 && previous && !is_flanking_neutral(*previous)) {
    size_t moved = end;
    for (const auto& u : unit_list(text.substr(0, end), 0)) {
      if (!is_flanking_neutral(u.last)) {
        moved = u.range.start;
        break;
      }
    }
    start = moved;
  }
  if (end == text.size() && next && !is_flanking_neutral(*next)) {
    size_t moved = start;
    for (const auto& u : unit_list(text.substr(start), start)) {
      if (!is_flanking_neutral(u.last)) moved = u.range.end;
    }
    end = moved;
  }
  if (start < end) return ByteRange{start, end};
  return std::nullopt;
}

bool starts_character_reference(std::string_view after) {
  const size_t semicolon = after.substr(0, kCharacterReferenceReach).find(';');
  if (semicolon == std::string_view::npos || semicolon == 0) return false;
  const std::string_view r = after.substr(0, semicolon);
  auto all_of = [](std::string_view s, auto pred) {
    for (char c : s) {
      if (!pred(static_cast<unsigned char>(c))) return false;
    }
    return true;
  };
  auto is_digit = [](unsigned char c) { return c >= '0' && c <= '9'; };
  auto is_hex = [&](unsigned char c) {
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  };
  auto is_letter = [](unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (r[0] == '#') {
    if (r.size() >= 2 && (r[1] == 'x' || r[1] == 'X')) {
      const auto digits = r.substr(2);
      return !digits.empty() && digits.size() <= 6 && all_of(digits, is_hex);
    }
    const auto digits = r.substr(1);
    return !digits.empty() && digits.size() <= 7 && all_of(digits, is_digit);
  }
  return r.size() >= 2 && r.size() <= 32 && is_letter(static_cast<unsigned char>(r[0])) &&
         all_of(r, [&](unsigned char c) { return is_letter(c) || is_digit(c); });
}

std::string link_destination(std::string_view dest, bool table) {
  bool plain = !dest.empty();
  int depth = 0;
  for (char ch : dest) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == ' ' || c == '<' || c == '>' || c < 0x20 || c == 0x7F) plain = false;
    if (c == '(') ++depth;
    if (c == ')' && --depth < 0) plain = false;
  }
  if (depth != 0) plain = false;

  std::string out;
  out.reserve(dest.size() + 2);
  if (!plain) out += '<';
  for (size_t i = 0; i < dest.size(); ++i) {
    const char c = dest[i];
    switch (c) {
      case '<':
      case '>':
        out += '\\';
        out += c;
        break;
      case '\\': {
        const bool last = i + 1 == dest.size();
        const bool before_special = !last && (followed_by_ascii_punctuation(dest, i) ||
                                              dest[i + 1] == '\n' || dest[i + 1] == '\r');
        out += (last || before_special) ? "\\\\" : "\\";
        break;
      }
      case '&':
        if (starts_character_reference(dest.substr(i + 1))) out += '\\';
        out += '&';
        break;
      case '|':
        if (table) out += '\\';
        out += '|';
        break;
      case '\n':
        out += "%0A";
        break;
      case '\r':
        out += "%0D";
        break;
      default:
        out += c;
    }
  }
  if (!plain) out += '>';
  return out;
}

namespace {

size_t backtick_run(std::string_view s, size_t i) {
  size_t j = i;
  while (j < s.size() && s[j] == '`') ++j;
  return j - i;
}

// Start of the next maximal run of exactly `length` backticks at or after `from`.
std::optional<size_t> closing_run(std::string_view s, size_t from, size_t length) {
  size_t i = from;
  while (i < s.size()) {
    if (s[i] != '`') {
      ++i;
      continue;
    }
    const size_t run = backtick_run(s, i);
    if (run == length) return i;
    i += run;
  }
  return std::nullopt;
}

void append_link_text(std::string& out, std::string_view text, bool table) {
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '\\') {
      if (followed_by_ascii_punctuation(text, i)) {
        out.append(text.substr(i, 2));
        i += 2;
      } else {
        // A lone backslash at the end would escape the closing bracket.
        out += i + 1 == text.size() ? "\\\\" : "\\";
        ++i;
      }
      continue;
    }
    if (c == '`') {
      // A code span binds tighter than the brackets: copy it as it stands.
      const size_t run = backtick_run(text, i);
      const auto close = closing_run(text, i + run, run);
      if (!close) {
        out.append(text.substr(i, run));
        i += run;
        continue;
      }
      const size_t stop = *close + run;
      for (size_t k = i; k < stop; ++k) {
        const char d = text[k];
        if (d == '\n' || d == '\r') {
          out += ' ';
        } else if (d == '|' && table && (k == 0 || text[k - 1] != '\\')) {
          out += "\\|";
        } else {
          out += d;
        }
      }
      i = stop;
      continue;
    }
    switch (c) {
      case '\n':
      case '\r':
        out += ' ';
        break;
      case '[':
      case ']':
        out += '\\';
        out += c;
        break;
      case '|':
        if (table) out += '\\';
        out += '|';
        break;
      default:
        out += c;
    }
    ++i;
  }
}

void append_title(std::string& out, std::string_view title, bool table) {
  for (size_t i = 0; i < title.size(); ++i) {
    const char c = title[i];
    switch (c) {
      case '\n':
      case '\r':
        out += ' ';
        break;
      case '"':
        out += "\\\"";
        break;
      case '&':
        if (starts_character_reference(title.substr(i + 1))) out += '\\';
        out += '&';
        break;
      case '\\':
        out += (i + 1 == title.size() || followed_by_ascii_punctuation(title, i)) ? "\\\\" : "\\";
        break;
      case '|':
        if (table) out += '\\';
        out += '|';
        break;
      default:
        out += c;
    }
  }
}

}  // namespace

std::string link_title(std::string_view title, bool table) {
  if (title.empty()) return {};
  std::string out = " \"";
  append_title(out, title, table);
  out += '"';
  return out;
}

std::string link(std::string_view text, std::string_view destination,
                 std::optional<std::string_view> title, bool table) {
  std::string out = "[";
  append_link_text(out, text, table);
  out += "](";
  out += link_destination(destination, table);
  if (title) out += link_title(*title, table);
  out += ')';
  return out;
}

std::string image(std::string_view alt_text, std::string_view destination, bool table) {
  // Runs of white space become one blank, none at the ends.
  std::string alt;
  bool pending_blank = false;
  for (size_t i = 0; i < alt_text.size();) {
    const size_t at = i;
    if (is_white_space(next_char(alt_text, i))) {
      pending_blank = !alt.empty();
      continue;
    }
    if (pending_blank) alt += ' ';
    pending_blank = false;
    alt.append(alt_text.substr(at, i - at));
  }

  std::string out = "![";
  for (size_t i = 0; i < alt.size(); ++i) {
    const char c = alt[i];
    switch (c) {
      case '<':
      case '[':
      case '\\':
      case ']':
      case '`':
        out += '\\';
        out += c;
        break;
      case '&':
        if (starts_character_reference(std::string_view(alt).substr(i + 1))) out += '\\';
        out += '&';
        break;
      case '|':
        if (table) out += '\\';
        out += '|';
        break;
      default:
        out += c;
    }
  }
  out += "](";
  out += link_destination(destination, table);
  out += ')';
  return out;
}

}  // namespace morvel_shared::markdown
