// Korean text is often justified with line breaks inside words. The breaks are told from the
// geometry: lines that reach the margin with little stretch in their word gaps were broken
// where the line was full, not where a word ended.
#include <cmath>
#include <limits>
#include <optional>

#include "morvel_shared/floats.h"
#include "morvel_shared/utf8.h"
#include "tavlo/parser/layout/char_classes.h"
#include "tavlo/parser/layout/text_block.h"

namespace tavlo::parser::layout {

namespace utf8 = morvel_shared::utf8;
using morvel_shared::floats::max_skip_nan;

namespace {

bool holds_white_space(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    if (utf8::is_white_space(utf8::decode(text, i))) return true;
  }
  return false;
}

bool is_blank(std::string_view text) { return utf8::trim(text).empty(); }

bool measurable(const TextLine& line) {
  if (line.spans.empty()) return false;
  for (const TextSpan& s : line.spans) {
    if (!s.width_known || holds_white_space(s.text)) return false;
  }
  return true;
}

std::vector<float> word_gaps(const TextLine& line) {
  std::vector<float> gaps;
  for (size_t k = 1; k < line.spans.size(); ++k) {
    const TextSpan& left = line.spans[k - 1];
    const float gap = line.spans[k].x - (left.x + left.width);
    if (gap > 0.15f * line.font_size) gaps.push_back(gap);
  }
  return gaps;
}

float line_right_edge(const TextLine& line) {
  float edge = line.x;
  for (const TextSpan& s : line.spans) edge = max_skip_nan(edge, s.x + s.width);
  return edge;
}

// How far the next line's first word reaches: what a full line would have needed room for.
float lead_width(const TextLine& line) {
  if (line.spans.empty()) return 0;
  const TextSpan& s = line.spans.front();
  const auto stops = [](char32_t c) {
    return is_hangul(c) || is_cjk_unspaced(c) || utf8::is_white_space(c);
  };
  if (s.text.empty()) return s.font_size;
  size_t i = 0;
  if (stops(utf8::decode(s.text, i))) return s.font_size;
  size_t count = 0;
  std::optional<size_t> before;
  for (size_t j = 0; j < s.text.size(); ++count) {
    const char32_t c = utf8::decode(s.text, j);
    if (!before && stops(c)) before = count;
  }
  const size_t r = before.value_or(count);
  return static_cast<float>(r) * s.width / static_cast<float>(count);
}

}  // namespace

std::vector<bool> TextBlock::hangul_breaks_in_words(const std::vector<TextLine>& lines) {
  if (lines.size() < 2) return {};
  std::vector<std::string> texts;
  texts.reserve(lines.size());
  for (const TextLine& line : lines) texts.push_back(line.text());
  return hangul_breaks_in_words(lines, texts);
}

std::vector<bool> TextBlock::hangul_breaks_in_words(const std::vector<TextLine>& lines,
                                                    const std::vector<std::string>& texts) {
  const size_t n = lines.size();
  if (n < 2) return {};
  const std::vector<bool> none(n - 1, false);

  // A producer that writes a space where a line ends on a word boundary marks every break
  // without one as falling inside a word.
  for (size_t k = 0; k + 1 < n; ++k) {
    if (is_blank(texts[k]) || is_blank(texts[k + 1])) continue;
    if (utf8::ends_with_white_space(texts[k]) || utf8::starts_with_white_space(texts[k + 1])) {
      return std::vector<bool>(n - 1, true);
    }
  }

  std::vector<bool> is_measurable(n);
  std::vector<std::vector<float>> gaps(n);
  float m = std::numeric_limits<float>::quiet_NaN();
  bool any_gap = false;
  for (size_t k = 0; k < n; ++k) {
    is_measurable[k] = measurable(lines[k]);
    if (!is_measurable[k]) continue;
    gaps[k] = word_gaps(lines[k]);
    for (float g : gaps[k]) {
      m = morvel_shared::floats::min_skip_nan(m, g);
      any_gap = true;
    }
  }
  if (!any_gap) return none;

  float r = std::numeric_limits<float>::lowest();
  for (size_t k = 0; k < n; ++k) {
    if (is_measurable[k]) r = max_skip_nan(r, line_right_edge(lines[k]));
  }

  std::vector<bool> full(n - 1, false);
  std::vector<float> stretch(n - 1, 0.0f);
  size_t full_count = 0;
  size_t measurable_count = 0;
  size_t roomy = 0;
  for (size_t k = 0; k + 1 < n; ++k) {
    if (!is_measurable[k]) continue;
    ++measurable_count;
    if (!(r - line_right_edge(lines[k]) < 0.25f * lines[k].font_size)) continue;
    full[k] = true;
    ++full_count;
    for (float g : gaps[k]) stretch[k] += g - m;
    const TextLine& next = lines[k + 1];
    if (stretch[k] >= lead_width(next) + m + 0.25f * next.font_size) ++roomy;
  }
  if (full_count < 2 || 2 * full_count < measurable_count || 10 * roomy > full_count) return none;

  std::vector<bool> flags(n - 1, false);
  for (size_t k = 0; k + 1 < n; ++k) {
    flags[k] = full[k] && stretch[k] < 0.8f * lines[k + 1].font_size;
  }
  return flags;
}

}  // namespace tavlo::parser::layout
