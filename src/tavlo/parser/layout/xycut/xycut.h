// XY-cut segmentation: a page's spans, as boxes, are cut recursively, vertically between columns
// (left part first) and horizontally between bands of text (upper part first), until no cut
// applies; the final regions, in the order they come out, are the page's reading order.
//
// Box geometry used throughout: horizontal extent x to x + width, centre x + 0.5 * width;
// vertical extent y - font_size (bottom) to y (top, the baseline), mid y - 0.5 * font_size.
// Boxes are read by position in the list they come in; no function changes that list.
//
// Everything here is a pure computation: nothing fails, and only a segmentation cut short by its
// work budget is logged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tavlo::parser::xycut {

// One box per span, in points, y growing upwards.
struct Block {
  float x = 0;          // left edge
  float y = 0;          // the span's baseline, taken as the box's top
  float width = 0;      // visible width: trailing white space left out
  float font_size = 0;  // also the box's height
  bool operator==(const Block&) const = default;
};

// Thresholds of one segmentation, in points.
struct XyCutConfig {
  // A vertical gap at least this wide separates columns without further tests.
  float min_x_gap = 60.0f;
  // The smallest empty band that allows a horizontal cut.
  float min_y_gap = 36.0f;
  // The smallest channel that counts as a gutter between text columns; boxes closer than this
  // join one line (closer than twice this in the text-column tests).
  float min_gutter = 6.0f;
  bool operator==(const XyCutConfig&) const = default;
};

// "XyCutConfig { min_x_gap: 60.0, min_y_gap: 36.0, min_gutter: 6.0 }": each value in its
// shortest round-trip decimal form with at least one fractional digit.
std::string debug_text(const XyCutConfig& config);

// Boxes that share a baseline band and sit close together horizontally.
struct Line {
  std::vector<size_t> indices;  // positions in the list the line was built from, left to right
  float x = 0;                  // left edge
  float y = 0;                  // top: the largest y of its boxes
  float width = 0;              // right edge (largest x + width) minus x
  float height = 0;             // y minus the lowest bottom of its boxes
  bool operator==(const Line&) const = default;
};

// Lines of boxes, top to bottom and left to right. A row gathers the boxes whose mid lies within
// half the larger font size of the row's first box's mid; within a row, a box joins the current
// line when its gap to the line's right edge is less than `gap`.
std::vector<Line> lines_of(std::span<const Block> boxes, float gap);

// Copies of the boxes of the lines (with joining gap `gap`) no wider than half of
// `reference_width`, line by line: in a region, typically the lines of its columns.
std::vector<Block> narrow_blocks(std::span<const Block> boxes, float reference_width, float gap);

// Centres of the x-intervals at least `min_width` wide that no box covers, between the leftmost
// left edge and the rightmost right edge; widest first, equal widths left to right.
std::vector<float> vertical_channels(std::span<const Block> boxes, float min_width);

enum class Side {
  Left,   // boxes whose centre is less than the position
  Right,  // all others
};

// Widths, ascending, of the lines formed (with joining gap `gap`) by the boxes on one side of
// `position`.
std::vector<float> line_widths(std::span<const Block> boxes, Side side, float position, float gap);

// Several full lines of running text rather than scattered labels: at least 3 widths of a
// quarter of `reference_width` or more, which together make at least half of the total width.
bool reads_as_text_column(std::span<const float> widths, float reference_width);

// A vertical cut: the centre of a whitespace gap and the gap's width.
struct VerticalCut {
  float x = 0;
  float gap = 0;
  bool operator==(const VerticalCut&) const = default;
};

// The best column gap in the x-projection of the boxes, which span min_x .. max_right: the
// longest gap (the leftmost of equals) that is at least min_x_gap wide, or a narrower gutter of
// at least min_gutter with a column of running text on each side. A region too wide for its
// profile (more than limits::kMaxXyCutProfileBins bins of 2 points) has no cut.
std::optional<VerticalCut> find_best_vertical_gap(std::span<const Block> boxes,
                                                  const XyCutConfig& config, float min_x,
                                                  float max_right);

