#include "tavlo/parser/layout/page_turn.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <string_view>

#include "morvel_shared/floats.h"
#include "morvel_shared/utf8.h"
#include "tavlo/limits.h"

namespace tavlo::parser::layout::page_turn {
namespace {

using morvel_shared::floats::max_skip_nan;
using morvel_shared::floats::min_skip_nan;
using morvel_shared::floats::total_less;

// Runs of one line whose baselines lie this share of the size apart.
constexpr float kSameBaseline = 0.3f;
// A phrase of a line goes on over gaps of up to this many sizes; the ticks of an axis or the cells
// of a table's row lie further apart.
constexpr float kPhraseGap = 2.0f;
// Lines of several runs each, one at most this many sizes below the other, so many of them on
// end: the rows of a table.
constexpr float kRowPitch = 3.0f;
constexpr size_t kTableRows = 3;

// The visible characters of a run, an ideograph, kana, hangul syllable or full-width form
// counting two: a line of them is twice as long as as many Latin letters.
uint64_t line_weight(std::string_view text) {
  uint64_t weight = 0;
  for (size_t i = 0; i < text.size();) {
    const char32_t c = morvel_shared::utf8::decode(text, i);
    if (morvel_shared::utf8::is_white_space(c)) continue;
    const bool wide = (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) ||
                      (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
                      (c >= 0xFF00 && c <= 0xFF60) || (c >= 0x20000 && c <= 0x3FFFD);
    weight += wide ? 2 : 1;
  }
  return weight;
}

// Where a run starts, and the point its text runs to, in the page's frame.
struct Reach {
  float x0 = 0;
  float y0 = 0;
  float x1 = 0;
  float y1 = 0;
};

Reach reach_of(const SpanList& spans, size_t i, RunDirection direction) {
  const float x = spans.x(i);
  const float y = spans.y(i);
  const float w = spans.width(i);
  switch (direction) {
    case RunDirection::Right:
      return {x, y, x + w, y};
    case RunDirection::Up:
      return {x, y, x, y + w};
    case RunDirection::Left:
      return {x, y, x - w, y};
    case RunDirection::Down:
      return {x, y, x, y - w};
    case RunDirection::Other:
      break;
  }
  return {x, y, x, y};
}

float kept(float v) {
  return std::clamp(v, -limits::kMaxSpanCoordinate, limits::kMaxSpanCoordinate);
}

}  // namespace

RunDirection run_direction(float ax, float ay, float sx, float sy) {
  // A mirrored run turns no way that would make it read.
  if (!(ax * sy - ay * sx > 0.0f)) return RunDirection::Other;
  if (ax > 0.0f && std::fabs(ay) <= kAxisSlope * ax) return RunDirection::Right;
  if (ay > 0.0f && std::fabs(ax) <= kAxisSlope * ay) return RunDirection::Up;
  if (ax < 0.0f && std::fabs(ay) <= kAxisSlope * -ax) return RunDirection::Left;
  if (ay < 0.0f && std::fabs(ax) <= kAxisSlope * -ay) return RunDirection::Down;
  return RunDirection::Other;
}

uint16_t main_direction(const DirectionCounts& counts) {
  uint64_t total = 0;
  for (const uint64_t c : counts) total = c > UINT64_MAX - total ? UINT64_MAX : total + c;
  for (uint16_t d = 1; d < 4; ++d) {
    // More than half: at most one direction can hold it.
    if (counts[d] > total - counts[d]) return static_cast<uint16_t>(d * 90);
  }
  return 0;
}

uint16_t turn_of(RunDirection direction) {
  return direction == RunDirection::Other ? 0 : static_cast<uint16_t>(direction) * 90;
}

PagePlan plan_page(const SpanList& spans, std::span<const RunDirection> directions,
                   std::span<const AlongRun> vertical, const clip::Bounds& box,
                   const DirectionCounts& counts) {
  PagePlan plan;
  const size_t n = std::min(spans.size(), directions.size());
  // Each direction's runs with the baseline they have, laid along it, and where they start.
  struct Laid {
    float baseline = 0;
    float along = 0;
    size_t span = 0;
  };
  std::array<std::vector<Laid>, 4> laid;
  size_t next_vertical = 0;
  for (size_t i = 0; i < n; ++i) {
    const auto d = static_cast<size_t>(directions[i]);
    while (next_vertical < vertical.size() && vertical[next_vertical].span < i) ++next_vertical;
    if (d >= 4) continue;
    clip::Point start{spans.x(i), spans.y(i)};
    // A column of vertical writing lies along its middle, from its top.
    if (next_vertical < vertical.size() && vertical[next_vertical].span == i) {
      start = {vertical[next_vertical].x, vertical[next_vertical].y};
    }
    const clip::Point p = turn_point(turn_of(directions[i]), box, start);
    laid[d].push_back(Laid{p.y, p.x, i});
  }
  // Where each direction's runs reach, and where the first of its lines that holds a phrase does.
  std::array<clip::Bounds, 4> whole;
  std::array<clip::Bounds, 4> lone;
  constexpr float kFar = std::numeric_limits<float>::max();
  whole.fill(clip::Bounds{kFar, kFar, -kFar, -kFar});
  lone.fill(clip::Bounds{kFar, kFar, -kFar, -kFar});
  const auto extend = [&](clip::Bounds& b, size_t i) {
    const Reach r = reach_of(spans, i, directions[i]);
    b.x0 = min_skip_nan(b.x0, min_skip_nan(r.x0, r.x1));
    b.y0 = min_skip_nan(b.y0, min_skip_nan(r.y0, r.y1));
    b.x1 = max_skip_nan(b.x1, max_skip_nan(r.x0, r.x1));
    b.y1 = max_skip_nan(b.y1, max_skip_nan(r.y0, r.y1));
  };
  std::array<size_t, 4> phrase_lines{};
  std::array<bool, 4> table_rows{};
  for (size_t d = 0; d < 4; ++d) {
    std::vector<Laid>& runs = laid[d];
    for (const Laid& run : runs) extend(whole[d], run.span);
    std::sort(runs.begin(), runs.end(), [](const Laid& a, const Laid& b) {
      if (total_less(a.baseline, b.baseline)) return true;
      if (total_less(b.baseline, a.baseline)) return false;
      return a.span < b.span;
    });
    // Rows of several runs, each at most kRowPitch sizes below the one before.
    size_t rows = 0;
    float last_row = 0;
    for (size_t from = 0; from < runs.size();) {
      const float first = runs[from].baseline;
      const float size = std::fabs(spans.font_size(runs[from].span));
      size_t to = from + 1;
      while (to < runs.size() && runs[to].baseline - first <= kSameBaseline * size) ++to;
      // The line's runs along it: a phrase goes on while the next run starts within a word gap.
      std::sort(runs.begin() + static_cast<std::ptrdiff_t>(from),
                runs.begin() + static_cast<std::ptrdiff_t>(to), [](const Laid& a, const Laid& b) {
                  if (total_less(a.along, b.along)) return true;
                  if (total_less(b.along, a.along)) return false;
                  return a.span < b.span;
                });
      uint64_t phrase = 0;
      float end = 0;
      bool has_phrase = false;
      for (size_t k = from; k < to && !has_phrase; ++k) {
        const float gap = kPhraseGap * std::fabs(spans.font_size(runs[k].span));
        if (k == from || !(runs[k].along <= end + gap)) phrase = 0;
        const uint64_t weight = line_weight(spans.text(runs[k].span));
        phrase = weight > UINT64_MAX - phrase ? UINT64_MAX : phrase + weight;
        end = k == from ? runs[k].along + spans.width(runs[k].span)
                        : max_skip_nan(end, runs[k].along + spans.width(runs[k].span));
        has_phrase = phrase >= kTextLineChars;
      }
      if (has_phrase && ++phrase_lines[d] == 1) {
        for (size_t k = from; k < to; ++k) extend(lone[d], runs[k].span);
      }
      if (to - from >= 2) {
        rows = rows > 0 && first - last_row <= kRowPitch * size ? rows + 1 : 1;
        last_row = first;
        table_rows[d] = table_rows[d] || rows >= kTableRows;
      } else {
        rows = 0;
      }
      from = to;
    }
  }
  std::array<bool, 4> forms_text{};
  size_t most = 4;
  for (size_t d = 0; d < 4; ++d) {
    forms_text[d] = phrase_lines[d] > 0 || table_rows[d];
    if (forms_text[d] && (most == 4 || counts[d] > counts[most])) most = d;
  }
  // Text of another direction lying among the runs of the page's main text labels what it
  // stands in (an axis title beside its chart, the turned heads of a table's columns or rows), and
  // is not text of its own: a lone line of it that reaches into the main text's box, or all of it
  // inside that box. Text that stands apart (a title over vertical writing, a notice in the
  // margin, prose above a sideways table) is.
  for (size_t d = 0; d < 4 && most < 4; ++d) {
    if (d == most || !forms_text[d]) continue;
    const clip::Bounds& main = whole[most];
    const clip::Bounds& line = lone[d];
    const clip::Bounds& all = whole[d];
    const bool reaches =
        line.x0 <= main.x1 && main.x0 <= line.x1 && line.y0 <= main.y1 && main.y0 <= line.y1;
    const bool inside =
        main.x0 <= all.x0 && all.x1 <= main.x1 && main.y0 <= all.y0 && all.y1 <= main.y1;
    if ((phrase_lines[d] == 1 && !table_rows[d] && reaches) || inside) forms_text[d] = false;
  }
  const auto textual = static_cast<size_t>(std::count(forms_text.begin(), forms_text.end(), true));
  if (textual < 2) {
    // The runs of the directions that form no line do not decide the turn when another does.
    DirectionCounts deciding = counts;
    if (textual == 1) {
      for (size_t d = 0; d < 4; ++d) {
        if (!forms_text[d]) deciding[d] = 0;
      }
    }
    plan.turn = main_direction(deciding);
    return plan;
  }

  // A part for each direction that forms lines; its reach on the page is where its runs run.
  std::array<int, 4> part_of_direction{-1, -1, -1, -1};
  std::vector<clip::Bounds> reach;
  std::vector<uint64_t> held;
  for (size_t d = 0; d < 4; ++d) {
    if (!forms_text[d]) continue;
    part_of_direction[d] = static_cast<int>(plan.part_turns.size());
    plan.part_turns.push_back(static_cast<uint16_t>(d * 90));
    reach.push_back(clip::Bounds{kFar, kFar, -kFar, -kFar});
    held.push_back(counts[d]);
  }
  plan.part_of.assign(n, 0);
  for (size_t i = 0; i < n; ++i) {
    const auto d = static_cast<size_t>(directions[i]);
    if (d >= 4 || part_of_direction[d] < 0) continue;
    const auto part = static_cast<uint8_t>(part_of_direction[d]);
    plan.part_of[i] = part;
    const Reach r = reach_of(spans, i, directions[i]);
    clip::Bounds& b = reach[part];
    b.x0 = min_skip_nan(b.x0, min_skip_nan(r.x0, r.x1));
    b.y0 = min_skip_nan(b.y0, min_skip_nan(r.y0, r.y1));
    b.x1 = max_skip_nan(b.x1, max_skip_nan(r.x0, r.x1));
    b.y1 = max_skip_nan(b.y1, max_skip_nan(r.y0, r.y1));
  }
  // A run of another direction is text of the part it lies in or nearest to, of the larger
  // part where two are as near.
  for (size_t i = 0; i < n; ++i) {
    const auto d = static_cast<size_t>(directions[i]);
    if (d < 4 && part_of_direction[d] >= 0) continue;
    const float x = spans.x(i);
    const float y = spans.y(i);
    size_t best = 0;
    float best_distance = std::numeric_limits<float>::infinity();
    for (size_t p = 0; p < reach.size(); ++p) {
      const clip::Bounds& b = reach[p];
      const float dx = std::max({b.x0 - x, 0.0f, x - b.x1});
      const float dy = std::max({b.y0 - y, 0.0f, y - b.y1});
      const float distance = std::isfinite(dx) && std::isfinite(dy)
                                 ? dx * dx + dy * dy
                                 : std::numeric_limits<float>::infinity();
      if (distance < best_distance || (distance == best_distance && held[p] > held[best])) {
        best = p;
        best_distance = distance;
      }
    }
    plan.part_of[i] = static_cast<uint8_t>(best);
  }
  return plan;
}

clip::Point turn_point(uint16_t turn, const clip::Bounds& box, clip::Point p) {
  switch (turn) {
    case 90:
      return {kept((p.y - box.y0) + box.x0), kept((box.x1 - p.x) + box.y0)};
    case 180:
      return {kept((box.x1 - p.x) + box.x0), kept((box.y1 - p.y) + box.y0)};
    case 270:
      return {kept((box.y1 - p.y) + box.x0), kept((p.x - box.x0) + box.y0)};
    default:
      return p;
  }
}

clip::Bounds turn_bounds(uint16_t turn, const clip::Bounds& box, const clip::Bounds& r) {
  const clip::Point a = turn_point(turn, box, {r.x0, r.y0});
  const clip::Point b = turn_point(turn, box, {r.x1, r.y1});
  return clip::Bounds{min_skip_nan(a.x, b.x), min_skip_nan(a.y, b.y), max_skip_nan(a.x, b.x),
                      max_skip_nan(a.y, b.y)};
}

clip::Bounds shown_bounds(uint16_t turn, uint16_t shown, const clip::Bounds& box,
                          const clip::Bounds& r) {
  if (turn == shown) return r;
  // The part's frame turned back into the page's, then the page's turned as it is shown.
  const clip::Bounds turned_box = turn_bounds(turn, box, box);
  const clip::Bounds in_page =
      turn_bounds(static_cast<uint16_t>((360 - turn) % 360), turned_box, r);
  return turn_bounds(shown, box, in_page);
}

void turn_page(uint16_t turn, SpanList& spans, std::span<const AlongRun> along,
               std::vector<vector_graphics::GraphicsLine>& lines,
               std::vector<clip::Bounds>& image_rects, clip::Bounds& box) {
  if (turn != 90 && turn != 180 && turn != 270) return;
  size_t next_along = 0;
  for (size_t i = 0; i < spans.size(); ++i) {
    if (next_along < along.size() && along[next_along].span == i) {
      const AlongRun& run = along[next_along++];
      const clip::Point top = turn_point(turn, box, {run.x, run.y});
      // The middle of the column becomes the middle of the line's box.
      const float m = std::fabs(spans.font_size(i));
      spans.set_x(i, top.x);
      spans.set_y(i, kept(top.y - (1.0f - kDescent) * 0.5f * m));
      if (run.length_known) spans.set_width(i, kept(run.length));
      continue;
    }
    const clip::Point p = turn_point(turn, box, {spans.x(i), spans.y(i)});
    spans.set_x(i, p.x);
    spans.set_y(i, p.y);
  }
  for (vector_graphics::GraphicsLine& line : lines) {
    const clip::Point a = turn_point(turn, box, {line.x1, line.y1});
    const clip::Point b = turn_point(turn, box, {line.x2, line.y2});
    line.x1 = a.x;
    line.y1 = a.y;
    line.x2 = b.x;
    line.y2 = b.y;
  }
  for (clip::Bounds& rect : image_rects) rect = turn_bounds(turn, box, rect);
  box = turn_bounds(turn, box, box);
}

}  // namespace tavlo::parser::layout::page_turn
