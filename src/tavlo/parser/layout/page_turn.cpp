#include "tavlo/parser/layout/page_turn.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "morvel_shared/floats.h"
#include "morvel_shared/utf8.h"
#include "tavlo/limits.h"
#include "tavlo/parser/layout/list_marker.h"
#include "tavlo/parser/layout/run_coalescing.h"
#include "tavlo/parser/layout/text_span.h"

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
// Lines of several runs each, so many on end: the rows of a table, however far apart they stand.
constexpr size_t kTableRows = 2;
// The rows of a table stand at least a line apart, this many sizes; closer lines of several cells
// are the stacked words of cells set in several lines (a table's turned heads), or raised text.
constexpr float kRowApart = 1.0f;
// A table set among the main text has at least so many rows; the turned heads of a table's rows,
// a word or two each, stand in two lines of several cells. A smaller table stands in a band of the
// page of its own, no line of the main text level with it, its rows at most kCloseRows sizes apart
// (the ticks of two charts side by side stand a chart apart).
constexpr size_t kTableAmongText = 3;
constexpr float kCloseRows = 3.0f;
// Lines of several words each, each at most kLinePitch sizes from the one before, so many on end:
// a paragraph or a list. A list's items opening with markers are a list at any pitch, and so are
// lines standing in one column at a steady pitch (a list set double-spaced): the pitch steady
// within kSteadyPitch of a step, the lines' starts within kSameBaseline sizes. The turned heads of
// a table's columns, a column's width apart, stand at the table's top and label it all the same.
constexpr float kLinePitch = 2.0f;
constexpr size_t kListLines = 3;
constexpr float kSteadyPitch = 0.1f;
// A line at the head or foot of a text standing more than this many sizes from the line next to it
// is a margin line (a page number, a running head), not part of the text's body.
constexpr float kMarginGap = 3.0f;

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

uint16_t shown_turn(int32_t rotation) {
  const int32_t rest = rotation % 360;
  const int32_t turn = rest < 0 ? rest + 360 : rest;
  return turn % 90 == 0 ? static_cast<uint16_t>(turn) : uint16_t{0};
}

uint16_t turn_of(RunDirection direction) {
  return direction == RunDirection::Other ? 0 : static_cast<uint16_t>(direction) * 90;
}

