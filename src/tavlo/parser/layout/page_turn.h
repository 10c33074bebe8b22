// The quarter turn that makes a page whose text runs up, down or upside down read as the upright
// page it shows.
//
// Layout judges lines, columns, tables and the head and foot bands along the x axis and down the
// y axis. A landscape page written on a portrait box (with /Rotate or without), a sideways table
// or a page of vertical writing has its text running along another axis, so its positions are
// turned once, before any layout stage reads them: spans, ruling lines, image rectangles and the
// visible box together, by the multiple of 90 degrees that makes the page's main direction run
// left to right. /Rotate plays no part: only where the text runs decides it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "tavlo/parser/content/clip.h"
#include "tavlo/parser/content/vector_graphics.h"
#include "tavlo/parser/layout/span_list.h"

namespace tavlo::parser::layout::page_turn {

// An advance within about 5 degrees of an axis runs along it: the tolerance that tells a rotated
// run from an upright one.
inline constexpr float kAxisSlope = 0.0875f;
// A run's box reaches this share of its font size below its baseline and a whole size above it; a
// column of vertical writing turned into a line is centred in that box.
inline constexpr float kDescent = 0.3f;

// The way a run's glyphs advance on the page, counter-clockwise from left to right; Other for
// every slant more than about 5 degrees off the four, and for mirrored text.
enum class RunDirection : uint8_t { Right = 0, Up = 1, Left = 2, Down = 3, Other = 4 };

// The direction of a run whose glyphs advance along (ax, ay) in page space, with (sx, sy) the
// direction their tops face for horizontal writing (the text's y axis) or the one the following
// column lies in for vertical writing (the text's x axis); a proper turn has the second a quarter
// turn counter-clockwise from the first.
RunDirection run_direction(float ax, float ay, float sx, float sy);

// Visible characters of a page's runs by direction (indexed by RunDirection).
using DirectionCounts = std::array<uint64_t, 5>;

// The page's main direction in degrees (0, 90, 180 or 270): a turned direction whose runs hold more
// than half of the page's visible characters, else 0. A rotated axis label or a stamp in the
// margin is far from that, and leaves the page upright.
uint16_t main_direction(const DirectionCounts& counts);

// A run of vertical writing in the main direction, as the turned page needs it: the point where
// its first glyph's vertical origin lies (the middle of the column's top) and its length down the
// column, when its advances are known. In the frame of the spans, before the turn.
struct AlongRun {
  size_t span = 0;  // index in the page's spans
  float x = 0;
  float y = 0;
  float length = 0;
  bool length_known = false;
  // The run's own direction: only the runs in the page's main direction read along its lines.
  RunDirection direction = RunDirection::Down;
};

// The quarter turn a viewer shows a page by: its /Rotate, when that is a multiple of 90 degrees,
// else 0.
uint16_t shown_turn(int32_t rotation);

// The turn that brings a page's text in `direction` upright (0 for Other).
uint16_t turn_of(RunDirection direction);

// A phrase at least this long, in visible characters (a wide one counting two), makes the runs of
// its direction read as text of their own: a title, a line of prose, a caption, a notice, a column
// of vertical writing. An axis label, a tick value, a date or a short stamp stays below it.
inline constexpr uint64_t kTextLineChars = 16;

// How the runs of a page are read. A page whose runs of more than one direction form lines of
// text is read in parts, one per such direction, each in its own upright frame; every other page
// in one frame, turned by `turn`.
struct PagePlan {
  uint16_t turn = 0;
  // The turns of the parts, in the order of their directions; empty for a page read in one frame.
  std::vector<uint16_t> part_turns;
  // For a page read in parts, the part each span belongs to (an index into part_turns).
  std::vector<uint8_t> part_of;
};

// The plan of a page from its spans (in the frame of `box`), each span's direction, its vertical
// runs (in the order of their spans), the quarter turn it is shown by (its /Rotate) and its
// visible characters by direction. A group of runs of one direction is a part of the page
// whatever its share of the characters when its lines, laid along it, hold a phrase of
// kTextLineChars (runs on one baseline, each within a word gap of the one before), the rows of a
// table (lines of several runs on end), or the lines of a paragraph or a list (close lines of
// words, or lines opening with list markers or standing in one column at a steady pitch, at any
// pitch); the largest such group is the page's main direction. Another direction's lines that are
// neither a table of three rows nor a paragraph and lie wholly within the body of the main text, or
// stand at the top of one of its tables (a table's turned row heads, or its column heads however
// long), label what they stand in, save two rows or more of cells standing close in a band of the
// page no line of the main text is level with (a small table set sideways among prose); so do runs
// that form no lines (a tick, a date up an axis, a stamp), which join the part they lie nearest to,
// save runs that read upright as the page is shown, above or below all of the parts read turned, on
// a page whose main text is set turned (a short title over vertical writing, a running head and
// foot around a sideways sheet, a page number under a sideways table): the runs above read in a
// part of their own, first, and those below in another, last, whether they form lines or not, never
// rows of one table. Read in one frame, the page turns by main_direction of the characters of the
// parts' directions (of all of them when none forms lines). O(n log n) in the spans.
PagePlan plan_page(const SpanList& spans, std::span<const RunDirection> directions,
                   std::span<const AlongRun> vertical, const clip::Bounds& box, uint16_t shown,
                   const DirectionCounts& counts);

// A point of the page's frame in the turned one. `box` is the visible box in the frame; the turned
// box keeps its lower-left corner where the frame's was.
clip::Point turn_point(uint16_t turn, const clip::Bounds& box, clip::Point p);
// A rectangle's box after the turn.
clip::Bounds turn_bounds(uint16_t turn, const clip::Bounds& box, const clip::Bounds& r);
// A rectangle of the frame a page part was turned into (by `turn`, from the page's frame whose
// visible box is `box`) in the frame the page is shown in: the page's turned by `shown` (its
// /Rotate).
clip::Bounds shown_bounds(uint16_t turn, uint16_t shown, const clip::Bounds& box,
                          const clip::Bounds& r);

// Turns a page's material by `turn` (90, 180 or 270; anything else leaves it as it is): each span's
// origin (a run of vertical writing in `along` starts at the top of its column, its baseline
// through the column's middle, and spans its length), each line's two ends, each image rectangle
// and the visible box itself, which it then holds. Coordinates stay within
// limits::kMaxSpanCoordinate.
void turn_page(uint16_t turn, SpanList& spans, std::span<const AlongRun> along,
               std::vector<vector_graphics::GraphicsLine>& lines,
               std::vector<clip::Bounds>& image_rects, clip::Bounds& box);

// Places each of the spans (turned by `turn` into the frame they are read in) whose direction
// (`directions`, as the runs lie on the page) is another than that frame's lines' where its glyphs
// stand in that frame. A run up or down the lines is marked turned: it reaches, along the lines,
// over its glyphs' box across them (a size from its baseline the way their tops face, kDescent of
// a size the other way), and stands on its lowest point (its start where it runs up, its end where
// it runs down). A run set upside down reaches back from its origin as far as it runs, its
// baseline where its glyphs' box has them upright. Otherwise a word set up or down the page would
// lie along the line as far as it runs across it, over the next word. A run in direction Other
// (slanted or mirrored, or a column of vertical writing, which turn_page lays out when it reads
// along its frame and whose span holds its first glyph's box otherwise) stays as it is. Runs up
// or down the lines side by side, close and reaching over a common stretch of the frame (the
// ticks of an axis, whatever their lengths), stand on one line, the lowest point of them all; so
// do the pieces of one turned line set piece by piece (on one baseline, each starting about where
// the one before ends), in the order they run. Every run placed here is marked a label
// (TextSpan::label). Pieces of one run drawn one after another in one font (a word a glyph per
// text object) are first joined into one, as if drawn at once (join_turned_pieces): otherwise each
// piece would stand as a word of its own.
void stand_turned_runs(uint16_t turn, SpanList& spans, std::span<const RunDirection> directions);

}  // namespace tavlo::parser::layout::page_turn