// Boxes read so far on the calling thread in testing gutters between columns of text (the narrow
// gutters of find_best_vertical_gap, the channels of text_column_gutter; a box read by several
// tests counts once for each): a cost that depends on the boxes alone, for checking how it grows
// with them.
uint64_t gutter_reads();

// Boxes read so far on the calling thread by the steps of segmentations, each step's region
// counted once (the sum of their `work`): how the steps, not only the gutter tests, grow with
// the boxes.
uint64_t region_reads();

// Boxes read so far on the calling thread by the searches for a band between lines under or over
// which a region reads as two columns: each search's region once, and each half it tests for a
// gutter (a half taken from the region's sorted orders also reads those orders).
uint64_t band_reads();

// Boxes read so far on the calling thread in listing the whitespace channels between them (the
// channels of vertical_channels, of the text-column gutter check and of the side-strip search,
// each list's boxes once), whoever asks: the segmentation, or the table detector checking the
// reading regions a candidate crosses.
uint64_t channel_reads();

// The x of a channel that separates a narrow strip at one side (at most 12 % of the width, at
// least 3 boxes on each side of the channel) whose boxes mostly do not share baselines with the
// text across the channel: marginal notes, not line numbers.
std::optional<float> margin_strip(std::span<const Block> boxes, float min_x, float max_right,
                                  float min_width);

// The x of a gutter with a column of running text on each side, looked for among all boxes and
// then among the boxes of narrow lines (so that a heading across both columns does not hide
// it). Fewer than 6 boxes never have one.
std::optional<float> text_column_gutter(std::span<const Block> boxes, float min_gutter);

// A list's orders by x (left to right) and by mid (top first), equal values in list order.
struct BoxOrders {
  std::vector<uint32_t> by_x;
  std::vector<uint32_t> by_mid;
};
BoxOrders box_orders(std::span<const Block> boxes);

// text_column_gutter of the slice [first, last) of `boxes`, whose orders are `orders`: a slice
// keeps its boxes' relative order, so the slice's own orders are the whole list's restricted to
// it, and many slices of one list cost one sort. `scratch` holds the slice's orders.
std::optional<float> slice_text_column_gutter(std::span<const Block> boxes, const BoxOrders& orders,
                                              size_t first, size_t last, float min_gutter,
                                              BoxOrders& scratch);

// Reading-order groups of box positions.
struct Segmentation {
  // Groups in reading order; the positions inside a group ascend. Every position of the
  // segmented list is in exactly one group.
  std::vector<std::vector<size_t>> groups;
  // Final regions that still read as two columns side by side.
  size_t ambiguous = 0;
  // Boxes read by the steps, summed over the steps: the work done, at most
  // limits::kMaxXyCutWork.
  size_t work = 0;
  // Boxes of the regions of more than one box that the work budget, or the bound on band cuts
  // that peel, left uncut: they keep their order inside their groups (0 when every region
  // was cut to the end).
  size_t uncut = 0;

  // The largest number of groups whose ranges of box mids overlap at one height (ranges that
  // only touch overlap): the page's text columns.
  uint32_t column_count(std::span<const Block> boxes) const;

  bool operator==(const Segmentation&) const = default;
};

// The whole segmentation of a list of boxes. Regions are cut with an explicit work list, so a
// layout that peels one box at a time costs no stack; a cut that would leave one part holding
// the whole region ends that region instead. Each step reads its whole region, so peeling a
// long column one line at a time would cost the square of its length: once the steps have
// read limits::kMaxXyCutWork boxes, the regions not yet cut become groups as they stand, in
// reading order, and a warning is logged. A region that limits::kMaxXyCutBandPeels band cuts
// between lines have each left with all but an eighth of their region (two rows at a time off a
// tall grid of cells, whose every half reads as two columns) is kept whole, in its order and
// counted as uncut, when its own cut would be such a band again.
// With Ambiguity::Skip the final regions are not tested for a gutter and `ambiguous` stays 0:
// the groups are the same, for callers that only want them (the test is most of the work on a
// page of many small regions).
enum class Ambiguity { Count, Skip };
Segmentation xycut_partition(std::span<const Block> boxes, const XyCutConfig& config,
                             Ambiguity ambiguity = Ambiguity::Count);

}  // namespace tavlo::parser::xycut
