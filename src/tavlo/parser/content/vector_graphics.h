// The graphics pass of the content interpreter: the painted straight pieces of a page's paths,
// in the crop box's frame (clip::page_frame), which ruling-grid inference and rule stacking read.
//
// Only geometry matters here: stroke colour, line width, dashes, shadings, images and text play
// no part. The fill colour is followed only to recognise fills that cannot be seen (a same-colour
// rectangle inside another), whose edges would otherwise read as rulings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "tavlo/parser/backend/backend.h"
#include "tavlo/parser/content/clip.h"
#include "tavlo/parser/raw/content/operation.h"

namespace tavlo::parser::vector_graphics {

// One painted straight piece of a path, in the crop box's frame (clip::page_frame). `ruled`:
// stroked, or an edge of a thin filled bar; false for an edge of a larger filled area.
struct GraphicsLine {
  float x1 = 0;
  float y1 = 0;
  float x2 = 0;
  float y2 = 0;
  bool ruled = true;
  bool operator==(const GraphicsLine&) const = default;
};

// One filled subpath whose box is wider and taller than 3.0.
struct FilledArea {
  // Each component x 1000, rounded half away from zero; none when the colour is unknown (a
  // pattern, or after cs). A gray level never equals an RGB triple.
  std::optional<std::vector<int32_t>> colour;
  // Box of the end points of all the subpath's pieces, also those the clip dropped.
  float x0 = 0;
  float y0 = 0;
  float x1 = 0;
  float y1 = 0;
  // [first, last) indices of the lines this fill added to the page's line list.
  std::pair<size_t, size_t> line_range{0, 0};
  bool operator==(const FilledArea&) const = default;
};

// A path's subpaths, each a list of its straight pieces.
using Path = std::vector<std::vector<GraphicsLine>>;

// The stroking step: every piece of every subpath, in path order, that meets the clip is
// appended to `lines`, whole.
void extract_lines(const Path& path, const clip::Bounds& clip, std::vector<GraphicsLine>& lines);

// Indices of the fills hidden by another fill of the same known colour: inside it (within 0.5)
// and either reaching less far on every side or painted later.
std::vector<size_t> unseen_fills(std::span<const FilledArea> fills);

// Removes the edges of unseen fills from `lines`, keeping the order of the others. Above
// limits::kMaxUnseenFillAreas fills the pairwise test is skipped and every line is kept.
void remove_unseen_fills(std::vector<GraphicsLine>& lines, std::span<const FilledArea> fills);

// The whole pass over one page's operations (forms already expanded): its painted lines in
// painting order, edges of unseen fills removed, in the crop box's frame. Reads the page's crop
// box once; never fails.
std::vector<GraphicsLine> graphics_pass(const backend::PdfBackend& backend,
                                        std::span<const raw::ContentOp> ops,
                                        backend::ObjectId page);

// The same pass with the crop box already read.
std::vector<GraphicsLine> graphics_pass(std::span<const raw::ContentOp> ops,
                                        const backend::PageBox& crop_box);

// The same pass over a page's operations given a piece at a time, in order: the pieces need not
// outlive the feed that reads them. Fed the whole list at once, it is graphics_pass.
class PiecewiseGraphicsPass {
 public:
  explicit PiecewiseGraphicsPass(const backend::PageBox& crop_box);
  ~PiecewiseGraphicsPass();
  PiecewiseGraphicsPass(const PiecewiseGraphicsPass&) = delete;
  PiecewiseGraphicsPass& operator=(const PiecewiseGraphicsPass&) = delete;

  void feed(std::span<const raw::ContentOp> ops);
  // The painted lines once every piece is fed; the pass is spent afterwards.
  std::vector<GraphicsLine> finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tavlo::parser::vector_graphics
