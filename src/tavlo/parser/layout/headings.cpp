// Marking heading lines and their levels.
#include "tavlo/parser/layout/headings.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <utility>

#include "morvel_shared/utf8.h"
#include "tavlo/parser/layout/analyzer.h"
#include "tavlo/parser/layout/char_classes.h"
#include "tavlo/parser/layout/line_geometry.h"

namespace tavlo::parser::layout {

namespace utf8 = morvel_shared::utf8;

namespace {

// Counts code points, not bytes, so accented letters weigh the same as plain ones. The loop has no
// increment because decode moves i past each character.
size_t non_white_count(std::string_view text) {
  size_t count = 0;
  for (size_t i = 0; i < text.size();) {
    if (!utf8::is_white_space(utf8::decode(text, i))) ++count;
  }
  return count;
}

// The decode call has already moved i when start is set, so start lands just after the white
// space. Trailing space is cut first, or the last word would come out empty.
std::string_view last_word(std::string_view text) {
  text = trim_end(text);
  size_t start = 0;
  for (size_t i = 0; i < text.size();) {
    const bool white = utf8::is_white_space(utf8::decode(text, i));
    if (white) start = i;
  }
  return text.substr(start);
}

// Bytes of multi-byte UTF-8 characters lie outside A-Z and pass through unchanged.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// a-z, or a lower-case character from U+00AA on.
bool is_lower_letter(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 0xAA && is_lowercase(c));
}

// Also takes ")", so that a token such as "1)" is stripped to its number.
bool is_dash_or_colon(char32_t c) {
  return c == ')' || c == '-' || c == ':' || c == 0x2013 || c == 0x2014;
}

char32_t first_char(std::string_view s) {
  size_t i = 0;
  return utf8::decode(s, i);
}

// Steps back over UTF-8 continuation bytes to the start of the last character. The text must not
// be empty, since size() - 1 would wrap around.
char32_t last_char(std::string_view s, size_t* begin_out = nullptr) {
  size_t begin = s.size() - 1;
  while (begin > 0 && (static_cast<unsigned char>(s[begin]) & 0xC0) == 0x80) --begin;
  if (begin_out) *begin_out = begin;
  size_t i = begin;
  return utf8::decode(s, i);
}

// True for an empty string, so callers must test for emptiness themselves.
bool all_digits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The level a numbered heading's section number gives: 1 + its parts (capped at 4), a roman
// number counting as one part; none when the line is not a numbered heading.
std::optional<uint8_t> numbered_heading_level(std::string_view line_t) {
  const std::string_view t = trim_end(line_t);
  if (t.empty()) return std::nullopt;
  size_t split = t.size();
  size_t after = t.size();
  for (size_t i = 0; i < t.size();) {
    const size_t at = i;
    if (utf8::is_white_space(utf8::decode(t, i))) {
      split = at;
      after = i;
      break;
    }
  }
  // A line of one word has no title after its number and cannot be a numbered heading.
  if (split == t.size()) return std::nullopt;
  std::string_view token = t.substr(0, split);
  std::string_view title = utf8::trim_start(t.substr(after));

  // Strips closing marks one character at a time: "2.1):" becomes "2.1".
  while (!token.empty()) {
    size_t begin = 0;
    if (!is_dash_or_colon(last_char(token, &begin))) break;
    token = token.substr(0, begin);
  }
  size_t parts = 0;
  const std::string_view roman = token.empty() ? token : token.substr(0, token.size() - 1);
  // One to six roman letters and a period, such as "IV.", count as one part and give level 2. The
  // order of the letters is not checked.
  if (token.size() >= 2 && token.size() <= 7 && token.back() == '.' &&
      std::all_of(roman.begin(), roman.end(), [](char c) {
        return c == 'C' || c == 'I' || c == 'L' || c == 'V' || c == 'X';
      })) {
    parts = 1;
  } else {
    // Drops only one period: "2.1." becomes "2.1", while "2.." keeps an empty second part and is
    // refused below.
    if (!token.empty() && token.back() == '.') token.remove_suffix(1);
    for (size_t start = 0;;) {
      const size_t dot = token.find('.', start);
      const std::string_view part =
          token.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
      // A fourth part, an empty part or one above three digits refuses the line, so "2024 Results"
      // is no heading. "2.1 Scope" has two parts and gives level 3.
      if (++parts > 3 || part.empty() || part.size() > 3 || !all_digits(part)) return std::nullopt;
      if (dot == std::string_view::npos) break;
      start = dot + 1;
    }
  }

  if (!title.empty()) {
    size_t i = 0;
    const char32_t c = utf8::decode(title, i);
    // Skips a separator standing apart from the title, as in "1 - Scope". Without white space
    // after it the mark stays, and the capital test then refuses the title.
    if (is_dash_or_colon(c) && i < title.size()) {
      size_t j = i;
      if (utf8::is_white_space(utf8::decode(title, j))) title = utf8::trim_start(title.substr(i));
    }
  }
  if (title.empty()) return std::nullopt;
  const char32_t first = first_char(title);
  const bool capital = (first >= 'A' && first <= 'Z') ||
                       (first >= 0xAA && is_alphabetic(first) && !is_lowercase(first));
  if (!capital) return std::nullopt;
  const char end = title.back();
  if (end == ',' || end == '.' || end == ';') return std::nullopt;
  if (word_count(title) >= 17) return std::nullopt;
  return static_cast<uint8_t>(std::min<size_t>(parts + 1, 4));
}

}  // namespace