namespace {

// One run of a direction laid along it: its baseline and where it starts in the direction's own
// upright frame.
struct Laid {
  float baseline = 0;
  float along = 0;
  size_t span = 0;
};

// A line of a direction's runs: its runs (a range of the direction's laid runs, in the order they
// run), its baseline and size, and what it holds.
struct Line {
  size_t from = 0;
  size_t to = 0;
  float baseline = 0;
  float size = 0;
  size_t cells = 0;     // phrases standing apart
  bool phrase = false;  // a phrase of kTextLineChars
  bool words = false;   // a phrase of two words or more
  bool marked = false;  // opens with a list marker
  float start = 0;      // where its first run starts along it
};

// The runs of one direction, their lines (lowest baseline first), and what the lines form.
struct Group {
  std::vector<Laid> runs;
  std::vector<Line> lines;
  size_t phrases = 0;     // lines holding a phrase
  size_t rows = 0;        // the most lines of several cells on end
  size_t close_rows = 0;  // the most such lines on end, each within kCloseRows sizes of the last
  bool listed = false;    // a paragraph's or a list's lines
  bool forms() const { return phrases > 0 || rows >= kTableRows || listed; }
};

constexpr float kFar = std::numeric_limits<float>::max();
constexpr clip::Bounds kNowhere{kFar, kFar, -kFar, -kFar};

void extend(clip::Bounds& b, const Reach& r) {
  b.x0 = min_skip_nan(b.x0, min_skip_nan(r.x0, r.x1));
  b.y0 = min_skip_nan(b.y0, min_skip_nan(r.y0, r.y1));
  b.x1 = max_skip_nan(b.x1, max_skip_nan(r.x0, r.x1));
  b.y1 = max_skip_nan(b.y1, max_skip_nan(r.y0, r.y1));
}

bool within(const clip::Bounds& inner, const clip::Bounds& outer) {
  return outer.x0 <= inner.x0 && inner.x1 <= outer.x1 && outer.y0 <= inner.y0 &&
         inner.y1 <= outer.y1;
}

// The words a run's text starts: each stretch of visible characters after white space or the start.
size_t words_of(std::string_view text) {
  size_t words = 0;
  bool blank = true;
  for (size_t i = 0; i < text.size();) {
    const bool space = morvel_shared::utf8::is_white_space(morvel_shared::utf8::decode(text, i));
    if (blank && !space) ++words;
    blank = space;
  }
  return words;
}

// Each of the four directions' runs laid along it, in the order of their spans; a column of
// vertical writing lies along its middle, from its top.
std::array<Group, 4> lay_runs(const SpanList& spans, std::span<const RunDirection> directions,
                              std::span<const AlongRun> vertical, const clip::Bounds& box,
                              size_t n) {
  std::array<Group, 4> groups;
  size_t next_vertical = 0;
  for (size_t i = 0; i < n; ++i) {
    const auto d = static_cast<size_t>(directions[i]);
    while (next_vertical < vertical.size() && vertical[next_vertical].span < i) ++next_vertical;
    if (d >= 4) continue;
    clip::Point start{spans.x(i), spans.y(i)};
    if (next_vertical < vertical.size() && vertical[next_vertical].span == i) {
      start = {vertical[next_vertical].x, vertical[next_vertical].y};
    }
    const clip::Point p = turn_point(turn_of(directions[i]), box, start);
    groups[d].runs.push_back(Laid{p.y, p.x, i});
  }
  return groups;
}

// A group's lines: its runs within kSameBaseline sizes of a line's first baseline, each line's
// runs in the order they run, and whether a line holds a phrase (runs each starting within a word
// gap of the one before) of kTextLineChars, or of two words.
void read_lines(const SpanList& spans, Group& group) {
  std::vector<Laid>& runs = group.runs;
  std::sort(runs.begin(), runs.end(), [](const Laid& a, const Laid& b) {
    if (total_less(a.baseline, b.baseline)) return true;
    if (total_less(b.baseline, a.baseline)) return false;
    return a.span < b.span;
  });
  for (size_t from = 0; from < runs.size();) {
    Line line{from, from + 1, runs[from].baseline, std::fabs(spans.font_size(runs[from].span))};
    while (line.to < runs.size() &&
           runs[line.to].baseline - line.baseline <= kSameBaseline * line.size)
      ++line.to;
    std::sort(runs.begin() + static_cast<std::ptrdiff_t>(from),
              runs.begin() + static_cast<std::ptrdiff_t>(line.to),
              [](const Laid& a, const Laid& b) {
                if (total_less(a.along, b.along)) return true;
                if (total_less(b.along, a.along)) return false;
                return a.span < b.span;
              });
    uint64_t phrase = 0;
    size_t words = 0;
    float end = 0;
    line.start = runs[from].along;
    line.marked = detect_list_marker(spans.text(runs[from].span)).has_value();
    for (size_t k = from; k < line.to; ++k) {
      const size_t i = runs[k].span;
      const float gap = kPhraseGap * std::fabs(spans.font_size(i));
      if (k == from || !(runs[k].along <= end + gap)) {
        phrase = 0;
        words = 0;
        ++line.cells;
      }
      const uint64_t weight = line_weight(spans.text(i));
      phrase = weight > UINT64_MAX - phrase ? UINT64_MAX : phrase + weight;
      words += words_of(spans.text(i));
      end = k == from ? runs[k].along + spans.width(i)
                      : max_skip_nan(end, runs[k].along + spans.width(i));
      line.phrase = line.phrase || phrase >= kTextLineChars;
      line.words = line.words || words >= 2;
    }
    group.lines.push_back(line);
    from = line.to;
  }
}

// What a group's lines form: a line holding a phrase (a title, a line of prose, a notice);
// kTableRows lines of several runs on end, however far apart (a table's rows, the steps of a
// chart); kListLines lines of several words on end, each within kLinePitch sizes of the one before
// (a paragraph, a list of short items), or at any pitch where each opens with a list marker or
// they stand in one column at a steady pitch (a list set double-spaced).
void judge_lines(Group& group) {
  size_t rows = 0;
  size_t close_rows = 0;
  size_t listed = 0;
  size_t marked = 0;
  size_t column = 0;
  const Line* last = nullptr;
  float last_pitch = 0;
  for (const Line& line : group.lines) {
    if (line.phrase) ++group.phrases;
    const float pitch = last != nullptr ? line.baseline - last->baseline : 0.0f;
    const bool next_row = last != nullptr && pitch >= kRowApart * line.size;
    rows = line.cells < 2 ? 0 : next_row && rows > 0 ? rows + 1 : 1;
    close_rows = line.cells < 2                                                  ? 0
                 : next_row && close_rows > 0 && pitch <= kCloseRows * line.size ? close_rows + 1
                                                                                 : 1;
    const bool follows = last != nullptr && last->words && pitch <= kLinePitch * line.size;
    listed = line.words ? (follows ? listed + 1 : 1) : 0;
    marked = line.marked ? (last != nullptr && last->marked && next_row ? marked + 1 : 1) : 0;
    const bool in_column =
        last != nullptr && last->words && next_row &&
        std::fabs(line.start - last->start) <= kSameBaseline * line.size &&
        (column < 2 || std::fabs(pitch - last_pitch) <= kSteadyPitch * last_pitch);
    column = line.words ? (in_column ? column + 1 : 1) : 0;
    group.rows = std::max(group.rows, rows);
    group.close_rows = std::max(group.close_rows, close_rows);
    group.listed =
        group.listed || listed >= kListLines || marked >= kListLines || column >= kListLines;
    last = &line;
    last_pitch = pitch;
  }
}

// The reach of the body of a group's text: every line but a margin line at its head or foot (a
// page number, a running head), one standing more than kMarginGap sizes from the line next to it.
clip::Bounds body_of(const SpanList& spans, std::span<const RunDirection> directions,
                     const Group& group) {
  const std::vector<Line>& lines = group.lines;
  size_t first = 0;
  size_t last = lines.size();
  const auto apart = [&](const Line& a, const Line& b) {
    return b.baseline - a.baseline > kMarginGap * std::max(a.size, b.size);
  };
  if (lines.size() >= 3) {
    if (apart(lines[0], lines[1])) first = 1;
    if (apart(lines[last - 2], lines[last - 1])) --last;
  }
  clip::Bounds body = kNowhere;
  for (size_t l = first; l < last; ++l) {
    for (size_t k = lines[l].from; k < lines[l].to; ++k) {
      const size_t i = group.runs[k].span;
      extend(body, reach_of(spans, i, directions[i]));
    }
  }
  return body;
}

// The first of a group's lines (lowest first) whose baseline stands above `y`.
std::vector<Line>::const_iterator first_above(const std::vector<Line>& lines, float y) {
  return std::upper_bound(lines.begin(), lines.end(), y,
                          [](float at, const Line& line) { return total_less(at, line.baseline); });
}

// Whether a line of the main text stands level with a reach of the page: its baseline, in the
// main direction's frame (turned by `turn`), strictly between the reach's lowest and highest point
// there.
bool level_with(const Group& main, uint16_t turn, const clip::Bounds& box,
                const clip::Bounds& reach) {
  const clip::Bounds band = turn_bounds(turn, box, reach);
  const auto above = first_above(main.lines, band.y0);
  return above != main.lines.end() && above->baseline < band.y1;
}

// Where a line's runs start and end along it.
std::pair<float, float> extent_of(const SpanList& spans, const Group& group, const Line& line) {
  float start = kFar;
  float end = -kFar;
  for (size_t k = line.from; k < line.to; ++k) {
    const Laid& run = group.runs[k];
    start = min_skip_nan(start, run.along);
    end = max_skip_nan(end, run.along + spans.width(run.span));
  }
  return {start, end};
}

// Whether a reach of the page stands at the top of a table of the main text, as a table's turned
// column heads do. In the main direction's frame (turned by `turn`): the first line of the main
// text under the reach's foot (more than kSameBaseline sizes under it) is a row of several cells
// over another, at most kCloseRows sizes under the foot; the reach lies within the row's extent
// along it, give or take a phrase gap, and so does every line of the main text level with the
// reach (the table's upright heads beside the turned ones).
bool heads_a_table(const SpanList& spans, const Group& main, uint16_t turn, const clip::Bounds& box,
                   const clip::Bounds& reach) {
  const clip::Bounds band = turn_bounds(turn, box, reach);
  const std::vector<Line>& lines = main.lines;
  // The lines level with the reach: from the first under its top down to the row.
  auto row = first_above(lines, band.y1);
  const auto level = row;
  while (row != lines.begin() && (row - 1)->baseline >= band.y0 - kSameBaseline * (row - 1)->size)
    --row;
  if (row - lines.begin() < 2) return false;
  --row;
  if (row->cells < 2 || (row - 1)->cells < 2) return false;
  if (!(band.y0 - row->baseline <= kCloseRows * row->size)) return false;
  const auto [start, end] = extent_of(spans, main, *row);
  const float slack = kPhraseGap * row->size;
  const float low = start - slack;
  const float high = end + slack;
  const auto inside = [low, high](float from, float to) { return from >= low && to <= high; };
  if (!inside(band.x0, band.x1)) return false;
  for (auto line = row + 1; line != level; ++line) {
    const auto [from, to] = extent_of(spans, main, *line);
    if (!inside(from, to)) return false;
  }
  return true;
}

// Whether another direction's text, though it forms lines, labels what it stands in: lines that
// are not a table of their own, lying wholly within the body of the main direction's text or
// standing at the top of one of its tables (a table's turned row heads, or its column heads however
// long). A table of its own reads as a part wherever it stands, a smaller one where it stands apart
// or in a band of the page no line of the main text stands level with (a small table set sideways
// among prose), and so does a lone line elsewhere (an axis title, a sidebar line), which labels
// nothing line by line.
bool labels_main(const SpanList& spans, std::span<const RunDirection> directions,
                 const Group& group, const Group& main, uint16_t main_turn, const clip::Bounds& box,
                 const clip::Bounds& body) {
  if (group.rows >= kTableAmongText) return false;
  clip::Bounds reach = kNowhere;
  for (const Laid& run : group.runs) extend(reach, reach_of(spans, run.span, directions[run.span]));
  if (group.close_rows < kTableRows && heads_a_table(spans, main, main_turn, box, reach))
    return true;
  if (group.lines.size() < 2 || !within(reach, body)) return false;
  return group.close_rows < kTableRows || level_with(main, main_turn, box, reach);
}

// Where a run stands as the page is shown (turned by `shown`): its lowest and highest point.
std::pair<float, float> shown_height(const SpanList& spans, RunDirection direction, size_t i,
                                     uint16_t shown, const clip::Bounds& box) {
  const Reach r = reach_of(spans, i, direction);
  const clip::Bounds b =
      turn_bounds(shown, box,
                  clip::Bounds{min_skip_nan(r.x0, r.x1), min_skip_nan(r.y0, r.y1),
                               max_skip_nan(r.x0, r.x1), max_skip_nan(r.y0, r.y1)});
  return {b.y0, b.y1};
}

// The parts of a page whose runs form lines in more than one direction (or in one, with text of
// another direction at its head or foot): a part for each direction in `reading`, the runs of the
// others joining one. A run that reads upright as the page is shown and stands above every run of
// the parts, or below every one (a title over vertical writing, a page number under a sideways
// table), reads in a part of its own, those above first, those below last; every other run is text
// of the part it lies in or nearest to, of the larger part where two are as near. An empty plan
// where one part would do.
PagePlan parts_of(const SpanList& spans, std::span<const RunDirection> directions,
                  const std::array<bool, 4>& reading, size_t main, const clip::Bounds& box,
                  uint16_t shown, const DirectionCounts& counts, size_t n) {
  PagePlan plan;
  // Only a page whose main text is set turned, and is shown turned, has a head or foot of text
  // that reads upright as it is shown: text set upright on the page reads as it is set, whatever
  // its /Rotate.
  const uint16_t main_turn = static_cast<uint16_t>(main * 90);
  const bool heads_or_foots = main_turn != 0 && main_turn != shown;
  // The height the runs of the parts read turned as shown span as shown.
  float top = -kFar;
  float bottom = kFar;
  for (size_t i = 0; i < n; ++i) {
    const auto d = static_cast<size_t>(directions[i]);
    if (d >= 4 || !reading[d] || (heads_or_foots && d * 90 == shown)) continue;
    const auto [low, high] = shown_height(spans, directions[i], i, shown, box);
    top = max_skip_nan(top, high);
    bottom = min_skip_nan(bottom, low);
  }
  // Runs reading upright as shown over all of those, and under them, read in parts of their own,
  // the head first and the foot last, whether they form lines or not: margins of the page (a
  // running head, a file name and date at the foot), never rows of one table. The rest of their
  // direction, where it forms lines, reads in its own part.
  enum Apart : uint8_t { kInPart = 0, kHead = 1, kFoot = 2 };
  std::vector<uint8_t> apart(n, kInPart);
  std::array<bool, 3> margin{};
  for (size_t i = 0; i < n; ++i) {
    const auto d = static_cast<size_t>(directions[i]);
    if (!heads_or_foots || d >= 4 || turn_of(directions[i]) != shown) continue;
    const auto [low, high] = shown_height(spans, directions[i], i, shown, box);
    if (low > top) apart[i] = kHead;
    if (high < bottom) apart[i] = kFoot;
    margin[apart[i]] = true;
  }
  std::array<int, 4> part_of_direction{-1, -1, -1, -1};
  std::array<int, 3> part_of_margin{-1, -1, -1};
  for (size_t d = 0; d < 4; ++d) {
    const bool margins = heads_or_foots && d * 90 == shown;
    if (margins && margin[kHead]) {
      part_of_margin[kHead] = static_cast<int>(plan.part_turns.size());
      plan.part_turns.push_back(shown);
    }
    if (reading[d] && (!margins || margin[kInPart])) {
      part_of_direction[d] = static_cast<int>(plan.part_turns.size());
      plan.part_turns.push_back(static_cast<uint16_t>(d * 90));
    }
    if (margins && margin[kFoot]) {
      part_of_margin[kFoot] = static_cast<int>(plan.part_turns.size());
      plan.part_turns.push_back(shown);
    }
  }
  if (plan.part_turns.size() < 2) return PagePlan{};
  // Each part's reach on the page is where the runs of its direction run.
  std::vector<clip::Bounds> reach(plan.part_turns.size(), kNowhere);
  std::vector<uint64_t> held(plan.part_turns.size(), 0);
  plan.part_of.assign(n, 0);
  std::vector<bool> placed(n, false);
  for (size_t i = 0; i < n; ++i) {
    const auto d = static_cast<size_t>(directions[i]);
    if (d >= 4) continue;
    const int found = apart[i] != kInPart ? part_of_margin[apart[i]]
                      : reading[d]        ? part_of_direction[d]
                                          : -1;
    if (found < 0) continue;
    const auto part = static_cast<uint8_t>(found);
    plan.part_of[i] = part;
    placed[i] = true;
    held[part] = counts[d];
    extend(reach[part], reach_of(spans, i, directions[i]));
  }
  for (size_t i = 0; i < n; ++i) {
    if (placed[i]) continue;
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

}  // namespace

PagePlan plan_page(const SpanList& spans, std::span<const RunDirection> directions,
                   std::span<const AlongRun> vertical, const clip::Bounds& box, uint16_t shown,
                   const DirectionCounts& counts) {
  const size_t n = std::min(spans.size(), directions.size());
  // A page whose runs and characters all go one way (as most do) reads in one frame, turned by
  // its characters: no part of it can stand apart.
  if (n == 0 || static_cast<size_t>(directions[0]) < 4) {
    const size_t way = n == 0 ? 0 : static_cast<size_t>(directions[0]);
    bool one_way = true;
    for (size_t d = 0; d < 4 && one_way; ++d) one_way = d == way || counts[d] == 0;
    for (size_t i = 1; i < n && one_way; ++i) one_way = directions[i] == directions[0];
    if (one_way) {
      PagePlan plan;
      plan.turn = main_direction(counts);
      return plan;
    }
  }
  std::array<Group, 4> groups = lay_runs(spans, directions, vertical, box, n);
  for (Group& group : groups) {
    read_lines(spans, group);
    judge_lines(group);
  }
  // The main direction: that of the largest group that forms lines.
  size_t main = 4;
  for (size_t d = 0; d < 4; ++d) {
    if (groups[d].forms() && (main == 4 || counts[d] > counts[main])) main = d;
  }
  std::array<bool, 4> reading{};
  if (main < 4) {
    const clip::Bounds body = body_of(spans, directions, groups[main]);
    for (size_t d = 0; d < 4; ++d) {
      reading[d] = d == main ||
                   (groups[d].forms() && !labels_main(spans, directions, groups[d], groups[main],
                                                      static_cast<uint16_t>(main * 90), box, body));
    }
    PagePlan plan = parts_of(spans, directions, reading, main, box, shown, counts, n);
    if (!plan.part_turns.empty()) return plan;
  }
  // Read in one frame: the runs of the directions that form no lines do not decide the turn when
  // another does.
  DirectionCounts deciding = counts;
  if (main < 4) {
    for (size_t d = 0; d < 4; ++d) {
      if (!reading[d]) deciding[d] = 0;
    }
  }
  PagePlan plan;
  plan.turn = main_direction(deciding);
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

namespace {

// Turned runs side by side across the lines, each a size at least from the last (the lines of one
// turned caption or head stand closer), their far ends level within kSameBaseline sizes (the ticks
// of an axis or the categories of a bar chart, hung from it whatever their lengths, or a table's
// column heads hung from the top of the page), stand on one line: the lowest point of them all.
// Those at most kTickGap sizes from the next reach across to it, less a tenth of a size, so that
// the ticks stand as one stretch of text no column cut parts; those further apart keep their
// width, each in its own column (the bars of a chart, the columns of a table). Otherwise each
// stands on its own lowest point, and runs of unequal lengths read in the order of their lengths,
// in pieces. Runs standing on one point already (ticks or heads standing on an axis or a table)
// stay as they are.
constexpr float kTickGap = 4.0f;
// Runs hung so (a table's turned column heads hung from its top) beside an upright run to their
// left, at most kHeadReach sizes off, whose baseline lies between their top and kHeadDrop sizes
// below their lowest point, are one row of heads with it (the head of the table's first column):
// set at the top of the head row, the upright head stands on the runs' lowest point with them;
// set below it, the runs stand on its baseline. The upright head has a cell of its column under
// the row, at most kCellDrop sizes down.
constexpr float kHeadReach = 25.0f;
constexpr float kHeadDrop = 1.5f;
// The first row of cells stands at most this many sizes under the heads' row.
constexpr float kCellDrop = 3.0f;
// A row of heads reads at most this many upright runs for each of its runs, looking for its upright
// head and for a cell under it: a table's head row has a few beside it, and a page of many runs
// level with many rows of hung runs reads each run a bounded number of times over all rows.
constexpr size_t kUprightReadsPerRun = 16;

// The upright runs (way 0), by baseline, built the first time a row of hung runs asks.
struct UprightRuns {
  std::vector<size_t> by_y;
  bool built = false;
};

// Stands the runs [from, to) of `standing`, whose lowest point is `low`, and the upright head
// beside them in one row, as kHeadReach and kHeadDrop allow; returns the row's baseline.
template <class Standing>
float stand_with_upright_head(SpanList& spans, std::span<const uint8_t> ways,
                              const std::vector<Standing>& standing, size_t from, size_t to,
                              float low, UprightRuns& upright) {
  if (!upright.built) {
    upright.built = true;
    for (size_t i = 0; i < spans.size() && i < ways.size(); ++i) {
      if (ways[i] == 0 && std::isfinite(spans.y(i))) upright.by_y.push_back(i);
    }
    std::sort(upright.by_y.begin(), upright.by_y.end(), [&](size_t a, size_t b) {
      if (total_less(spans.y(a), spans.y(b))) return true;
      if (total_less(spans.y(b), spans.y(a))) return false;
      return a < b;
    });
  }
  const float m = std::fabs(spans.font_size(standing[from].span));
  float top = low;
  for (size_t k = from; k < to; ++k) top = max_skip_nan(top, standing[k].top);
  const float left = spans.x(standing[from].span);
  const size_t allowed = kUprightReadsPerRun * (to - from);
  auto it = std::lower_bound(upright.by_y.begin(), upright.by_y.end(), low - kHeadDrop * m,
                             [&](size_t i, float at) { return total_less(spans.y(i), at); });
  // The highest such run below the lowest point, or the lowest within the runs' reach with the
  // runs on its baseline: the row of data under the heads stands further down.
  std::optional<size_t> below;
  std::vector<size_t> within;
  for (size_t reads = 0; it != upright.by_y.end() && reads < allowed; ++it, ++reads) {
    const size_t i = *it;
    const float y = spans.y(i);
    if (!(y <= top)) break;
    const float end = spans.x(i) + spans.width(i);
    if (!(end <= left - m && end >= left - kHeadReach * m)) continue;
    if (y < low) {
      below = i;
    } else if (within.empty() || std::fabs(y - spans.y(within.front())) <= kSameBaseline * m) {
      within.push_back(i);
    }
  }
  // A head is one when a cell of its column stands under its row, starting where it starts; the
  // ticks of a chart's other axis, left of its turned labels, stand over each other, none under.
  const auto cell_under = [&](size_t head, float row) {
    const float x = spans.x(head);
    auto at = std::lower_bound(upright.by_y.begin(), upright.by_y.end(), row - kCellDrop * m,
                               [&](size_t i, float y) { return total_less(spans.y(i), y); });
    for (size_t reads = 0; at != upright.by_y.end() && reads < allowed; ++at, ++reads) {
      if (!(spans.y(*at) < row - kSameBaseline * m)) break;
      if (std::fabs(spans.x(*at) - x) <= kSameBaseline * m) return true;
    }
    return false;
  };
  if (!within.empty() && cell_under(within.front(), low)) {
    for (const size_t i : within) spans.set_y(i, low);
    return low;
  }
  if (below && cell_under(*below, spans.y(*below))) return spans.y(*below);
  return low;
}

template <class Standing>
void stand_in_rows(SpanList& spans, std::span<const uint8_t> ways,
                   std::vector<Standing>& standing) {
  if (standing.size() < 2) return;
  UprightRuns upright;
  std::sort(standing.begin(), standing.end(), [&](const Standing& a, const Standing& b) {
    if (total_less(spans.x(a.span), spans.x(b.span))) return true;
    if (total_less(spans.x(b.span), spans.x(a.span))) return false;
    return a.span < b.span;
  });
  size_t from = 0;
  float low = spans.y(standing[0].span);
  bool uneven = false;
  const auto settle = [&](size_t to) {
    if (!uneven) return;
    low = stand_with_upright_head(spans, ways, standing, from, to, low, upright);
    for (size_t k = from; k < to; ++k) {
      const size_t i = standing[k].span;
      spans.set_y(i, low);
      if (k + 1 < to) {
        const float m = std::fabs(spans.font_size(i));
        const float next = spans.x(standing[k + 1].span);
        if (next - (spans.x(i) + spans.width(i)) <= kTickGap * m)
          spans.set_width(i, max_skip_nan(spans.width(i), next - spans.x(i) - 0.1f * m));
      }
    }
  };
  for (size_t k = 1; k < standing.size(); ++k) {
    const Standing& last = standing[k - 1];
    const Standing& next = standing[k];
    const float m = std::fabs(spans.font_size(last.span));
    const float gap = spans.x(next.span) - (spans.x(last.span) + spans.width(last.span));
    const bool hung =
        next.way == last.way && gap >= m &&
        std::fabs(spans.font_size(next.span) - spans.font_size(last.span)) < 0.1f * m &&
        std::fabs(next.top - last.top) <= kSameBaseline * m;
    if (!hung) {
      settle(k);
      from = k;
      low = spans.y(next.span);
      uneven = false;
      continue;
    }
    uneven = uneven || !(std::fabs(spans.y(next.span) - spans.y(last.span)) <= kSameBaseline * m);
    low = min_skip_nan(low, spans.y(next.span));
  }
  settle(standing.size());
}

// Turned runs running down the lines side by side, each less than a size from the next across
// the lines (the lines of one turned caption or title), of one size within a tenth, their reaches
// along the lines overlapping, read from the right: the first line stands rightmost. Each takes the
// place across the lines of the line mirrored to it in the stack, so that the stack reads from the
// left in its own order, its first line first; the pieces of a line set in pieces stay
// together. Two such runs further apart, at most kTitlePitch sizes from baseline to baseline (a
// title set double-spaced), in one font too and set alike (centred on each other, or level at
// either end, within kSameBaseline sizes), are the two lines of one title all the same, unless a
// third stands as close to either of them so: the ticks of an axis stand evenly, many of them.
constexpr float kTitlePitch = 2.6f;

template <class Standing>
void stack_down_lines(SpanList& spans, std::vector<Standing>& standing) {
  std::vector<size_t> down;
  for (const Standing& run : standing) {
    if (run.way == 3) down.push_back(run.span);
  }
  if (down.size() < 2) return;
  std::sort(down.begin(), down.end(), [&](size_t a, size_t b) {
    if (total_less(spans.x(a), spans.x(b))) return true;
    if (total_less(spans.x(b), spans.x(a))) return false;
    return a < b;
  });
  // How far up the lines each run reaches: its top, where it starts.
  std::vector<float> top(spans.size(), 0.0f);
  for (const Standing& run : standing) top[run.span] = run.top;
  const auto alike = [&](size_t last, size_t next) {
    const float m = std::fabs(spans.font_size(last));
    return std::fabs(spans.font_size(next) - spans.font_size(last)) < 0.1f * m &&
           max_skip_nan(spans.y(last), spans.y(next)) < min_skip_nan(top[last], top[next]);
  };
  const auto stacked = [&](size_t last, size_t next) {
    const float m = std::fabs(spans.font_size(last));
    return spans.x(next) - (spans.x(last) + spans.width(last)) < m && alike(last, next);
  };
  // Two lines of a title set wider apart, as far as these two show.
  const auto paired = [&](size_t last, size_t next) {
    const float m = std::fabs(spans.font_size(last));
    const float middle_last = spans.y(last) + (top[last] - spans.y(last)) * 0.5f;
    const float middle_next = spans.y(next) + (top[next] - spans.y(next)) * 0.5f;
    const bool set_alike = std::fabs(middle_next - middle_last) <= kSameBaseline * m ||
                           std::fabs(spans.y(next) - spans.y(last)) <= kSameBaseline * m ||
                           std::fabs(top[next] - top[last]) <= kSameBaseline * m;
    return spans.x(next) - spans.x(last) <= kTitlePitch * m && alike(last, next) &&
           spans.view(next).font_name == spans.view(last).font_name && set_alike;
  };
  for (size_t from = 0; from < down.size();) {
    size_t to = from + 1;
    while (to < down.size() && stacked(down[to - 1], down[to])) ++to;
    if (to == from + 1 && to < down.size() && paired(down[from], down[to]) &&
        (from == 0 || !paired(down[from - 1], down[from])) &&
        (to + 1 == down.size() || !paired(down[to], down[to + 1])))
      to = from + 2;
    if (to - from >= 2) {
      const float low = spans.x(down[from]);
      const float high = spans.x(down[to - 1]);
      for (size_t k = from; k < to; ++k)
        spans.set_x(down[k], kept(low + (high - spans.x(down[k]))));
    }
    from = to;
  }
}

// A run of a line set in pieces across the lines or upside down (a math title set as a typesetter
// sets it: "|", "G", "(", then a subscript a size smaller and off the baseline): the way it runs,
// where its baseline lies across its way, and where it starts and ends read along its way, as set
// on the page.
struct Piece {
  size_t span;
  size_t way;
  float across;
  float start;
  float end;
};

// Pieces whose baselines lie within kSameBaseline sizes (of the larger of the two) of the first's,
// kScriptShift where one is a script, and that each start within kPieceGap sizes of where the one
// before ends (about a word space further apart at most, and over it by less than that), are one
// line. Pieces up or down the lines stand as its first piece does, on the lowest point of them all,
// and lie across the lines a hundredth of a size after one another in the order they run, so that
// they read as one line in that order; otherwise each would stand on its own point, the line's
// pieces read one per line from its far end back. Standing so in one column, they keep no gap to
// part words by: a piece the next starts a word gap after (gap_parts_pieces) is listed in `spaced`,
// to end in a space. Pieces upside down, which read back along the lines, change places end for end
// within the stretch of the line they cover, each keeping its gap to the next, so that the line
// reads in the order they run, its spaces where its gaps are.
constexpr float kPieceGap = 0.5f;
// A piece at most this share of another's size is a sub- or superscript beside it, and its
// baseline lies up to kScriptShift of the larger size off the other's.
constexpr float kScriptSize = 0.8f;
constexpr float kScriptShift = 0.5f;

void stand_pieces_together(SpanList& spans, std::vector<Piece>& pieces,
                           std::vector<size_t>& spaced) {
  if (pieces.size() < 2) return;
  std::sort(pieces.begin(), pieces.end(), [](const Piece& a, const Piece& b) {
    if (a.way != b.way) return a.way < b.way;
    if (total_less(a.across, b.across)) return true;
    if (total_less(b.across, a.across)) return false;
    return a.span < b.span;
  });
  for (size_t from = 0; from < pieces.size();) {
    size_t to = from + 1;
    // Measured from the line's largest piece so far, by the larger of the two: a raised piece a
    // size smaller may come first, and a lowered one then lies further off it than a script's
    // shift.
    size_t base = from;
    const auto on_line = [&](const Piece& piece) {
      const float m = std::fabs(spans.font_size(pieces[base].span));
      const float size = std::fabs(spans.font_size(piece.span));
      const float larger = max_skip_nan(m, size);
      const bool script = min_skip_nan(m, size) <= kScriptSize * larger;
      return piece.across - pieces[base].across <= (script ? kScriptShift : kSameBaseline) * larger;
    };
    while (to < pieces.size() && pieces[to].way == pieces[from].way && on_line(pieces[to])) {
      if (std::fabs(spans.font_size(pieces[to].span)) >
          std::fabs(spans.font_size(pieces[base].span))) {
        base = to;
      }
      ++to;
    }
    const auto first = pieces.begin() + static_cast<std::ptrdiff_t>(from);
    const auto last = pieces.begin() + static_cast<std::ptrdiff_t>(to);
    std::sort(first, last, [](const Piece& a, const Piece& b) {
      if (total_less(a.start, b.start)) return true;
      if (total_less(b.start, a.start)) return false;
      return a.span < b.span;
    });
    for (size_t k = from; k < to;) {
      size_t end = k + 1;
      float low = spans.y(pieces[k].span);
      float reach = pieces[k].end;
      while (end < to) {
        const float gap = pieces[end].start - pieces[end - 1].end;
        const float size = std::fabs(spans.font_size(pieces[end - 1].span));
        if (!(std::fabs(gap) <= kPieceGap * size)) break;
        low = min_skip_nan(low, spans.y(pieces[end].span));
        reach = max_skip_nan(reach, pieces[end].end);
        ++end;
      }
      if (end - k >= 2) {
        const size_t head = pieces[k].span;
        for (size_t j = k; j < end; ++j) {
          const size_t i = pieces[j].span;
          if (pieces[j].way == 2) {
            spans.set_x(i, kept((pieces[j].start - pieces[k].start) - reach));
          } else {
            const float step = 0.01f * std::fabs(spans.font_size(head)) * static_cast<float>(j - k);
            spans.set_x(i, kept(spans.x(head) + step));
            if (j > k && gap_parts_pieces(spans.text(pieces[j - 1].span), spans.text(i),
                                          pieces[j].start - pieces[j - 1].end,
                                          pieces[j].end - pieces[j].start))
              spaced.push_back(pieces[j - 1].span);
          }
          spans.set_y(i, low);
        }
      }
      k = end;
    }
    from = to;
  }
}

// The spans with a space after the text of each span listed in `spaced`.
void space_after(SpanList& spans, std::vector<size_t>& spaced) {
  if (spaced.empty()) return;
  std::sort(spaced.begin(), spaced.end());
  SpanList out;
  out.reserve(spans.size());
  size_t next = 0;
  for (size_t i = 0; i < spans.size(); ++i) {
    out.push_back(spans.span(i));
    if (next < spaced.size() && spaced[next] == i) out.append_to_last(' ');
    while (next < spaced.size() && spaced[next] == i) ++next;
  }
  spans = std::move(out);
}

}  // namespace

void stand_turned_runs(uint16_t turn, SpanList& spans, std::span<const RunDirection> directions) {
  const size_t frame = (turn / 90) % 4;
  std::vector<uint8_t> ways(std::min(spans.size(), directions.size()));
  for (size_t i = 0; i < ways.size(); ++i) {
    const auto d = static_cast<size_t>(directions[i]);
    ways[i] = static_cast<uint8_t>(d >= 4 ? 4 : (d + 4 - frame) % 4);
  }
  join_turned_pieces(spans, ways);
  const size_t n = std::min(spans.size(), ways.size());
  // The turned runs: where each stands across the lines, and how far up the frame it reaches.
  struct Standing {
    size_t span;
    size_t way;  // 1 up the lines, 3 down
    float top;
  };
  std::vector<Standing> standing;
  std::vector<Piece> pieces;
  for (size_t i = 0; i < n; ++i) {
    const size_t way = ways[i];
    if (way == 0 || way >= 4) continue;
    const float x = spans.x(i);
    const float y = spans.y(i);
    const float m = std::fabs(spans.font_size(i));
    const float w = spans.width(i) > 0.0f ? spans.width(i) : estimate_text_width(spans.text(i), m);
    if (way == 1) pieces.push_back({i, way, x, y, y + w});
    if (way == 2) pieces.push_back({i, way, y, -x, w - x});
    if (way == 3) pieces.push_back({i, way, -x, -y, w - y});
    switch (way) {
      case 1:  // up the lines, the glyphs' tops facing back along them
        spans.set_x(i, kept(x - m));
        spans.set_width(i, (1.0f + kDescent) * m);
        spans.set_turned(i);
        standing.push_back({i, way, kept(y + w)});
        break;
      case 3:  // down the lines, the tops facing on along them
        spans.set_x(i, kept(x - kDescent * m));
        spans.set_y(i, kept(y - w));
        spans.set_width(i, (1.0f + kDescent) * m);
        spans.set_turned(i);
        standing.push_back({i, way, y});
        break;
      default:  // upside down: along the lines, back from its origin, its glyphs hanging below
        spans.set_x(i, kept(x - w));
        spans.set_y(i, kept(y - (1.0f - kDescent) * m));
        spans.set_width(i, w);
        spans.set_label(i);
        break;
    }
  }
  stack_down_lines(spans, standing);
  std::vector<size_t> spaced;
  stand_pieces_together(spans, pieces, spaced);
  stand_in_rows(spans, ways, standing);
  space_after(spans, spaced);
}

}  // namespace tavlo::parser::layout::page_turn
