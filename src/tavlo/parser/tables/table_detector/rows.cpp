#include "tavlo/parser/tables/table_detector/rows.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <numeric>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "morvel_shared/floats.h"
#include "morvel_shared/utf8.h"
#include "tavlo/parser/tables/table_detector/measures.h"

namespace tavlo::parser::table_detector {
namespace {

namespace floats = morvel_shared::floats;

// Reading order of spans: baselines downwards, then left to right. A NaN baseline or origin
// cannot be compared, so it is put after every number (a strict weak order for the sort); such
// a span then never joins a row, as its distance to any anchor is not a number.
bool reads_before(const TextSpan& a, const TextSpan& b) {
  const bool a_nan = std::isnan(a.y);
  const bool b_nan = std::isnan(b.y);
  if (a_nan != b_nan) return b_nan;
  if (!a_nan) {
    if (a.y > b.y) return true;
    if (a.y < b.y) return false;
  }
  return less_nan_last(a.x, b.x);
}

float largest_font_size(const TableRowData& row) {
  float largest = 0;
  for (const auto& span : row.spans) largest = floats::max_skip_nan(largest, span.font_size);
  return largest;
}

// Right edges of spans, without NaN, ascending: those at which a piece starting at x fits are
// one contiguous stretch, since both bounds of the test grow with the edge.
std::vector<float> sorted_right_edges(const RowSpans& spans) {
  std::vector<float> edges;
  edges.reserve(spans.size());
  for (const auto& span : spans) {
    const float edge = span.x + span.width;
    if (!std::isnan(edge)) edges.push_back(edge);
  }
  std::sort(edges.begin(), edges.end(), floats::total_less<float>);
  return edges;
}

// The number of edges R with x in [R - 0.3 a, R + 0.5 a].
size_t edges_fitting(const std::vector<float>& edges, float x, float a) {
  const auto first = std::partition_point(edges.begin(), edges.end(),
                                          [&](float r) { return !(x <= r + 0.5f * a); });
  const auto last =
      std::partition_point(first, edges.end(), [&](float r) { return r - 0.3f * a <= x; });
  return static_cast<size_t>(last - first);
}

bool fits_at(float x, float edge, float a) { return x >= edge - 0.3f * a && x <= edge + 0.5f * a; }

// The starts of spans with their positions in the row, without NaN, ascending (ties in row
// order).
std::vector<std::pair<float, size_t>> sorted_starts(const RowSpans& spans) {
  std::vector<std::pair<float, size_t>> starts;
  starts.reserve(spans.size());
  for (size_t i = 0; i < spans.size(); ++i) {
    if (!std::isnan(spans[i].x)) starts.emplace_back(spans[i].x, i);
  }
  std::stable_sort(starts.begin(), starts.end(),
                   [](const auto& p, const auto& q) { return p.first < q.first; });
  return starts;
}

// The leftmost span that a raised piece leads: one starting from 0.3 of the size before the
// piece's end to 0.5 after it, the mirror of a piece fitting at a right edge. None when no span
// starts there, or when the piece is not measured (its end is not known).
std::optional<size_t> led_span(const std::vector<std::pair<float, size_t>>& starts,
                               const TextSpan& piece, float a) {
  if (!(piece.width > 0)) return std::nullopt;
  const float end = piece.x + piece.width;
  const auto it = std::partition_point(starts.begin(), starts.end(),
                                       [&](const auto& s) { return !(s.first >= end - 0.3f * a); });
  if (it == starts.end() || !(it->first <= end + 0.5f * a)) return std::nullopt;
  return it->second;
}

// Where a piece starting at x with size a would fit, as a key for EdgeSet's searches: the edges
// it reaches no more lie before it (see edges_fitting).
struct FitOf {
  float x;
  float a;
};

// Orders right edges by edge and then by position; a FitOf key stands after every edge that a
// piece at its x lies beyond, the order of edges_fitting's first bound.
struct EdgeOrder {
  using is_transparent = void;
  bool operator()(const std::pair<float, size_t>& p, const std::pair<float, size_t>& q) const {
    return p < q;
  }
  bool operator()(const std::pair<float, size_t>& edge, const FitOf& key) const {
    return !(key.x <= edge.first + 0.5f * key.a);
  }
  bool operator()(const FitOf& key, const std::pair<float, size_t>& edge) const {
    return key.x <= edge.first + 0.5f * key.a;
  }
};

// Right edges that are numbers, each with its span's position in the row, ascending by edge and
// then by position.
using EdgeSet = std::set<std::pair<float, size_t>, EdgeOrder>;

// Whether a piece starting at x fits at one of the edges (fits_at), found as edges_fitting does:
// the first edge it does not lie beyond is the only one to look at.
bool fits_any(const EdgeSet& edges, float x, float a) {
  const auto it = edges.lower_bound(FitOf{x, a});
  return it != edges.end() && it->first - 0.3f * a <= x;
}

// The span whose right edge is nearest to x, the first on ties; an edge at no number's distance
// is never nearest, unless every edge is such (then the first span). The nearest edges lie on
// either side of where x falls among them, so only those whose distance does not exceed the best
// found are looked at, each edge value once (its first span).
size_t nearest_edge(const EdgeSet& edges, float x) {
  size_t target = 0;
  float best = std::nanf("");
  const auto consider = [&](EdgeSet::const_iterator it) {
    const float distance = std::fabs(it->first - x);
    if (std::isnan(distance)) return false;
    if (!std::isnan(best) && distance > best) return false;
    if (std::isnan(best) || distance < best || it->second < target) {
      best = distance;
      target = it->second;
    }
    return true;
  };
  if (std::isnan(x)) return target;
  const auto above = edges.lower_bound({x, 0});
  for (auto it = above; it != edges.end() && consider(it);) {
    it = edges.upper_bound({it->first, std::numeric_limits<size_t>::max()});
  }
  for (auto it = above; it != edges.begin();) {
    it = edges.lower_bound({std::prev(it)->first, 0});
    if (!consider(it)) break;
  }
  return target;
}

}  // namespace

RowSpans::RowSpans(std::vector<TextSpan> spans) : held_(std::move(spans)) {
  items_.reserve(held_.size());
  for (size_t i = 0; i < held_.size(); ++i) items_.push_back(static_cast<uint32_t>(i) | kHeld);
}

RowSpans RowSpans::in(std::span<const TextSpan> list, std::span<const size_t> indices) {
  RowSpans row;
  if (list.size() >= kHeld) {
    // Past what an item can name: held as copies instead.
    for (const size_t i : indices) row.push_back(list[i]);
    return row;
  }
  row.list_ = list.data();
  row.items_.reserve(indices.size());
  for (const size_t i : indices) row.items_.push_back(static_cast<uint32_t>(i));
  return row;
}

TextSpan& RowSpans::edit(size_t i) {
  uint32_t& item = items_.at(i);
  if ((item & kHeld) == 0) {
    held_.push_back(list_[item]);
    item = static_cast<uint32_t>(held_.size() - 1) | kHeld;
  }
  return held_[item & ~kHeld];
}

void RowSpans::push_back(TextSpan span) {
  held_.push_back(std::move(span));
  items_.push_back(static_cast<uint32_t>(held_.size() - 1) | kHeld);
}

void RowSpans::clear() {
  items_.clear();
  held_.clear();
}

void RowSpans::append(const RowSpans& other) {
  if (list_ == nullptr) list_ = other.list_;
  for (size_t i = 0; i < other.size(); ++i) {
    const uint32_t item = other.items_[i];
    if ((item & kHeld) == 0 && other.list_ == list_) {
      items_.push_back(item);
    } else {
      push_back(other[i]);
    }
  }
}

void RowSpans::hold_all() {
  if (list_ == nullptr) return;
  held_.reserve(size());
  for (size_t i = 0; i < size(); ++i) edit(i);
  list_ = nullptr;
}

std::vector<TextSpan> RowSpans::to_vector() const { return {begin(), end()}; }

bool operator==(const RowSpans& a, const RowSpans& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

std::vector<TableRowData> group_into_rows(std::span<const TextSpan> spans, float tolerance) {
  if (spans.empty()) return {};
  std::vector<size_t> order(spans.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return reads_before(spans[a], spans[b]); });

  std::vector<TableRowData> rows;
  std::vector<size_t> current{order.front()};
  float anchor = spans[order.front()].y;
  for (size_t k = 1; k < order.size(); ++k) {
    const TextSpan& span = spans[order[k]];
    if (span.font_size * tolerance >= std::fabs(span.y - anchor)) {
      current.push_back(order[k]);
      continue;
    }
    rows.push_back(finish(spans, std::move(current)));
    current = {order[k]};
    anchor = span.y;
  }
  rows.push_back(finish(spans, std::move(current)));
  return attach_script_rows(std::move(rows));
}

TableRowData finish(std::span<const TextSpan> spans, std::vector<size_t> indices) {
  std::stable_sort(indices.begin(), indices.end(),
                   [&](size_t a, size_t b) { return floats::total_less(spans[a].x, spans[b].x); });
  TableRowData row;
  row.spans = RowSpans::in(spans, indices);
  float sum = 0;
  for (const size_t i : indices) sum += spans[i].y;
  if (!indices.empty()) row.y = sum / static_cast<float>(indices.size());
  row.span_indices = std::move(indices);
  return row;
}

std::vector<TableRowData> attach_script_rows(std::vector<TableRowData> rows) {
  std::vector<TableRowData> out;
  out.reserve(rows.size());
  std::optional<TableRowData> pending;
  for (auto& row : rows) {
    if (pending) {
      if (pending->y > row.y && is_script_of(*pending, row)) {
        fold_marks(row, std::move(*pending));
        pending = std::move(row);
        continue;
      }
      out.push_back(std::move(*pending));
      pending.reset();
    }
    if (!out.empty() && out.back().y > row.y && is_script_of(row, out.back())) {
      fold_marks(out.back(), std::move(row));
    } else {
      pending = std::move(row);
    }
  }
  if (pending) out.push_back(std::move(*pending));
  return out;
}

bool is_script_of(const TableRowData& candidate, const TableRowData& base) {
  const float a = largest_font_size(base);
  const float b = largest_font_size(candidate);
  const float ratio = b / a;
  if (!(ratio >= 0.45f && ratio <= 0.8f)) return false;
  if (std::fabs(candidate.y - base.y) > 0.6f * a) return false;
  if (candidate.spans.empty()) return false;

  const std::vector<float> base_edges = sorted_right_edges(base.spans);
  const std::vector<float> own_edges = sorted_right_edges(candidate.spans);
  // A raised mark may also lead a base span, as a footnote number before a source line does.
  const bool raised = candidate.y > base.y;
  const auto base_starts =
      raised ? sorted_starts(base.spans) : std::vector<std::pair<float, size_t>>{};
  const auto at_base = [&](const TextSpan& piece) {
    return edges_fitting(base_edges, piece.x, a) > 0 ||
           (raised && led_span(base_starts, piece, a).has_value());
  };
  if (std::none_of(candidate.spans.begin(), candidate.spans.end(), at_base)) return false;

  for (const auto& piece : candidate.spans) {
    if (char_count(morvel_shared::utf8::trim(piece.text)) > 4) return false;
    if (at_base(piece)) continue;
    // Another piece's edge: the piece's own edge, when it fits, does not count.
    size_t fitting = edges_fitting(own_edges, piece.x, a);
    if (fitting > 0 && fits_at(piece.x, piece.x + piece.width, a)) --fitting;
    if (fitting == 0) return false;
  }
  return true;
}

void fold_marks(TableRowData& base, TableRowData marks) {
  base.span_indices.insert(base.span_indices.end(), marks.span_indices.begin(),
                           marks.span_indices.end());
  if (base.spans.empty()) return;
  std::vector<const TextSpan*> sorted;
  sorted.reserve(marks.spans.size());
  for (const TextSpan& mark : marks.spans) sorted.push_back(&mark);
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const TextSpan* a, const TextSpan* b) { return less_nan_last(a->x, b->x); });
  const float a = largest_font_size(base);
  const bool raised = marks.y > base.y;
  const std::vector<float> edges = sorted_right_edges(base.spans);
  // The right edges as the marks widen their spans, each with its span.
  EdgeSet right_edges;
  for (size_t i = 0; i < base.spans.size(); ++i) {
    const float edge = base.spans[i].x + base.spans[i].width;
    if (!std::isnan(edge)) right_edges.insert({edge, i});
  }
  const auto starts = raised ? sorted_starts(base.spans) : std::vector<std::pair<float, size_t>>{};
  // The marks leading a span, with the span, in x order: put before its text once all are placed.
  std::vector<std::pair<size_t, const TextSpan*>> leads;
  for (const TextSpan* const mark_span : sorted) {
    const TextSpan& mark = *mark_span;
    // A raised mark that fits at no right edge and leads a span is that span's. The edges are
    // looked at both as they were and as the marks before this one have widened them: a mark
    // set after a mark that continues a span's text, as the "1" of a raised "-1" after "cosh",
    // continues that text too, even when it also ends where the next span starts.
    if (raised && edges_fitting(edges, mark.x, a) == 0 && !fits_any(right_edges, mark.x, a)) {
      if (const auto led = led_span(starts, mark, a)) {
        leads.emplace_back(*led, &mark);
        continue;
      }
    }
    const size_t target = nearest_edge(right_edges, mark.x);
    TextSpan& span = base.spans.edit(target);
    const float old_edge = span.x + span.width;
    span.text += morvel_shared::utf8::trim(mark.text);
    span.width = floats::max_skip_nan(mark.x + mark.width, span.x + span.width) - span.x;
    span.width_known = span.width_known && mark.width_known;
    const float new_edge = span.x + span.width;
    if (!std::isnan(old_edge)) right_edges.erase({old_edge, target});
    if (!std::isnan(new_edge)) right_edges.insert({new_edge, target});
  }
  std::stable_sort(leads.begin(), leads.end(),
                   [](const auto& p, const auto& q) { return p.first < q.first; });
  for (size_t k = 0; k < leads.size();) {
    TextSpan& span = base.spans.edit(leads[k].first);
    const float right = span.x + span.width;
    std::string text;
    for (const size_t target = leads[k].first; k < leads.size() && leads[k].first == target; ++k) {
      const TextSpan& mark = *leads[k].second;
      text += morvel_shared::utf8::trim(mark.text);
      span.x = floats::min_skip_nan(span.x, mark.x);
      span.width_known = span.width_known && mark.width_known;
    }
    span.text.insert(0, text);
    span.width = right - span.x;
  }
}

size_t separated_runs(const RowSpans& spans) {
  if (spans.empty()) return 0;
  std::vector<const TextSpan*> sorted;
  sorted.reserve(spans.size());
  for (const auto& span : spans) sorted.push_back(&span);
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const TextSpan* a, const TextSpan* b) { return less_nan_last(a->x, b->x); });
  size_t runs = 1;
  float edge = sorted.front()->x + sorted.front()->width;
  for (size_t i = 1; i < sorted.size(); ++i) {
    const TextSpan& span = *sorted[i];
    if (span.x - edge > 0.5f * span.font_size) ++runs;
    edge = floats::max_skip_nan(edge, span.x + span.width);
  }
  return runs;
}

}  // namespace tavlo::parser::table_detector
