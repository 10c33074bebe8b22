/*
 * Builds text lines from spans, reads their text and merges lines of superscripts or subscripts
 * into the line they belong to. from_spans orders the spans by x and takes the line's position
 * from the leftmost one and its size from line_font_size. attach_script_lines asks is_script_of
 * about the neighbours of each line and joins through with_scripts, which keeps the base line's y
 * and size, so that later comparisons still measure against the base and not the script.
 */
#include "tavlo/parser/layout/text_line.h"

#include <cmath>
#include <limits>
#include <utility>

#include "morvel_shared/floats.h"
#include "morvel_shared/utf8.h"
#include "tavlo/parser/layout/bidi.h"
#include "tavlo/parser/layout/char_classes.h"
#include "tavlo/parser/layout/merge_sort.h"
#include "tavlo/parser/layout/run_coalescing.h"

namespace tavlo::parser::layout {

namespace utf8 = morvel_shared::utf8;
using morvel_shared::floats::max_skip_nan;
using morvel_shared::floats::min_skip_nan;

namespace {

// The limit itself is outside, and a NaN on either side gives false.
bool within(float a, float b, float tolerance) { return std::fabs(a - b) < tolerance; }

bool has_lowercase(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    if (is_lowercase(utf8::decode(text, i))) return true;
  }
  return false;
}

bool starts_with_alphabetic(const std::string& text) {
  if (text.empty()) return false;
  size_t i = 0;
  return is_alphabetic(utf8::decode(text, i));
}

bool ends_with_uppercase(const std::string& text) {
  if (text.empty()) return false;
  size_t begin = text.size() - 1;
  while (begin > 0 && (static_cast<unsigned char>(text[begin]) & 0xC0) == 0x80) --begin;
  return is_uppercase(utf8::decode(text, begin));
}

// Each white-space-separated word holds at most one letter: the initials of a small-capital line.
bool words_have_single_letters(const std::string& text) {
  size_t letters = 0;
  for (size_t i = 0; i < text.size();) {
    const char32_t c = utf8::decode(text, i);
    if (utf8::is_white_space(c)) {
      letters = 0;
    } else if (is_alphabetic(c) && ++letters >= 2) {
      return false;
    }
  }
  return true;
}

// Full capitals followed by smaller capitals: such a line reads at the capitals' size.
bool is_small_capital_line(const std::vector<TextSpan>& spans, float max, float min) {
  // Written as a negation so that NaN sizes fail too. With capitals at 12 the smaller size must
  // lie between 7.2 and 10.8.
  if (!(min >= 0.6f * max && min <= 0.9f * max)) return false;
  for (const TextSpan& s : spans) {
    if (!within(s.font_size, max, 0.25f) && !within(s.font_size, min, 0.25f)) return false;
    if (has_lowercase(s.text)) return false;
  }
  size_t small_counted = 0;
  for (size_t k = 0; k < spans.size(); ++k) {
    const TextSpan& s = spans[k];
    if (within(s.font_size, max, 0.25f)) {
      if (!words_have_single_letters(s.text)) return false;
      continue;
    }
    // A small span starting with a digit or a sign needs no capital before it, but does not count
    // as evidence either.
    if (!starts_with_alphabetic(s.text)) continue;
    if (k == 0) return false;
    const TextSpan& before = spans[k - 1];
    // The small letters must continue a word whose initial is the full-size capital just before
    // them.
    if (!within(before.font_size, max, 0.25f) || !ends_with_uppercase(before.text)) return false;
    ++small_counted;
  }
  return small_counted > 0;
}

float line_font_size(const std::vector<TextSpan>& spans) {
  float max = std::numeric_limits<float>::quiet_NaN();
  float min = std::numeric_limits<float>::quiet_NaN();
  for (const TextSpan& s : spans) {
    max = max_skip_nan(max, s.font_size);
    min = min_skip_nan(min, s.font_size);
  }
  // For "T" and "C" at 12 with "HE" and "AT" at 9, the weighted mean would be 60 / 6 = 10, smaller
  // than the line looks; the capitals' 12 is used instead.
  if (is_small_capital_line(spans, max, min)) return max;
  float weighted = 0;
  float bytes = 0;
  for (const TextSpan& s : spans) {
    const float len = static_cast<float>(s.text.size());
    weighted += len * s.font_size;
    bytes += len;
  }
  // Spans whose texts are all empty carry no weight, and dividing by zero would give NaN.
  if (bytes == 0) return spans.front().font_size;
  return weighted / bytes;
}

// A width that is zero, negative or NaN is replaced by an estimate from the text and its size.
float extent_width(const TextSpan& s) {
  return s.width > 0 ? s.width : estimate_text_width(s.text, s.font_size);
}

}  // namespace

