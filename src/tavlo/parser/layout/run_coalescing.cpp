#include "tavlo/parser/layout/run_coalescing.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include "morvel_shared/floats.h"
#include "morvel_shared/utf8.h"
#include "tavlo/parser/layout/merge_sort.h"

namespace tavlo::parser::layout {
namespace {

namespace floats = morvel_shared::floats;
namespace utf8 = morvel_shared::utf8;

size_t char_count(std::string_view text) {
  size_t count = 0;
  for (size_t i = 0; i < text.size(); ++count) utf8::decode(text, i);
  return count;
}

char32_t run_last_char(std::string_view text) {
  size_t begin = text.size() - 1;
  while (begin > 0 && (static_cast<unsigned char>(text[begin]) & 0xC0) == 0x80) --begin;
  // A stray continuation byte decodes as U+FFFD by itself: back off to it alone.
  size_t probe = begin;
  const char32_t c = utf8::decode(text, probe);
  if (probe != text.size()) {
    probe = text.size() - 1;
    return utf8::decode(text, probe);
  }
  return c;
}

char32_t run_first_char(std::string_view text) {
  size_t i = 0;
  return utf8::decode(text, i);
}

// Pieces short and unmeasured enough to be glued glyph by glyph.
template <class Span>
bool short_unmeasured(const Span& span) {
  return span.width <= 0 && char_count(span.text) < 4;
}

// Ideographs and kana, which join without spaces. Hangul is not among them: Korean words keep
// their spaces.
bool is_ideographic(char32_t c) {
  return (c >= 0x3000 && c <= 0x303F) || (c >= 0x3040 && c <= 0x309F) ||
         (c >= 0x30A0 && c <= 0x30FF) || (c >= 0x3400 && c <= 0x4DBF) ||
         (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x20000 && c <= 0x2A6DF) ||
         (c >= 0x2A700 && c <= 0x2B73F) || (c >= 0x2B740 && c <= 0x2B81F) ||
         (c >= 0x2B820 && c <= 0x2CEAF) || (c >= 0x2CEB0 && c <= 0x2EBEF);
}

bool is_space_or_nbsp(char32_t c) { return c == 0x20 || c == 0xA0; }

// Rule A: a measured piece that continues the previous measured one (a kerned word, a word
// shown in several operations). Turned pieces continue each other where they stand in one column
// across the line (a turned word drawn glyph by glyph), never an upright piece.
template <class Span>
bool continues_measured(const TextSpan& last, const Span& span) {
  if (last.turned != span.turned || last.label != span.label) return false;
  if (!(last.width > 0 && span.width > 0)) return false;
  if (span.font_name != last.font_name) return false;
  const float gap = span.x - (last.x + last.width);
  if (last.turned) {
    if (!(std::fabs(span.x - last.x) < 0.5f * last.font_size)) return false;
  } else if (!(gap >= -0.3f * last.font_size && gap <= 0.1f * last.font_size)) {
    return false;
  }
  const float smaller = floats::min_skip_nan(last.font_size, span.font_size);
  if (!(std::fabs(last.y - span.y) <= 0.3f * smaller)) return false;
  return std::fabs(last.font_size - span.font_size) < 0.1f;
}

// Rule B: a short unmeasured piece glued to an open chain of such pieces.
template <class Span>
bool glues_unmeasured(const TextSpan& last, bool last_open, const Span& span) {
  if (!short_unmeasured(span) || !last_open || last.turned != span.turned ||
      last.label != span.label) {
    return false;
  }
  if (span.font_name != last.font_name) return false;
  if (!(std::fabs(last.y - span.y) <= 0.3f * span.font_size)) return false;
  if (!(std::fabs(last.font_size - span.font_size) < 0.1f)) return false;
  const float em = 0.6f * last.font_size;
  const float last_width =
      last.width > 0 ? last.width : static_cast<float>(char_count(last.text)) * em;
  const float gap = span.x - (last.x + last_width);
  return gap > -0.5f * em && gap < 0.4f * em;
}

// A span of the input, read where it lies, and the same span taken into the output: moved out of
// a vector of the merging's own, made again from a compact list.
const TextSpan& span_at(const std::vector<TextSpan>& spans, size_t i) { return spans[i]; }
SpanView span_at(const SpanList& spans, size_t i) { return spans.view(i); }
TextSpan&& take(std::vector<TextSpan>& spans, size_t i) { return std::move(spans[i]); }
TextSpan take(const SpanList& spans, size_t i) { return spans.span(i); }

// The spans of a compact list at the given positions, in that order.
struct Selection {
  const SpanList& list;
  std::span<const size_t> at;
  size_t size() const { return at.size(); }
};
SpanView span_at(const Selection& spans, size_t i) { return spans.list.view(spans.at[i]); }
TextSpan take(const Selection& spans, size_t i) { return spans.list.span(spans.at[i]); }

// The merging of coalesce_runs over a vector of spans (moved from) or a compact list (read in
// place, only the spans that come out made again).
template <class Spans>
std::vector<TextSpan> coalesce_in_order(Spans& spans) {
  // Plain comparisons on purpose: no tolerance on the baseline, and a NaN neither leads nor
  // trails; the merge sort stays sound under that order.
  // The order is found on small keys holding the two positions and the index, so that sorting
  // moves no span, needs no second copy of them, and reads no span out of place: each of the
  // merge sort's passes streams through the keys.
  struct Key {
    float y;
    float x;
    uint32_t index;
  };
  if (spans.size() > UINT32_MAX) throw std::length_error("more spans on a page than 2^32");
  std::vector<Key> order(spans.size());
  for (size_t i = 0; i < order.size(); ++i) {
    const auto& span = span_at(spans, i);
    order[i] = Key{span.y, span.x, static_cast<uint32_t>(i)};
  }
  stable_merge_sort(order, [](const Key& a, const Key& b) {
    if (a.y > b.y) return true;
    if (a.y < b.y) return false;
    return a.x < b.x;
  });

  std::vector<TextSpan> out;
  // Room for every piece at once: a large list then grows in no steps, each of which would move
  // the spans into fresh memory. Room that merging leaves unused is not touched.
  out.reserve(spans.size());
  bool last_open = false;  // the last output span is a chain that short pieces may join
  for (const Key& key : order) {
    const auto& span = span_at(spans, key.index);
    if (!out.empty()) {
      TextSpan& last = out.back();
      if (continues_measured(last, span)) {
        last.width = floats::max_skip_nan(last.width, span.x + span.width - last.x);
        last.width_known = last.width_known && span.width_known;
        last.text += span.text;
        continue;
      }
      if (glues_unmeasured(last, last_open, span)) {
        last.width =
            span.x + 0.6f * span.font_size * static_cast<float>(char_count(span.text)) - last.x;
        last.width_known = false;
        last.text += span.text;
        // A glued piece that ends in white space closes the chain.
        last_open = last.text.empty() || !utf8::is_white_space(run_last_char(last.text));
        continue;
      }
    }
    last_open = short_unmeasured(span);
    out.push_back(take(spans, key.index));
  }
  return out;
}

// A piece of a word set across a frame's lines, read along its own way: where it starts, where
// it stands across that way, and how far it reaches along it.
struct Piece {
  float along = 0;
  float across = 0;
  float reach = 0;
};

bool is_turned_way(uint8_t way) { return way >= 1 && way <= 3; }

Piece piece_of(const SpanView& span, uint8_t way) {
  switch (way) {
    case 1:  // up the lines
      return {span.y, span.x, span.width};
    case 2:  // back along them, upside down
      return {-span.x, span.y, span.width};
    default:  // down them
      return {-span.y, span.x, span.width};
  }
}

// A gap the pen moves over within a phrase, below the one that parts two runs.
constexpr float kPieceGap = 0.8f;

// The gap between the run `last` (read as `run`) and the span `next` of the same way, when `next`
// goes on from it.
std::optional<float> goes_on(const SpanView& last, const Piece& run, const SpanView& next,
                             uint8_t way) {
  if (!(run.reach > 0 && next.width > 0)) return std::nullopt;
  if (!(next.font_name == last.font_name)) return std::nullopt;
  if (!(std::fabs(last.font_size - next.font_size) < 0.1f)) return std::nullopt;
  const float m = floats::min_skip_nan(std::fabs(last.font_size), std::fabs(next.font_size));
  const Piece piece = piece_of(next, way);
  if (!(std::fabs(piece.across - run.across) <= 0.3f * m)) return std::nullopt;
  const float gap = piece.along - (run.along + run.reach);
  if (!(gap >= -0.3f * m && gap < kPieceGap * m)) return std::nullopt;
  return gap;
}

}  // namespace

bool gap_parts_pieces(std::string_view before, std::string_view after, float gap,
                      float after_width) {
  const size_t chars = char_count(after);
  if (chars == 0 || before.empty()) return false;
  if (!(gap > 0.2f * (after_width / static_cast<float>(chars)))) return false;
  if (is_space_or_nbsp(run_last_char(before)) || is_space_or_nbsp(run_first_char(after)))
    return false;
  return !(is_ideographic(run_last_char(before)) && is_ideographic(run_first_char(after)));
}

void join_turned_pieces(SpanList& spans, std::vector<uint8_t>& ways) {
  const size_t n = std::min(spans.size(), ways.size());
  // The first join of any chain is of two pieces as drawn: without such a pair nothing joins.
  bool any = false;
  for (size_t i = 1; i < n && !any; ++i) {
    const uint8_t way = ways[i];
    if (!is_turned_way(way) || ways[i - 1] != way) continue;
    const SpanView last = spans.view(i - 1);
    any = goes_on(last, piece_of(last, way), spans.view(i), way).has_value();
  }
  if (!any) return;
  SpanList joined;
  joined.reserve(n);
  std::vector<uint8_t> joined_ways;
  joined_ways.reserve(n);
  Piece run;
  for (size_t i = 0; i < spans.size(); ++i) {
    const uint8_t way = i < n ? ways[i] : uint8_t{4};
    const SpanView next = spans.view(i);
    if (is_turned_way(way) && !joined_ways.empty() && joined_ways.back() == way) {
      const size_t at = joined.size() - 1;
      const SpanView last = joined.view(at);
      if (const auto gap = goes_on(last, run, next, way)) {
        if (gap_parts_pieces(last.text, next.text, *gap, next.width))
          joined.append_text_to_last(" ");
        joined.append_text_to_last(next.text);
        run.reach =
            floats::max_skip_nan(run.reach, piece_of(next, way).along + next.width - run.along);
        joined.set_width(at, run.reach);
        continue;
      }
    }
    joined.push_back(spans.span(i));
    joined_ways.push_back(way);
    run = piece_of(next, way);
  }
  spans = std::move(joined);
  ways = std::move(joined_ways);
}

std::vector<TextSpan> coalesce_runs(std::vector<TextSpan> spans) {
  if (spans.size() < 2) return spans;
  return coalesce_in_order(spans);
}

std::vector<TextSpan> coalesce_runs_copy(const SpanList& spans) {
  if (spans.size() < 2) return spans.to_vector();
  return coalesce_in_order(spans);
}

std::vector<TextSpan> coalesce_runs_copy(const SpanList& spans, std::span<const size_t> positions) {
  Selection selection{spans, positions};
  if (positions.size() < 2) {
    std::vector<TextSpan> out;
    for (size_t i = 0; i < positions.size(); ++i) out.push_back(take(selection, i));
    return out;
  }
  return coalesce_in_order(selection);
}

bool should_insert_space_between(const TextSpan& left, const TextSpan& right) {
  // A turned run is a label, a word of its own beside a word of the line it stands in, and beside
  // another line of turned text; pieces of one turned line, drawn one over the other in a column
  // across the lines, start within half a size of each other and are read as any pieces are.
  const bool one_column =
      left.turned && right.turned &&
      std::fabs(right.x - left.x) < 0.5f * floats::max_skip_nan(left.font_size, right.font_size);
  if ((left.turned || right.turned) && !one_column) {
    return !(!left.text.empty() && is_space_or_nbsp(run_last_char(left.text))) &&
           !(!right.text.empty() && is_space_or_nbsp(run_first_char(right.text)));
  }
  const size_t right_chars = char_count(right.text);
  const float mean_char = right_chars >= 1 && right.width > 0
                              ? right.width / static_cast<float>(right_chars)
                              : 0.5f * right.font_size;
  const float gap = right.x - (left.x + left.width);
  if (gap <= 0.2f * mean_char) return false;
  if (!left.text.empty() && !right.text.empty() && is_ideographic(run_last_char(left.text)) &&
      is_ideographic(run_first_char(right.text))) {
    return false;
  }
  if (!left.text.empty() && is_space_or_nbsp(run_last_char(left.text))) return false;
  if (!right.text.empty() && is_space_or_nbsp(run_first_char(right.text))) return false;
  return true;
}

}  // namespace tavlo::parser::layout