// With sizes 20, 18.5 and 17, 18.5 shares level 1 with 20. 17 opens level 2 because it is compared
// with 20, the size that opened the level, not with its neighbour 18.5. Matching allows 0.5 below
// a listed size.
uint8_t size_level(float size, const std::vector<float>& h) {
  if (h.empty()) return 4;
  if (size >= h[0] - 0.5f) return 1;
  if (h.size() == 1) return 4;
  uint8_t level = 1;
  float rep = h[0];
  for (size_t k = 1; k < h.size(); ++k) {
    const bool new_level = std::fabs(rep - h[k]) >= 2.0f;
    if (new_level && level < 255) ++level;
    if (size >= h[k] - 0.5f) return std::min<uint8_t>(level, 4);
    if (new_level) rep = h[k];
  }
  return 4;
}

bool wraps_into(std::string_view upper, std::string_view lower, float upper_y, float lower_y,
                float font_size) {
  const size_t upper_count = non_white_count(upper);
  if (upper_count > 70) return false;
  // Page y grows upward, so the upper line has the larger y. At font size 10 the step must be 6 to
  // 18; lines passed in the wrong order give a negative step and fail.
  const float d = upper_y - lower_y;
  if (!(d >= 0.6f * font_size && d <= 1.8f * font_size)) return false;
  if (non_white_count(lower) > upper_count) return false;
  if (!lower.empty()) {
    const char32_t c = first_char(lower);
    if (is_lower_letter(c) || c == '(') return true;
  }
  if (!upper.empty() && (upper.back() == ',' || upper.back() == '-')) return true;
  static constexpr std::array<std::string_view, 16> kRunOnWords = {
      "a",  "&",  "an", "as",  "at",  "by",  "in",   "of",
      "on", "or", "to", "and", "for", "the", "from", "with"};
  const std::string word = ascii_lower(last_word(upper));
  return std::find(kRunOnWords.begin(), kRunOnWords.end(), word) != kRunOnWords.end();
}