TextLine TextLine::from_spans(std::vector<TextSpan> spans) {
  TextLine line;
  if (spans.empty()) return line;
  stable_merge_sort(spans, [](const TextSpan& a, const TextSpan& b) { return a.x < b.x; });
  line.y = spans.front().y;
  line.x = spans.front().x;
  line.font_size = line_font_size(spans);
  line.spans = std::move(spans);
  return line;
}

// from_spans would take y from the leftmost span and mix the scripts into the size, so both are
// put back from the base. x is left as computed, since a script may stand before the base's first
// span.
TextLine TextLine::with_scripts(TextLine base, std::vector<TextSpan> scripts) {
  std::vector<TextSpan> spans = std::move(base.spans);
  for (TextSpan& s : scripts) spans.push_back(std::move(s));
  TextLine line = from_spans(std::move(spans));
  line.y = base.y;
  line.font_size = base.font_size;
  return line;
}

std::string TextLine::text() const {
  if (spans.empty()) return {};
  if (spans.size() == 1) return spans.front().text;
  std::string joined = spans.front().text;
  for (size_t k = 1; k < spans.size(); ++k) {
    if (should_insert_space_between(spans[k - 1], spans[k])) joined += ' ';
    joined += spans[k].text;
  }
  // Reordering is done on the joined text, so that a right-to-left run spread over several spans
  // is seen whole.
  if (bidi::contains_rtl(joined)) return bidi::reorder_bidi(joined);
  return joined;
}

bool TextLine::is_uppercase() const { return is_uppercase_text(text()); }

// Digits and signs are ignored, but at least one letter is required: "A-1" passes, "2024" does
// not.
bool is_uppercase_text(std::string_view t) {
  bool any = false;
  for (size_t i = 0; i < t.size();) {
    const char32_t c = utf8::decode(t, i);
    if (!is_alphabetic(c)) continue;
    if (!layout::is_uppercase(c)) return false;
    any = true;
  }
  return any;
}

// Takes a candidate whose spans are all clearly smaller, near the base's height, and in its gaps
// or close to its ends. For a base of size 10 that means sizes up to 9, a y at most 6 away, and
// starts no more than 10 outside the base's extent. The negated comparisons make NaN values fail.
bool is_script_of(const TextLine& candidate, const TextLine& base) {
  if (candidate.spans.empty() || base.spans.empty()) return false;
  const float a = base.font_size;
  if (!(a > 0)) return false;
  for (const TextSpan& s : candidate.spans) {
    if (!(s.font_size <= 0.9f * a)) return false;
  }
  if (!(std::fabs(candidate.y - base.y) <= 0.6f * a)) return false;
  float left = std::numeric_limits<float>::quiet_NaN();
  float right = std::numeric_limits<float>::quiet_NaN();
  for (const TextSpan& t : base.spans) {
    left = min_skip_nan(left, t.x);
    right = max_skip_nan(right, t.x + extent_width(t));
  }
  for (const TextSpan& s : candidate.spans) {
    const float ws = extent_width(s);
    for (const TextSpan& t : base.spans) {
      const float wt = extent_width(t);
      // An overlap up to a quarter of the size is allowed for loose widths. At size 10, beside a
      // base span from 0 to 50, a script starting at 48 passes and one at 47 is rejected, since 47
      // is below 47.5.
      if (s.x + ws > t.x + 0.25f * a && s.x < t.x + wt - 0.25f * a) return false;
    }
    if (!(s.x >= left - a && s.x <= right + a)) return false;
  }
  return true;
}

std::vector<TextLine> attach_script_lines(std::vector<TextLine> lines) {
  std::vector<TextLine> out;
  out.reserve(lines.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    TextLine& line = lines[i];
    // This is the last line put out, with any scripts it has already taken, so several script
    // lines in a row can join one base.
    TextLine* prev = out.empty() ? nullptr : &out.back();
    TextLine* next = i + 1 < lines.size() ? &lines[i + 1] : nullptr;
    const bool p = prev != nullptr && is_script_of(line, *prev);
    const bool n = next != nullptr && is_script_of(line, *next);
    if (!p && !n) {
      out.push_back(std::move(line));
    } else if (p && (!n || std::fabs(prev->y - line.y) <= std::fabs(next->y - line.y))) {
      *prev = TextLine::with_scripts(std::move(*prev), std::move(line.spans));
    } else {
      out.push_back(TextLine::with_scripts(std::move(*next), std::move(line.spans)));
      ++i;  // the next line is consumed
    }
  }
  return out;
}

}  // namespace tavlo::parser::layout
