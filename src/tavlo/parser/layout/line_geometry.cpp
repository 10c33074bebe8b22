/*
 * Measures a text line from its spans' positions, weight and UTF-8 text. The functions share no
 * state and change nothing they are given, so they can be called in any order. The loops over text
 * rely on utf8::decode moving the index past the character it reads.
 */
#include "tavlo/parser/layout/line_geometry.h"

#include <cmath>

#include "morvel_shared/floats.h"
#include "morvel_shared/utf8.h"

namespace tavlo::parser::layout {

namespace utf8 = morvel_shared::utf8;

float right_edge(const TextLine& line) {
  float edge = line.x;
  for (const TextSpan& s : line.spans)
    edge = morvel_shared::floats::max_skip_nan(edge, s.x + s.width);
  return edge;
}

// Without spans the right edge is line.x, so the centre is line.x too.
float centre(const TextLine& line) { return (line.x + right_edge(line)) / 2.0f; }

float margin_label_gap(float label_size, float line_size) {
  constexpr float kLabelGap = 2.0f;
  constexpr float kSmallLabel = 0.75f;
  constexpr float kSmallLabelGap = 0.5f;
  const float line = std::fabs(line_size);
  // Beside a line of size 10 a label of size 6 is small (6 <= 7.5) and needs a gap of 5; one of
  // size 8 needs 20.
  return std::fabs(label_size) <= kSmallLabel * line ? kSmallLabelGap * line : kLabelGap * line;
}

size_t letter_count(std::string_view text) {
  size_t count = 0;
  for (size_t i = 0; i < text.size();) {
    const char32_t c = utf8::decode(text, i);
    const bool punct = (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) ||
                       (c >= 0x5B && c <= 0x60) || (c >= 0x7B && c <= 0x7E);
    if (!punct && !utf8::is_white_space(c)) ++count;
  }
  return count;
}

bool is_all_bold(const TextLine& line) {
  bool any = false;
  for (const TextSpan& s : line.spans) {
    // A blank span neither breaks the run of bold nor counts as bold text.
    if (utf8::trim(s.text).empty()) continue;
    if (!s.is_bold) return false;
    any = true;
  }
  return any;
}

bool is_mostly_bold(const TextLine& line) {
  float bold = 0;
  float total = 0;
  for (const TextSpan& s : line.spans) {
    // Bytes, not characters: a three-byte character weighs three times an ASCII letter.
    const float len = static_cast<float>(s.text.size());
    total += len;
    if (s.is_bold) bold += len;
  }
  if (total == 0) return false;
  return bold / total > 0.5f;
}

std::string_view trim_end(std::string_view text) {
  size_t end = text.size();
  while (end > 0) {
    size_t begin = end - 1;
    while (begin > 0 && (static_cast<unsigned char>(text[begin]) & 0xC0) == 0x80) --begin;
    size_t probe = begin;
    const char32_t c = utf8::decode(text, probe);
    // Decoding from the lead byte must end exactly at `end`; malformed bytes that do not are kept
    // and stop the trimming.
    if (probe != end || !utf8::is_white_space(c)) break;
    end = begin;
  }
  return text.substr(0, end);
}

size_t word_count(std::string_view text) {
  size_t count = 0;
  bool in_word = false;
  for (size_t i = 0; i < text.size();) {
    const bool white = utf8::is_white_space(utf8::decode(text, i));
    if (!white && !in_word) ++count;
    in_word = !white;
  }
  return count;
}

}  // namespace tavlo::parser::layout
