/*
 * Trims, searches and cuts UTF-8 text, returning views into the caller's string, which must
 * outlive them. The white-space helpers step through whole characters with ICU's macros, forwards
 * or backwards, while the line helpers look only at the bytes of carriage returns and line feeds.
 */
#include "morvel_shared/refine/text.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace morvel_shared::refine::text {

namespace {

// The character starting at byte i and its length; a malformed byte reads as one non-space unit.
char32_t decode(std::string_view s, size_t i, size_t& length) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(s.data());
  auto pos = static_cast<int32_t>(i);
  UChar32 c = 0;
  U8_NEXT(bytes, pos, static_cast<int32_t>(s.size()), c);
  length = static_cast<size_t>(pos) - i;
  return c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
}

// The character ending just before byte `end` and its length.
char32_t decode_back(std::string_view s, size_t end, size_t& length) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(s.data());
  auto pos = static_cast<int32_t>(end);
  UChar32 c = 0;
  U8_PREV(bytes, 0, pos, c);
  length = end - static_cast<size_t>(pos);
  return c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
}

}  // namespace

// Wider than the ASCII blanks: the no-break space U+00A0 and the ideographic space U+3000 count
// too.
bool is_white_space(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }

std::string_view trim_start(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    size_t length = 0;
    if (!is_white_space(decode(s, i, length))) break;
    i += length;
  }
  return s.substr(i);
}

std::string_view trim_end(std::string_view s) {
  size_t end = s.size();
  while (end > 0) {
    size_t length = 0;
    if (!is_white_space(decode_back(s, end, length))) break;
    end -= length;
  }
  return s.substr(0, end);
}

std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

bool contains_white_space(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    size_t length = 0;
    if (is_white_space(decode(s, i, length))) return true;
    i += length;
  }
  return false;
}

// Takes off the whole run, so "a\r\r\n" gives "a"; `content` and `ending` together always make up
// the line again.
std::string_view content(std::string_view line) {
  size_t end = line.size();
  while (end > 0 && (line[end - 1] == '\n' || line[end - 1] == '\r')) --end;
  return line.substr(0, end);
}

std::string_view ending(std::string_view line) { return line.substr(content(line).size()); }

// A lone carriage return does not cut. "a\nb" gives "a\n" and "b", a final line feed adds no empty
// line, and empty text gives no lines.
std::vector<std::string_view> lines(std::string_view s) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (start < s.size()) {
    const size_t nl = s.find('\n', start);
    const size_t end = nl == std::string_view::npos ? s.size() : nl + 1;
    out.push_back(s.substr(start, end - start));
    start = end;
  }
  return out;
}

}  // namespace morvel_shared::refine::text
