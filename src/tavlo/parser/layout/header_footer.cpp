#include "tavlo/parser/layout/header_footer.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "morvel_shared/floats.h"
#include "morvel_shared/roman.h"
#include "morvel_shared/utf8.h"
#include "tavlo/limits.h"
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

// Digits, nothing, or a roman numeral in its usual form between two dashes of one kind: front
// matter is numbered "- iv -" where the body is numbered "- 4 -". A numeral needs both dashes, so a
// word ("I", "mid", "Mix") standing alone or with one dash is never taken.
bool framed_by_dashes(std::string_view t) {
  for (const std::string_view dash : {"-", "\xE2\x80\x93", "\xE2\x80\x94"}) {
    if (!t.starts_with(dash)) continue;
    const std::string_view rest = utf8::trim(t.substr(dash.size()));
    if (rest.size() < dash.size() || !rest.ends_with(dash)) continue;
    const std::string_view inner = utf8::trim(rest.substr(0, rest.size() - dash.size()));
    if (only_digits(inner) || morvel_shared::roman::value(inner)) return true;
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

bool is_candidate(const SpanView& span) {
  const std::string_view trimmed = utf8::trim(span.text);
  return (is_digit_run(trimmed) && trimmed.size() <= 4) || is_page_number_pattern(trimmed);
}

// The measured width, or the estimate of the trimmed text when none was measured.
float extent_width(const SpanView& span) {
  if (span.width > 0) return span.width;
  return estimate_text_width(utf8::trim(span.text), span.font_size);
}

// Spans of one band line further apart than this many sizes of the larger are in different
// runs: a word space, even Courier's or one stretched as justified text stretches it, is less; the
// space between a running title and its page number set on its own, or between the cells of a
// row, is more.
constexpr float kRunGap = 0.7f;
// Two spans closer than this many sizes, with no white space where they meet, read as one word,
// as the glyphs of a word drawn one by one do.
constexpr float kWordGap = 0.15f;
// Baselines within this many sizes of the line's lowest are on that line: a superscript or a
// subscript is, the next line (a size and more away) is not.
constexpr float kLineReach = 0.5f;
// The most runs a band line may hold for its one number to be a page number: a number alone, a
// running title beside it, or a title and a date either side of it. A row of cells holds more.
constexpr size_t kMaxPageNumberLineRuns = 3;
// The most runs a line may hold for its numbers to be shown to the document: a running title, a
// year or an issue number and a page number or two ("26  The EFSA Journal  2009 – 223  26/312").
constexpr size_t kMaxMarkedLineRuns = 5;

bool is_band_number(std::string_view trimmed) {
  return is_digit_run(trimmed) || is_page_number_pattern(trimmed);
}

// A run of a band line read as a number: a bar set against it ("Page |23") divides it from the
// title and is no part of it.
bool is_number_run(std::string_view text) {
  std::string_view t = utf8::trim(text);
  while (t.starts_with('|')) t = utf8::trim(t.substr(1));
  while (t.ends_with('|')) t = utf8::trim(t.substr(0, t.size() - 1));
  return is_band_number(t);
}

// The larger of two sizes, as a distance.
float larger_size(float a, float b) { return floats::max_skip_nan(std::fabs(a), std::fabs(b)); }

// Where a span's ink ends. A measured width takes in trailing white space, however far the
// writer moved on after it, so a span that ends in white space ends no further than its trimmed
// text is estimated to reach.
float ink_right(const SpanView& span) {
  const float width = extent_width(span);
  if (!utf8::ends_with_white_space(span.text)) return span.x + width;
  return span.x + floats::min_skip_nan(
                      width, estimate_text_width(utf8::trim(span.text), std::fabs(span.font_size)));
}

// Successive distances between the figures in line with a number differ by no more than this
// share of the larger where they are set at a steady step, as a chart's ticks and a table's rows
// are.
constexpr float kSteadyStep = 0.1f;
// Figures whose baselines (in a column) or inks (along a line) stand no further apart than this
// many sizes are at one place: one line of the column, or pieces of one number.
constexpr float kSamePlace = 0.5f;

// Digits with nothing beside them but signs, marks and separators: a tick's value, a table's
// figure, a page number.
bool is_figure_text(std::string_view t) {
  bool digit = false;
  for (size_t i = 0; i < t.size();) {
    const char32_t c = utf8::decode(t, i);
    if (c >= U'0' && c <= U'9') {
      digit = true;
    } else if (std::u32string_view(U".,+-%()\u2212\u2013").find(c) == std::u32string_view::npos) {
      return false;
    }
  }
  return digit;
}

// The page's figures, and whether a number stands in a run of them set at a steady step: in a
// column, the figures above and below it overlapping its ink, or along its line, the figures
// beside it standing apart from it. A page number stands alone; a chart's tick or a table's
// figure has at least two others in line with it. Each question reads every figure once, and is
// asked of a few numbers a page.
class Figures {
 public:
  explicit Figures(const SpanList& spans) : spans_(spans) {}

  bool in_column(const SpanView& span) const {
    const float left = span.x;
    const float right = ink_right(span);
    const float size = std::fabs(span.font_size);
    std::vector<float> above;
    std::vector<float> below;
    for (const Figure& f : all()) {
      if (!(f.left < right && f.right > left)) continue;
      const float dy = f.y - span.y;
      if (!(std::fabs(dy) > kSamePlace * size)) continue;
      (dy > 0 ? above : below).push_back(std::fabs(dy));
    }
    return steady(std::move(above), std::move(below), size);
  }

  bool in_row(const SpanView& span) const {
    const float left = span.x;
    const float right = ink_right(span);
    const float size = std::fabs(span.font_size);
    const float middle = left + 0.5f * (right - left);
    std::vector<float> before;
    std::vector<float> after;
    for (const Figure& f : all()) {
      if (!(std::fabs(f.y - span.y) <= kLineReach * floats::max_skip_nan(size, f.size))) continue;
      const float centre = f.left + 0.5f * (f.right - f.left);
      if (f.left - right > kSamePlace * size) after.push_back(centre - middle);
      if (left - f.right > kSamePlace * size) before.push_back(middle - centre);
    }
    return steady(std::move(before), std::move(after), 0);
  }

 private:
  struct Figure {
    float left;
    float right;
    float y;
    float size;
  };

  // Whether the distances to the figures on either side, nearest first, step evenly: the two
  // nearest on one side, or the nearest on each. Distances within `same` of the one before are
  // one place.
  static bool steady(std::vector<float> one_side, std::vector<float> other_side, float same) {
    const auto places = [&](std::vector<float>& d) {
      std::sort(d.begin(), d.end(), floats::total_less<float>);
      std::vector<float> kept;
      for (const float v : d) {
        if (!(v > 0)) continue;
        if (kept.empty() || v - kept.back() > kSamePlace * same) kept.push_back(v);
        if (kept.size() == 2) break;
      }
      return kept;
    };
    const auto even = [](float a, float b) {
      return a > 0 && b > 0 && std::fabs(a - b) <= kSteadyStep * std::max(a, b);
    };
    const std::vector<float> a = places(one_side);
    const std::vector<float> b = places(other_side);
    if (a.size() == 2 && even(a[0], a[1] - a[0])) return true;
    if (b.size() == 2 && even(b[0], b[1] - b[0])) return true;
    return !a.empty() && !b.empty() && even(a[0], b[0]);
  }

  // The figures are found on the first question: most pages ask none.
  const std::vector<Figure>& all() const {
    if (!found_) {
      for (size_t i = 0; i < spans_.size(); ++i) {
        const SpanView span = spans_.view(i);
        if (!is_figure_text(utf8::trim(span.text))) continue;
        figures_.push_back({span.x, ink_right(span), span.y, std::fabs(span.font_size)});
      }
      found_ = true;
    }
    return figures_;
  }

  const SpanList& spans_;
  mutable bool found_ = false;
  mutable std::vector<Figure> figures_;
};

// What the filter hands the document and takes back from it, and where it stands on the page.
class Judging {
 public:
  Judging(const NumberJudgement& judgement, float y0, float y1)
      : judgement_(judgement), y0_(y0), y1_(y1) {}

  bool marking() const { return judgement_.marks != nullptr; }
  bool judged() const { return judgement_.verdicts != nullptr && !judgement_.verdicts->empty(); }

  // The document's verdict on a span it was shown: whether it is a page number.
  std::optional<bool> verdict(const SpanView& span) const {
    if (!judged()) return std::nullopt;
    for (const model::PageNumberMark& mark : *judgement_.verdicts) {
      if (same_float(mark.x, span.x) && same_float(mark.y, span.y) && mark.text == span.text) {
        return mark.removed;
      }
    }
    return std::nullopt;
  }

  // Shows the document a number of the page's head or foot, or beside its body; a span shown
  // twice (in a band and then beside the body) is one mark, gone if either pass takes it.
  void mark(const SpanView& span, std::string_view number, const std::vector<std::string>& words,
            model::PageNumberMark::Edge edge, bool removed) {
    if (!marking()) return;
    std::vector<model::PageNumberMark>& marks = *judgement_.marks;
    for (model::PageNumberMark& seen : marks) {
      if (same_float(seen.x, span.x) && same_float(seen.y, span.y) && seen.text == span.text) {
        seen.removed = seen.removed || removed;
        return;
      }
    }
    if (marks.size() >= limits::kMaxPageNumberMarks) return;
    model::PageNumberMark m;
    m.x = span.x;
    m.y = span.y;
    m.text = std::string(span.text);
    m.number = std::string(number);
    m.words = words;
    m.edge = edge;
    m.depth = edge == model::PageNumberMark::Edge::kBottom ? span.y - y0_ : y1_ - span.y;
    m.size = std::fabs(span.font_size);
    m.removed = removed;
    marks.push_back(std::move(m));
  }

 private:
  static bool same_float(float a, float b) {
    return floats::total_order_key(a) == floats::total_order_key(b);
  }

  const NumberJudgement& judgement_;
  float y0_;
  float y1_;
};

// The words of a text, as a running head's are compared from page to page: runs of letters, lower
// case (digits and signs divide them, so "Chapter 8" and "Chapter 9" share their word).
void add_words(std::string_view text, std::vector<std::string>& words) {
  std::string word;
  const auto close = [&] {
    if (word.size() >= 2 && words.size() < limits::kMaxPageNumberMarkWords) words.push_back(word);
    word.clear();
  };
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if ((u >= 'a' && u <= 'z') || u >= 0x80) {
      word.push_back(c);
    } else if (u >= 'A' && u <= 'Z') {
      word.push_back(static_cast<char>(u - 'A' + 'a'));
    } else {
      close();
    }
  }
  close();
}

// Marks in `drop` the page number of one band line, its spans `line` sorted by x. The line is cut
// into runs where its spans stand further apart than a word space; within a run, spans that do
// not touch read with a space between ("Page" and "7" read "Page 7"). The page number is the
// line's only run that reads as a number, on a line of few runs; of that run only spans that are
// numbers themselves go. A number among the words of a run, or one of several runs of numbers (a
// row of cells), stays. Every number of the line is shown to the document with the line's words,
// and where the document has judged them, its verdict holds.
void mark_line_numbers(const SpanList& spans, const std::vector<size_t>& line,
                       std::vector<bool>& drop, std::string& text, const Figures& figures,
                       size_t& checks, Judging& judging, model::PageNumberMark::Edge edge,
                       bool judge_here = true) {
  struct Run {
    size_t begin;
    size_t end;
    bool number;
    std::string text;
  };
  std::vector<Run> cut;
  size_t runs = 0;
  size_t numbers = 0;
  size_t number_begin = 0, number_end = 0;
  for (size_t begin = 0; begin < line.size();) {
    const SpanView first = spans.view(line[begin]);
    float right = ink_right(first);
    text.assign(first.text);
    size_t end = begin + 1;
    for (; end < line.size(); ++end) {
      const SpanView previous = spans.view(line[end - 1]);
      const SpanView next = spans.view(line[end]);
      const float gap = next.x - right;
      const float size = larger_size(previous.font_size, next.font_size);
      if (!(gap <= kRunGap * size)) break;
      const bool apart = !(gap <= kWordGap * size) || utf8::ends_with_white_space(previous.text) ||
                         utf8::starts_with_white_space(next.text);
      if (apart) text.push_back(' ');
      text.append(next.text);
      right = floats::max_skip_nan(right, ink_right(next));
    }
    ++runs;
    const bool number = is_number_run(text);
    if (number) {
      ++numbers;
      number_begin = begin;
      number_end = end;
    }
    if (judging.marking()) cut.push_back({begin, end, number, std::string(utf8::trim(text))});
    begin = end;
  }
  if (judge_here && numbers == 1 && runs <= kMaxPageNumberLineRuns) {
    for (size_t k = number_begin; k < number_end; ++k) {
      const std::string_view trimmed = utf8::trim(spans.text(line[k]));
      if (!is_band_number(trimmed)) continue;
      // A table's last (or first) row in the band keeps its figure in its column.
      if (is_digit_run(trimmed) && checks < limits::kMaxBandColumnChecks) {
        ++checks;
        if (figures.in_column(spans.view(line[k]))) continue;
      }
      drop[line[k]] = true;
    }
  }
  // A row of cells holds more runs than a running line does: its figures are no page numbers, and
  // shown to the document they could meet a row of the next page at the same step by chance.
  if (judging.marking() && runs <= kMaxMarkedLineRuns) {
    std::vector<std::string> words;
    for (const size_t i : line) {
      if (!is_number_run(spans.text(i))) add_words(spans.text(i), words);
    }
    std::sort(words.begin(), words.end());
    words.erase(std::unique(words.begin(), words.end()), words.end());
    // Out of the bands a lone number is left to the writers' judgement of the margins, which reads
    // the blocks of every page; only a running line's number is shown.
    if (!judge_here && words.empty()) cut.clear();
    for (const Run& run : cut) {
      for (size_t k = run.begin; k < run.end; ++k) {
        const SpanView span = spans.view(line[k]);
        if (!is_number_run(span.text)) continue;
        // Out of the bands only a number standing apart from the words is one (not the "1" of a
        // section's "1.1" drawn in pieces).
        if (!judge_here && !run.number) continue;
        judging.mark(span, run.number ? std::string_view(run.text) : utf8::trim(span.text), words,
                     edge, drop[line[k]]);
      }
    }
  }
  for (const size_t i : line) {
    if (const std::optional<bool> verdict = judging.verdict(spans.view(i))) drop[i] = *verdict;
  }
}

// Header and footer bands: blank spans go, and so does a number standing alone on its line there,
// or beside a running title; numbers among the words of a line or in a row of cells stay.
void filter_bands(SpanList& spans, float y0, float y1, float height, Judging& judging) {
  const float top = y1 - 0.05f * height;
  const float bottom = y0 + 0.05f * height;
  std::vector<size_t> band;
  bool blanks = false;
  bool numbers = false;
  for (size_t i = 0; i < spans.size(); ++i) {
    const float y = spans.y(i);
    if (!(y >= top || y <= bottom)) continue;
    const std::string_view trimmed = utf8::trim(spans.text(i));
    if (trimmed.empty()) {
      blanks = true;
      continue;
    }
    band.push_back(i);
    numbers = numbers || is_band_number(trimmed);
  }
  if (!numbers && !blanks) return;

  std::vector<bool> drop(spans.size(), false);
  if (numbers) {
    const Figures figures(spans);
    size_t checks = 0;
    // By baseline, then along the line; the index breaks ties, so the order is one.
    std::sort(band.begin(), band.end(), [&](size_t a, size_t b) {
      const int by_y = floats::total_compare(spans.y(a), spans.y(b));
      if (by_y != 0) return by_y < 0;
      const int by_x = floats::total_compare(spans.x(a), spans.x(b));
      if (by_x != 0) return by_x < 0;
      return a < b;
    });
    std::vector<size_t> line;
    std::string text;
    for (size_t begin = 0; begin < band.size();) {
      const size_t lowest = band[begin];
      size_t end = begin + 1;
      while (end < band.size() &&
             spans.y(band[end]) <=
                 spans.y(lowest) + kLineReach * larger_size(spans.font_size(lowest),
                                                            spans.font_size(band[end]))) {
        ++end;
      }
      line.assign(band.begin() + static_cast<std::ptrdiff_t>(begin),
                  band.begin() + static_cast<std::ptrdiff_t>(end));
      std::sort(line.begin(), line.end(), [&](size_t a, size_t b) {
        const int by_x = floats::total_compare(spans.x(a), spans.x(b));
        return by_x != 0 ? by_x < 0 : a < b;
      });
      const auto edge = spans.y(lowest) <= bottom ? model::PageNumberMark::Edge::kBottom
                                                  : model::PageNumberMark::Edge::kTop;
      mark_line_numbers(spans, line, drop, text, figures, checks, judging, edge);
      begin = end;
    }
  }
  spans.keep_if([&](size_t i) {
    if (drop[i]) return false;
    const float y = spans.y(i);
    if (!(y >= top || y <= bottom)) return true;
    return !utf8::trim(spans.text(i)).empty();
  });
}

// How far in from the top or the bottom edge, as a share of the page's height, the page's first or
// last line may stand and be a running head or foot: a book's head is set an inch or so in, below
// the band.
constexpr float kEdgeLineShare = 0.15f;

// The page's first and last lines, where they stand outside the bands but near the edge: their
// numbers are shown to the document, which alone takes them (a book's running head with its page
// number, "CONTENTS  gnuplot 5.4  17"); the page keeps them on its own.
void filter_edge_lines(SpanList& spans, float y0, float y1, float height, Judging& judging) {
  if (spans.empty() || !(judging.marking() || judging.judged())) return;
  const float top = y1 - 0.05f * height;
  const float bottom = y0 + 0.05f * height;
  std::optional<size_t> highest;
  std::optional<size_t> lowest;
  for (size_t i = 0; i < spans.size(); ++i) {
    const float y = spans.y(i);
    if (!std::isfinite(y) || utf8::trim(spans.text(i)).empty()) continue;
    if (!highest || y > spans.y(*highest)) highest = i;
    if (!lowest || y < spans.y(*lowest)) lowest = i;
  }
  if (!highest) return;
  std::vector<bool> drop(spans.size(), false);
  bool any = false;
  std::vector<size_t> line;
  std::string text;
  const Figures figures(spans);
  size_t checks = 0;
  for (const bool at_top : {true, false}) {
    const size_t extreme = at_top ? *highest : *lowest;
    const float y = spans.y(extreme);
    const bool in_reach = at_top ? y < top && y >= y1 - kEdgeLineShare * height
                                 : y > bottom && y <= y0 + kEdgeLineShare * height;
    if (!in_reach || (!at_top && extreme == *highest)) continue;
    line.clear();
    bool numbers = false;
    for (size_t i = 0; i < spans.size(); ++i) {
      const float reach = kLineReach * larger_size(spans.font_size(extreme), spans.font_size(i));
      const float dy = at_top ? y - spans.y(i) : spans.y(i) - y;
      if (!(dy <= reach) || utf8::trim(spans.text(i)).empty()) continue;
      line.push_back(i);
      numbers = numbers || is_number_run(spans.text(i));
    }
    if (!numbers) continue;
    std::sort(line.begin(), line.end(), [&](size_t a, size_t b) {
      const int by_x = floats::total_compare(spans.x(a), spans.x(b));
      return by_x != 0 ? by_x < 0 : a < b;
    });
    mark_line_numbers(
        spans, line, drop, text, figures, checks, judging,
        at_top ? model::PageNumberMark::Edge::kTop : model::PageNumberMark::Edge::kBottom, false);
    any = true;
  }
  if (!any || !judging.judged()) return;
  spans.keep_if([&](size_t i) { return !drop[i]; });
}

enum class Mark { None, Left, Right };

// The baseline and size of a body span: all that the baseline test reads of it.
struct Body {
  float y;
  float font_size;
};

// One pair's test: the body's baseline lies within 0.3 of the larger size of the span's.
bool shares_baseline(const Body& body, const SpanView& span) {
  const float larger = floats::max_skip_nan(body.font_size, span.font_size);
  return std::fabs(body.y - span.y) <= 0.3f * larger;
}

// The float whose total-order key is `key` (the key map is its own inverse).
float from_total_order_key(int32_t key) {
  const int32_t bits = key ^ static_cast<int32_t>(static_cast<uint32_t>(key >> 31) >> 1);
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

// The far end of the finite floats x on one side of `y` with |y - x| <= reach, found by halving
// the range of keys: |y - x| only grows away from y, rounding included, so the ends are exact and
// each takes at most 32 steps. `y` is finite and `reach` not negative, so y itself qualifies.
float reach_end(float y, float reach, bool upwards) {
  const auto within = [&](int64_t key) {
    return std::fabs(y - from_total_order_key(static_cast<int32_t>(key))) <= reach;
  };
  int64_t near = floats::total_order_key(y);
  int64_t far = floats::total_order_key(upwards ? std::numeric_limits<float>::max()
                                                : -std::numeric_limits<float>::max());
  // Invariant: `near` is within reach; the answer lies between `near` and `far`.
  while (near != far) {
    const int64_t mid = upwards ? near + (far - near + 1) / 2 : near - (near - far + 1) / 2;
    if (within(mid)) {
      near = mid;
    } else {
      far = upwards ? mid - 1 : mid + 1;
    }
  }
  return from_total_order_key(static_cast<int32_t>(near));
}

// The baselines of headings and bold body text, which keep a number standing on them. Whether
// any of them is within reach of a span is answered in logarithmic time: the larger-size reach
// splits into the span's own reach, met first by the nearest baseline above or below, and each
// body's reach, a fixed range of heights found by a stabbing search. Scaling by 0.3 keeps the
// order of sizes, so the split is exact; bodies with a value that is not finite, which the text
// pass never hands on, take the plain loop.
class StrongBaselines {
 public:
  explicit StrongBaselines(std::vector<Body> bodies) : bodies_(std::move(bodies)) {
    finite_ = std::all_of(bodies_.begin(), bodies_.end(), [](const Body& body) {
      return std::isfinite(body.y) && std::isfinite(body.font_size);
    });
    if (!finite_) return;
    ys_.reserve(bodies_.size());
    for (const Body& body : bodies_) {
      ys_.push_back(body.y);
      const float reach = 0.3f * body.font_size;
      if (reach < 0) continue;
      ranges_.emplace_back(reach_end(body.y, reach, false), reach_end(body.y, reach, true));
    }
    std::sort(ys_.begin(), ys_.end(), floats::total_less<float>);
    std::sort(ranges_.begin(), ranges_.end(),
              [](const auto& a, const auto& b) { return floats::total_less(a.first, b.first); });
    // Each range's end becomes the furthest end among the ranges starting no later.
    for (size_t i = 1; i < ranges_.size(); ++i) {
      ranges_[i].second = std::max(ranges_[i].second, ranges_[i - 1].second);
    }
  }

  bool hold(const SpanView& span) const {
    // A span's own NaN or infinity needs no other road: it fails every comparison below as it
    // fails the pair test, and an infinite size reaches the nearest baseline as it reaches all.
    if (!finite_) {
      return std::any_of(bodies_.begin(), bodies_.end(),
                         [&](const Body& body) { return shares_baseline(body, span); });
    }
    const float reach = 0.3f * span.font_size;
    const auto above = std::lower_bound(ys_.begin(), ys_.end(), span.y);
    if (above != ys_.end() && std::fabs(*above - span.y) <= reach) return true;
    if (above != ys_.begin() && std::fabs(*(above - 1) - span.y) <= reach) return true;
    const auto after = std::upper_bound(ranges_.begin(), ranges_.end(), span.y,
                                        [](float y, const auto& range) { return y < range.first; });
    return after != ranges_.begin() && (after - 1)->second >= span.y;
  }

 private:
  std::vector<Body> bodies_;
  bool finite_ = true;
  std::vector<float> ys_;
  // Each body's range of heights within its reach, by start.
  std::vector<std::pair<float, float>> ranges_;
};

// Which spans go as page numbers beside the body: none (an empty list) or a flag per span.
std::vector<bool> side_margin_numbers(const SpanList& spans, float x0, float x1, Judging& judging) {
  if (spans.size() < 2) return {};
  const float width = x1 - x0;
  if (width <= 0) return {};

  std::vector<bool> candidate(spans.size());
  std::vector<float> body_sizes;
  float body_left = std::numeric_limits<float>::max();
  float body_right = -std::numeric_limits<float>::max();
  for (size_t i = 0; i < spans.size(); ++i) {
    const SpanView span = spans.view(i);
    candidate[i] = is_candidate(span);
    if (candidate[i]) continue;
    body_left = floats::min_skip_nan(body_left, span.x);
    body_right = floats::max_skip_nan(body_right, span.x + extent_width(span));
    body_sizes.push_back(span.font_size);
  }
  if (body_sizes.empty()) return {};
  // The element at the middle of the ascending order; the order is total, so selecting it gives
  // what sorting would.
  const auto middle = body_sizes.begin() + static_cast<std::ptrdiff_t>(body_sizes.size() / 2);
  std::nth_element(body_sizes.begin(), middle, body_sizes.end(),
                   [](float a, float b) { return floats::total_less(a, b); });
  const float median = *middle;

  const float left_limit = x0 + 0.15f * width;
  const float right_limit = x1 - 0.15f * width;
  std::vector<Mark> marks(spans.size(), Mark::None);
  bool any_mark = false;
  for (size_t i = 0; i < spans.size(); ++i) {
    if (!candidate[i]) continue;
    const SpanView span = spans.view(i);
    if (span.font_size > 1.05f * median) continue;
    const float w = extent_width(span);
    if (span.x + w <= left_limit && span.x + w + span.font_size <= body_left) {
      marks[i] = Mark::Left;
    } else if (span.x >= right_limit && span.x >= body_right + span.font_size) {
      marks[i] = Mark::Right;
    }
    any_mark = any_mark || marks[i] != Mark::None;
  }
  if (!any_mark) return {};

  // A number on the baseline of a heading or of bold body text belongs to that line.
  std::vector<Body> strong;
  for (size_t j = 0; j < spans.size(); ++j) {
    const SpanView body = spans.view(j);
    if (!candidate[j] && (body.font_size > 1.1f * median || body.is_bold)) {
      strong.push_back({body.y, body.font_size});
    }
  }
  const StrongBaselines baselines(std::move(strong));
  size_t left_marks = 0, right_marks = 0;
  for (size_t i = 0; i < spans.size(); ++i) {
    if (marks[i] == Mark::None) continue;
    if (baselines.hold(spans.view(i))) {
      marks[i] = Mark::None;
      continue;
    }
    if (marks[i] == Mark::Left) ++left_marks;
    if (marks[i] == Mark::Right) ++right_marks;
  }

  // Three or more marks down one side are margin line numbers, not a page number.
  const bool drop_left = left_marks <= 2;
  const bool drop_right = right_marks <= 2;
  if (!drop_left && !drop_right) return {};
  // A number in line with other figures at a steady step is a chart's tick or a table's figure
  // that reaches past the body, not a page number.
  const Figures figures(spans);
  std::vector<bool> drop(spans.size(), false);
  for (size_t i = 0; i < spans.size(); ++i) {
    const bool dropped =
        (marks[i] == Mark::Left && drop_left) || (marks[i] == Mark::Right && drop_right);
    if (!dropped) continue;
    const SpanView span = spans.view(i);
    const bool kept =
        is_figure_text(utf8::trim(span.text)) && (figures.in_column(span) || figures.in_row(span));
    // What reaches this far is shown to the document, which has the last word on it.
    judging.mark(span, utf8::trim(span.text), {}, model::PageNumberMark::Edge::kSide, !kept);
    drop[i] = !kept;
  }
  return drop;
}

void filter_side_margins(SpanList& spans, float x0, float x1, Judging& judging) {
  const std::vector<bool> drop = side_margin_numbers(spans, x0, x1, judging);
  if (drop.empty() && !judging.judged()) return;
  spans.keep_if([&](size_t i) {
    if (const std::optional<bool> verdict = judging.verdict(spans.view(i))) return !*verdict;
    return drop.empty() || !drop[i];
  });
}

}  // namespace

bool is_page_number_pattern(std::string_view text) {
  const std::string_view t = utf8::trim(text);
  return framed_by_dashes(t) || word_prefix(t) || number_pieces(t);
}

bool all_page_number_like(const SpanList& spans) {
  for (size_t i = 0; i < spans.size(); ++i) {
    const std::string_view trimmed = utf8::trim(spans.text(i));
    if (!(trimmed.empty() || is_digit_run(trimmed) || is_page_number_pattern(trimmed))) {
      return false;
    }
  }
  return true;
}

void filter_header_footer_spans(SpanList& spans, const backend::PageBox& box,
                                const NumberJudgement& judgement) {
  if (spans.empty()) return;
  // The bands and margins are measured in float, as the spans are placed.
  const float x0 = static_cast<float>(box.x0), x1 = static_cast<float>(box.x1);
  const float y0 = static_cast<float>(box.y0), y1 = static_cast<float>(box.y1);
  const float height = y1 - y0;
  if (height <= 0) return;
  Judging judging(judgement, y0, y1);
  filter_bands(spans, y0, y1, height, judging);
  filter_edge_lines(spans, y0, y1, height, judging);
  filter_side_margins(spans, x0, x1, judging);
}

void LayoutAnalyzer::filter_spans_for_page(SpanList& spans, uint32_t page_number) {
  number_marks.clear();
  const auto& pages = backend.pages();
  const auto page = pages.find(page_number);
  if (page == pages.end()) return;
  const NumberJudgement judgement{&number_marks, number_verdicts};
  if (read_frame && read_frame->page_number == page_number) {
    filter_header_footer_spans(spans, read_frame->box, judgement);
    return;
  }
  filter_header_footer_spans(spans, framed_crop_box(backend, page->second), judgement);
}

}  // namespace tavlo::parser::layout
