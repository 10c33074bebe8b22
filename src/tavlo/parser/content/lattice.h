// Ruled tables drawn as crossing horizontal and vertical rulings: finds them among a page's
// painted line pieces and describes each by the positions of its row and column edges.
//
// Runs inside the content interpreter right after the graphics pass. Edges of filled areas
// (lines whose `ruled` is false) never make a grid on their own, but they join rulings into one
// structure and add row and column edges between the ruled ones, as row shading does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "tavlo/parser/content/vector_graphics.h"

namespace tavlo::parser::lattice {

struct LatticeConfig {
  // The fewest rows and columns a grid may have (one column is allowed for a wide, tall grid).
  size_t min_rows = 2;
  size_t min_columns = 2;
  // The largest extent across its axis a piece may have and still count as straight.
  float max_skew = 1.0f;
  // The shortest extent along its axis for a piece to count.
  float min_segment_length = 5.0f;
  // Positions closer than this are one edge; segments closer than this touch.
  float snap_tolerance = 3.0f;
};

enum class Axis : uint8_t { Horizontal = 0, Vertical = 1 };

// A piece that runs along one axis.
struct AxisSegment {
  float position = 0;  // y of a horizontal segment, x of a vertical one
  float start = 0;     // the smaller coordinate along the axis
  float end = 0;       // the larger one
  Axis axis = Axis::Horizontal;
  bool ruled = true;
  bool operator==(const AxisSegment&) const = default;
};

// One ruled grid: r + 1 row edges give r rows, c + 1 column edges give c columns.
struct LatticeGrid {
  std::vector<float> row_edges;     // y, top first
  std::vector<float> column_edges;  // x, left to right
  float top = 0;                    // first row edge
  float bottom = 0;                 // last row edge
  float left = 0;                   // first column edge
  float right = 0;                  // last column edge
  bool operator==(const LatticeGrid&) const = default;
};

// The grids among a page's lines (after the unseen-fill removal), top first; grids with the same
// top keep the order of their connected components. Above limits::kMaxLatticeSegments straight
// segments the page gets no grid: the component search compares every pair.
std::vector<LatticeGrid> infer_grids(std::span<const vector_graphics::GraphicsLine> lines,
                                     const LatticeConfig& config);

// The grid of one connected component, or none when it lacks two ruled positions on an axis or
// falls short of the size test.
std::optional<LatticeGrid> grid_from_component(std::span<const AxisSegment> segments,
                                               const LatticeConfig& config);

// Positions of the ruled segments of one axis, ascending, clustered within `snap_tolerance`.
std::vector<float> ruled_positions(std::span<const AxisSegment> segments, Axis axis,
                                   float snap_tolerance);

// Means of the clusters of ascending `values`: a value joins the last cluster when it lies within
// `snap_tolerance` of that cluster's first value, so an evenly spaced run does not merge on and
// on.
std::vector<float> cluster_positions(std::span<const float> values, float snap_tolerance);

// Edge positions of one axis: its ruled positions, then the edges of shaded areas that lie well
// away from every ruled one (shaded row edges must also reach a vertical ruling, one of
// `cross_positions`). None when the axis has fewer than two ruled positions. Not sorted.
std::optional<std::vector<float>> boundaries(std::span<const AxisSegment> segments, Axis axis,
                                             std::span<const float> cross_positions,
                                             const LatticeConfig& config);

// Further edges of the other axis where all the rulings of `axis` run on well past the outermost
// of `edges`: a table whose last row (or outer column) is open on that side. Zero, one or two
// values.
std::vector<float> open_sides(std::span<const AxisSegment> segments, Axis axis,
                              std::span<const float> edges);

}  // namespace tavlo::parser::lattice
