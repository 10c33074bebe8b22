#include "tavlo/parser/layout/header_footer.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <string_view>
#include <utility>
#include <vector>

#include "morvel_shared/floats.h"
#include "morvel_shared/utf8.h"
#include "tavlo/parser/layout/analyzer.h"

namespace tavlo::parser::layout {
namespace {

namespace floats = morvel_shared::floats;
namespace utf8 = morvel_shared::utf8;

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// Made of ASCII digits only; the empty text qualifies, callers that need a digit say so.
bool only_digits(std::string_view text) {
  return std::all_of(text.begin(), text.end(), is_ascii_digit);
}

bool is_digit_run(std::string_view text) { return !text.empty() && only_digits(text); }

bool framed_by_dashes(std::string_view t) {
  for (const std::string_view dash : {"-", "\xE2\x80\x93", "\xE2\x80\x94"}) {
    if (!t.starts_with(dash)) continue;
    const std::string_view rest = utf8::trim(t.substr(dash.size()));
    if (rest.size() < dash.size() || !rest.ends_with(dash)) continue;
    if (only_digits(utf8::trim(rest.substr(0, rest.size() - dash.size())))) return true;
  }
  return false;
}

bool word_prefix(std::string_view t) {
  if (t.size() < 5 || !(t.starts_with("Page ") || t.starts_with("page "))) return false;
  return only_digits(utf8::trim(t.substr(5)));
}

bool number_pieces(std::string_view t) {
  std::vector<std::string_view> pieces;
  size_t start = 0;
  for (size_t i = 0; i <= t.size(); ++i) {
    const bool cut = i == t.size() || t[i] == '\t' || t[i] == '\n' || t[i] == '\f' ||
                     t[i] == '\r' || t[i] == ' ' || t[i] == '/';
    if (!cut) continue;
    if (i > start) pieces.push_back(t.substr(start, i - start));
    start = i + 1;
    if (pieces.size() > 3) return false;
  }
  if (pieces.size() == 2) {
    return only_digits(pieces[0]) && only_digits(pieces[1]) &&
           t.find('/') != std::string_view::npos;
  }
  if (pieces.size() == 3) {
    return only_digits(pieces[0]) && pieces[1] == "of" && only_digits(pieces[2]);
  }
  return false;
}

bool is_candidate(const TextSpan& span) {
  const std::string_view trimmed = utf8::trim(span.text);
  return (is_digit_run(trimmed) && trimmed.size() <= 4) || is_page_number_pattern(trimmed);
}

// The measured width, or the estimate of the trimmed text when none was measured.
float extent_width(const TextSpan& span) {
  if (span.width > 0) return span.width;
  return estimate_text_width(utf8::trim(span.text), span.font_size);
}

// Header and footer bands: blank runs, digit runs and page-number patterns go.
void filter_bands(std::vector<TextSpan>& spans, float y0, float y1, float height) {
  const float top = y1 - 0.05f * height;
  const float bottom = y0 + 0.05f * height;
  std::erase_if(spans, [&](const TextSpan& span) {
    if (!(span.y >= top || span.y <= bottom)) return false;
    const std::string_view trimmed = utf8::trim(span.text);
    return trimmed.empty() || is_digit_run(trimmed) || is_page_number_pattern(trimmed);
  });
}

enum class Mark { None, Left, Right };

void filter_side_margins(std::vector<TextSpan>& spans, const backend::PageBox& box) {
  if (spans.size() < 2) return;
  const float width = box.x1 - box.x0;
  if (width <= 0) return;

  std::vector<bool> candidate(spans.size());
  std::vector<float> body_sizes;
  float body_left = std::numeric_limits<float>::max();
  float body_right = -std::numeric_limits<float>::max();
  for (size_t i = 0; i < spans.size(); ++i) {
    candidate[i] = is_candidate(spans[i]);
    if (candidate[i]) continue;
    const TextSpan& span = spans[i];
    body_left = floats::min_skip_nan(body_left, span.x);
    body_right = floats::max_skip_nan(body_right, span.x + extent_width(span));
    body_sizes.push_back(span.font_size);
  }
  if (body_sizes.empty()) return;
  std::sort(body_sizes.begin(), body_sizes.end(), floats::total_less<float>);
  const float median = body_sizes[body_sizes.size() / 2];

  const float left_limit = box.x0 + 0.15f * width;
  const float right_limit = box.x1 - 0.15f * width;
  std::vector<Mark> marks(spans.size(), Mark::None);
  size_t left_marks = 0, right_marks = 0;
  for (size_t i = 0; i < spans.size(); ++i) {
    if (!candidate[i]) continue;
    const TextSpan& span = spans[i];
    if (span.font_size > 1.05f * median) continue;
    const float w = extent_width(span);
    Mark mark = Mark::None;
    if (span.x + w <= left_limit && span.x + w + span.font_size <= body_left) {
      mark = Mark::Left;
    } else if (span.x >= right_limit && span.x >= body_right + span.font_size) {
      mark = Mark::Right;
    }
    if (mark == Mark::None) continue;
    // A number on the baseline of a heading or of bold body text belongs to that line.
    for (size_t j = 0; j < spans.size(); ++j) {
      if (candidate[j]) continue;
      const TextSpan& body = spans[j];
      const float larger = floats::max_skip_nan(body.font_size, span.font_size);
      if (std::fabs(body.y - span.y) <= 0.3f * larger &&
          (body.font_size > 1.1f * median || body.is_bold)) {
        mark = Mark::None;
        break;
      }
    }
    marks[i] = mark;
    if (mark == Mark::Left) ++left_marks;
    if (mark == Mark::Right) ++right_marks;
  }

  // Three or more marks down one side are margin line numbers, not a page number.
  const bool drop_left = left_marks <= 2;
  const bool drop_right = right_marks <= 2;
  size_t kept = 0;
  for (size_t i = 0; i < spans.size(); ++i) {
    const bool drop =
        (marks[i] == Mark::Left && drop_left) || (marks[i] == Mark::Right && drop_right);
    if (drop) continue;
    if (kept != i) spans[kept] = std::move(spans[i]);
    ++kept;
  }
  spans.resize(kept);
}

}  // namespace

bool is_page_number_pattern(std::string_view text) {
  const std::string_view t = utf8::trim(text);
  return framed_by_dashes(t) || word_prefix(t) || number_pieces(t);
}

void filter_header_footer_spans(std::vector<TextSpan>& spans, const backend::PageBox& box) {
  if (spans.empty()) return;
  const float height = box.y1 - box.y0;
  if (height <= 0) return;
  filter_bands(spans, box.y0, box.y1, height);
  filter_side_margins(spans, box);
}

void LayoutAnalyzer::filter_spans_for_page(std::vector<TextSpan>& spans,
                                           uint32_t page_number) const {
  const auto& pages = backend.pages();
  const auto page = pages.find(page_number);
  if (page == pages.end()) return;
  filter_header_footer_spans(spans, backend.crop_box(page->second));
}

}  // namespace tavlo::parser::layout