// Works in two passes: the first sets levels from size, weight, case and numbering, the second
// passes a heading's level to a section number standing alone just before it. It reads font_stats,
// which must be filled beforehand.
std::vector<TextLine> LayoutAnalyzer::detect_headings_around(
    std::vector<TextLine> lines, const std::vector<float>& separators) const {
  const size_t n = lines.size();
  if (n == 0) return lines;
  const float body = font_stats.body_size;
  const std::vector<float>& heading_sizes = font_stats.heading_sizes;

  std::vector<float> sizes(n);
  std::vector<float> ys(n);
  std::vector<std::string> texts(n);
  std::vector<std::string> line_ts(n);
  std::vector<bool> mostly_bold(n);
  for (size_t i = 0; i < n; ++i) {
    sizes[i] = lines[i].font_size;
    ys[i] = lines[i].y;
    const std::string full = lines[i].text();
    texts[i] = std::string(utf8::trim(full));
    line_ts[i] = std::string(utf8::trim_start(full));
    mostly_bold[i] = is_mostly_bold(lines[i]);
  }

  const auto separated = [&](float a, float b) {
    const float lo = std::min(a, b);
    const float hi = std::max(a, b);
    return std::any_of(separators.begin(), separators.end(),
                       [&](float s) { return lo < s && s < hi; });
  };
  // Tells whether an adjacent line of the same size looks like running text rather than the other
  // half of a wrapped title. A separator between the two or a bare section number does not count.
  // The line with the smaller index is passed to wraps_into as the upper one.
  const auto same_size_neighbour = [&](size_t i, size_t j) {
    const TextLine& line = lines[i];
    if (!(std::fabs(sizes[j] - line.font_size) < 0.5f)) return false;
    if (separated(ys[j], line.y)) return false;
    if (is_bare_section_number(texts[j])) return false;
    if (j < i) return !wraps_into(texts[j], line_ts[i], ys[j], line.y, line.font_size);
    return !wraps_into(line_ts[i], texts[j], line.y, ys[j], line.font_size);
  };

  for (size_t i = 0; i < n; ++i) {
    TextLine& line = lines[i];
    const std::string& t = line_ts[i];
    const size_t letters = letter_count(t);
    if (letters < 3) continue;
    if (opens_a_list_item(t)) continue;
    const bool uppercase = line.is_uppercase();
    const bool strong = mostly_bold[i] || uppercase;
    const float size = line.font_size;
    // With a body size of 10, 12.5 is enough by itself, and 11.5 when the line is mostly bold or
    // upper case.
    if (size >= body + 2.5f || (size >= body + 1.5f && strong)) {
      const uint8_t level = size_level(size, heading_sizes);
      const bool neighbour =
          (i > 0 && same_size_neighbour(i, i - 1)) || (i + 1 < n && same_size_neighbour(i, i + 1));
      // Large text set in several lines stays unmarked unless it is at least 6 above the body
      // size. The continue below applies either way, so the bold rules never see such a line.
      if (!(neighbour && size < body + 6.0f)) line.heading_level = level;
      continue;
    }
    if (mostly_bold[i] && uppercase && letters <= 40) {
      line.heading_level = 2;
      continue;
    }
    const bool all_bold = is_all_bold(line);
    if (all_bold && letters <= 100 && size >= body - 0.5f) {
      if (const std::optional<uint8_t> level = numbered_heading_level(t)) {
        line.heading_level = *level;
        continue;
      }
    }
    // A short bold line becomes level 3 only when it stands alone above text near the body size,
    // so the last line of the page never qualifies. Lines opening with a digit are left to the
    // numbered rule above.
    if (all_bold && size >= body - 1.0f) {
      const std::string_view trimmed = trim_end(t);
      const bool starts_digit =
          !trimmed.empty() && trimmed.front() >= '0' && trimmed.front() <= '9';
      const char end = trimmed.empty() ? '\0' : trimmed.back();
      const bool ends_sentence = end == '!' || end == ',' || end == '.' || end == ';' || end == '?';
      if (!starts_digit && word_count(trimmed) <= 12 && !ends_sentence &&
          (i == 0 || !mostly_bold[i - 1]) && i + 1 < n && !mostly_bold[i + 1] &&
          std::fabs(sizes[i + 1] - body) <= 1.0f) {
        line.heading_level = 3;
      }
    }
  }

  // Must follow the first pass, because it reads the level already given to the next line. Going
  // downward, a number cannot take its level from another number marked in this same loop.
  for (size_t k = 0; k + 1 < n; ++k) {
    TextLine& num = lines[k];
    const TextLine& head = lines[k + 1];
    if (num.heading_level || !head.heading_level || !is_bare_section_number(texts[k])) continue;
    const float f = num.font_size;
    if (!(f >= head.font_size - 0.5f)) continue;
    const float drop = num.y - head.y;
    // For a number of size 20, the heading may lie up to 50 lower, with left edges or centres at
    // most 40 apart.
    const bool below = drop > 0 && drop <= 2.5f * f &&
                       (std::fabs(num.x - head.x) <= 2.0f * f ||
                        std::fabs(centre(num) - centre(head)) <= 2.0f * f);
    const bool beside = std::fabs(num.y - head.y) <= 0.5f * f && head.x > num.x &&
                        head.x - right_edge(num) <= 3.0f * f;
    if (!below && !beside) continue;
    uint8_t level = *head.heading_level;
    if (f >= body + 2.5f || (f >= body + 1.5f && mostly_bold[k])) {
      // The smaller level number wins: a large number of level 1 above a level 2 title gets 1, and
      // the title keeps 2.
      level = std::min(level, size_level(f, heading_sizes));
    }
    num.heading_level = level;
  }
  return lines;
}

}  // namespace tavlo::parser::layout
