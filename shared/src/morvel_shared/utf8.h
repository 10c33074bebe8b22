// UTF-8 encoding, decoding and validation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace morvel_shared::utf8 {

// Appends the UTF-8 form of c; a value that is not a Unicode scalar value (a surrogate or above
// U+10FFFF) is written as U+FFFD so the output stays valid UTF-8.
inline void append(std::string& out, char32_t c) {
  if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = 0xFFFD;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

inline std::string encode(char32_t c) {
  std::string out;
  append(out, c);
  return out;
}

// Decodes the character at s[i] and moves i past it. A byte that does not start a well-formed
// sequence gives U+FFFD and moves i by one.
inline char32_t decode(std::string_view s, size_t& i) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b0 = b(i);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  size_t len = 0;
  char32_t c = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
    c = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    c = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    c = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  }
  if (len == 0 || i + len > s.size() || b(i + 1) < lo || b(i + 1) > hi) {
    ++i;
    return 0xFFFD;
  }
  for (size_t k = 1; k < len; ++k) {
    if (k > 1 && (b(i + k) < 0x80 || b(i + k) > 0xBF)) {
      ++i;
      return 0xFFFD;
    }
    c = (c << 6) | (b(i + k) & 0x3F);
  }
  i += len;
  return c;
}

// The Unicode White_Space property.
constexpr bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Whether the text's first character is Unicode white space.
inline bool starts_with_white_space(std::string_view s) {
  if (s.empty()) return false;
  size_t i = 0;
  return is_white_space(decode(s, i));
}

// Whether the text's last character is Unicode white space.
inline bool ends_with_white_space(std::string_view s) {
  if (s.empty()) return false;
  size_t begin = s.size() - 1;
  while (begin > 0 && (static_cast<unsigned char>(s[begin]) & 0xC0) == 0x80) --begin;
  return is_white_space(decode(s, begin));
}

// The text without Unicode white space at its start.
inline std::string_view trim_start(std::string_view s) {
  size_t start = 0;
  while (start < s.size()) {
    size_t next = start;
    if (!is_white_space(decode(s, next))) break;
    start = next;
  }
  return s.substr(start);
}

// The text without Unicode white space at either end.
inline std::string_view trim(std::string_view s) {
  s = trim_start(s);
  size_t end = s.size();
  while (end > 0) {
    size_t begin = end - 1;
    while (begin > 0 && (static_cast<unsigned char>(s[begin]) & 0xC0) == 0x80) --begin;
    size_t probe = begin;
    const char32_t c = decode(s, probe);
    if (probe != end || !is_white_space(c)) break;
    end = begin;
  }
  return s.substr(0, end);
}

// The sequence at s[i]: a well-formed character of `length` bytes, or, when none starts there,
// the maximal subpart of one (at least one byte) that a decoder replaces by a single U+FFFD.
struct Sequence {
  size_t length;
  bool valid;
};

inline Sequence sequence_at(std::string_view s, size_t i) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b0 = b(i);
  if (b0 < 0x80) return {1, true};
  size_t len = 0;
  unsigned char lo = 0x80, hi = 0xBF;  // range of the first continuation byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return {1, false};
  }
  size_t k = 1;
  for (; k < len && i + k < s.size(); ++k) {
    const unsigned char c = b(i + k);
    if (c < (k == 1 ? lo : 0x80) || c > (k == 1 ? hi : 0xBF)) break;
  }
  return {k, k == len};
}

// One step of decoding with replacement: the character at s[i] and the bytes it spans or, where
// no well-formed character starts, the maximal subpart that one U+FFFD replaces (no character).
struct Chunk {
  size_t length;
  std::optional<char32_t> character;
};

inline Chunk chunk_at(std::string_view s, size_t i) {
  const Sequence seq = sequence_at(s, i);
  if (!seq.valid) return {seq.length, std::nullopt};
  return {seq.length, decode(s, i)};
}

inline bool is_valid(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    // Runs of ASCII, most of any text, are passed over eight bytes at a time.
    if (s.size() - i >= 8) {
      uint64_t word = 0;
      std::memcpy(&word, s.data() + i, 8);
      if ((word & 0x8080808080808080ULL) == 0) {
        i += 8;
        continue;
      }
    }
    const Sequence seq = sequence_at(s, i);
    if (!seq.valid) return false;
    i += seq.length;
  }
  return true;
}

// The bytes as UTF-8 text, each maximal invalid subpart replaced by one U+FFFD.
inline std::string lossy(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const Sequence seq = sequence_at(s, i);
    if (seq.valid) {
      out.append(s.substr(i, seq.length));
    } else {
      out.append("\xEF\xBF\xBD");
    }
    i += seq.length;
  }
  return out;
}

}  // namespace morvel_shared::utf8
