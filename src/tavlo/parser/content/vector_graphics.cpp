/*
 * Turns a page's content operations into the straight pieces that painting leaves on it. Path
 * operators collect transformed pieces in path_; a painting operator copies those that meet the
 * current clip to lines_ and ends the path. A fill also records its box, colour and range of
 * indices in lines_, and finish uses these records to drop the edges of fills hidden under the
 * same colour, so lines_ must only grow until then. finish moves the result out and therefore
 * comes last. The free functions and the piecewise class both run this one pass.
 */
#include "tavlo/parser/content/vector_graphics.h"

#include <cmath>
#include <string_view>

#include "morvel_shared/floats.h"
#include "morvel_shared/log.h"
#include "tavlo/limits.h"

namespace tavlo::parser::vector_graphics {
namespace {

constexpr std::string_view kLogTarget = "tavlo::parser::layout";

using clip::Bounds;
using clip::Matrix;
using clip::Point;
using Colour = std::optional<std::vector<int32_t>>;
using morvel_shared::floats::max_skip_nan;
using morvel_shared::floats::min_skip_nan;

// A subpath whose box is at most this wide or tall is a bar: its edges count as rulings.
constexpr float kThinFill = 3.0f;
// Slack when one fill is tested against another's box.
constexpr float kUnseenFillSlack = 0.5f;

// Geometry operands: a number, or 0.0 for any other kind.
float geometry_operand(const raw::PdfValue& v) { return v.as_number().value_or(0.0f); }
// The same in double.
double wide_operand(const raw::PdfValue& v) { return v.as_wide_number().value_or(0.0); }

// Compares the piece's bounding box with the clip, borders included, and not the piece itself.
// With a clip of 0..10 both ways, a diagonal from (-5, 8) to (3, 16) is kept because the boxes
// overlap, though it passes outside the corner. An inverted clip box is empty and keeps nothing.
bool keeps(const GraphicsLine& line, const Bounds& clip) {
  if (clip.x0 > clip.x1 || clip.y0 > clip.y1) return false;
  if (std::isnan(line.x1) || std::isnan(line.y1) || std::isnan(line.x2) || std::isnan(line.y2)) {
    return false;
  }
  const float min_x = line.x1 < line.x2 ? line.x1 : line.x2;
  const float max_x = line.x1 < line.x2 ? line.x2 : line.x1;
  const float min_y = line.y1 < line.y2 ? line.y1 : line.y2;
  const float max_y = line.y1 < line.y2 ? line.y2 : line.y1;
  return min_x <= clip.x1 && max_x >= clip.x0 && min_y <= clip.y1 && max_y >= clip.y0;
}

// The number of components is kept, so lists of different length never compare equal. Scaling to
// integers absorbs small differences: 0.5 and 0.5004 both become 500. No operands at all give an
// empty list, which still counts as a known colour.
Colour colour_of(const raw::ValueList& operands) {
  std::vector<int32_t> components;
  components.reserve(operands.size());
  for (const auto& operand : operands) {
    const auto v = operand.as_number();
    if (!v) return std::nullopt;  // a pattern name: the painted colour is not known
    const float scaled = *v * 1000.0f;
    components.push_back(morvel_shared::floats::round_to<int32_t>(scaled));
  }
  return components;
}

// Two unknown colours are not the same, unlike with optional's own comparison, so a pattern fill
// neither hides nor is hidden.
bool same_colour(const Colour& a, const Colour& b) { return a && b && *a == *b; }

// `a` lies inside `b` grown by the slack, and is hidden by it.
bool hides(const FilledArea& b, size_t j, const FilledArea& a, size_t i) {
  if (!same_colour(a.colour, b.colour)) return false;
  const float s = kUnseenFillSlack;
  const bool inside = a.x0 >= b.x0 - s && a.y0 >= b.y0 - s && a.x1 <= b.x1 + s && a.y1 <= b.y1 + s;
  if (!inside) return false;
  // Boxes that agree within the slack lie inside each other, so a tie-break is needed or both
  // would go. Reaching beyond on one side is enough to win; otherwise the fill painted first
  // stays. With x ranges 0..10 at index 0 and 0.2..10 at index 1, and equal heights, fill 0 hides
  // fill 1 and not the reverse.
  const bool reaches_beyond =
      b.x0 < a.x0 - s || b.y0 < a.y0 - s || b.x1 > a.x1 + s || b.y1 > a.y1 + s;
  return reaches_beyond || j < i;
}

// Points are transformed as they are read, so a later cm does not move pieces already in path_.
// The open path and its current point are not part of the saved state: q and Q in the middle of a
// path leave them alone.
class GraphicsPass {
 public:
  // Lines are placed in the crop box's frame, where the text pass places the spans they rule.
  explicit GraphicsPass(const clip::PageFrame& frame)
      : clipper_(frame.box), ctm_(frame.to_frame), wide_(frame.wide) {}

  void feed(std::span<const raw::ContentOp> ops) {
    for (const auto& op : ops) {
      handle(op);
      // The tracker runs second, so an operator paints with the clip as it stood before that
      // operator, while the tracker gets the matrix as the operator left it.
      clipper_.observe(op, ctm_);
    }
  }

  // A path still open at the end was never painted.
  std::vector<GraphicsLine> finish() {
    // The fill records hold indices into lines_, so this must see the complete list in its
    // original order, before the move.
    remove_unseen_fills(lines_, fills_);
    return std::move(lines_);
  }

 private:
  // arg does not check its index, so each branch that uses it tests the operand count first. An
  // operator with too few operands is skipped whole, extra operands are ignored, and operators not
  // listed here change nothing.
  void handle(const raw::ContentOp& op) {
    const std::string_view name = op.op;
    const auto& operands = op.operands;
    const auto arg = [&](size_t i) { return geometry_operand(operands[i]); };
    if (name == "q") {
      saved_.save(Saved{ctm_, wide_, colour_});
    } else if (name == "Q") {
      // When restore yields nothing, matrix and colour stay as they are.
      if (auto restored = saved_.restore()) {
        ctm_ = restored->ctm;
        wide_ = restored->wide;
        colour_ = std::move(restored->colour);
      }
    } else if (name == "cm") {
      if (operands.size() < 6) return;
      // The translation is passed twice because arg narrows it to float, which cannot hold
      // 16777217, for example.
      concat({arg(0), arg(1), arg(2), arg(3), arg(4), arg(5)}, wide_operand(operands[4]),
             wide_operand(operands[5]));
    } else if (name == "g" || name == "k" || name == "rg" || name == "sc" || name == "scn") {
      colour_ = colour_of(operands);
    } else if (name == "cs") {
      colour_.reset();
    } else if (name == "m") {
      if (operands.size() < 2) return;
      const Point p = clip::transform(ctm_, arg(0), arg(1));
      // Each m opens a new list, even if nothing follows it; strokes get nothing from an empty one
      // and fills skip it.
      path_.emplace_back();
      current_ = p;
      start_ = p;
      has_current_ = true;
      has_start_ = true;
    } else if (name == "l") {
      if (operands.size() < 2) return;
      line_to(clip::transform(ctm_, arg(0), arg(1)));
    } else if (name == "c") {
      if (operands.size() < 6) return;
      curve_to(clip::transform(ctm_, arg(4), arg(5)));
    } else if (name == "v" || name == "y") {
      if (operands.size() < 4) return;
      // Both operators carry one control point and the end point, in different roles, but the end
      // is the last pair in each.
      curve_to(clip::transform(ctm_, arg(2), arg(3)));
    } else if (name == "h") {
      close_subpath();
    } else if (name == "re") {
      if (operands.size() < 4) return;
      rectangle(arg(0), arg(1), arg(2), arg(3));
    } else if (name == "S" || name == "B" || name == "B*") {
      // The operators that fill and stroke are treated as strokes alone: all edges stay ruled and
      // no FilledArea is recorded, so such a shape takes no part in hiding.
      stroke();
    } else if (name == "s" || name == "b" || name == "b*") {
      close_subpath();
      stroke();
    } else if (name == "f" || name == "F" || name == "f*") {
      fill();
    } else if (name == "n") {
      end_path();
    }
  }

  // `e` and `f`: m's translation read in double, for a moved frame (clip::concat_wide).
  void concat(const Matrix& m, double e, double f) {
    // m applies before the current matrix. If that scales by 2 and m moves by (5, 0), the new
    // translation is 5 * 2 = 10. `o` refers to ctm_ itself, so the product is built aside and
    // stored last; concat_wide still needs the old matrix.
    const Matrix& o = ctm_;
    Matrix product{m[0] * o[0] + m[1] * o[2],        m[0] * o[1] + m[1] * o[3],
                   m[2] * o[0] + m[3] * o[2],        m[2] * o[1] + m[3] * o[3],
                   m[4] * o[0] + m[5] * o[2] + o[4], m[4] * o[1] + m[5] * o[3] + o[5]};
    clip::concat_wide(product, o, e, f, wide_);
    ctm_ = product;
  }

  void line_to(Point p) {
    // Without a current point the operator only sets one. start_ stays unset, so a following h
    // does nothing.
    if (!has_current_) {
      current_ = p;
      has_current_ = true;
      return;
    }
    if (path_.empty()) path_.emplace_back();
    path_.back().push_back(GraphicsLine{current_.x, current_.y, p.x, p.y, true});
    current_ = p;
  }

  // A curve leaves no piece, but the next straight one starts at its end. Its end point counts in
  // a fill's box only through the straight pieces that touch it.
  void curve_to(Point end) {
    current_ = end;
    has_current_ = true;
  }

  void close_subpath() {
    if (!has_current_ || !has_start_) return;
    // A subpath already drawn back to its start gets no zero-length closing piece. Lines that
    // follow the close go on from the start, in the same list.
    const bool differs = current_.x != start_.x || current_.y != start_.y;
    if (differs && !path_.empty()) {
      path_.back().push_back(GraphicsLine{current_.x, current_.y, start_.x, start_.y, true});
    }
    current_ = start_;
  }

  // The corners are transformed one by one, so a rotated or skewed rectangle keeps its true edges.
  // Negative sizes need no care, since the boxes are ordered where they are used.
  void rectangle(float x, float y, float w, float h) {
    const Point p0 = clip::transform(ctm_, x, y);
    const Point p1 = clip::transform(ctm_, x + w, y);
    const Point p2 = clip::transform(ctm_, x + w, y + h);
    const Point p3 = clip::transform(ctm_, x, y + h);
    path_.push_back(
        {GraphicsLine{p0.x, p0.y, p1.x, p1.y, true}, GraphicsLine{p1.x, p1.y, p2.x, p2.y, true},
         GraphicsLine{p2.x, p2.y, p3.x, p3.y, true}, GraphicsLine{p3.x, p3.y, p0.x, p0.y, true}});
    current_ = p0;
    start_ = p0;
    has_current_ = true;
    has_start_ = true;
  }

  void stroke() {
    extract_lines(path_, clipper_.clip, lines_);
    end_path();
  }

  // Works by subpath, so a thin bar and a large area in the same path are judged apart.
  void fill() {
    for (const auto& subpath : path_) {
      if (subpath.empty()) continue;
      // NaN marks a side with no value yet: the skipping min and max let the first real coordinate
      // replace it.
      float x0 = NAN, y0 = NAN, x1 = NAN, y1 = NAN;
      for (const auto& piece : subpath) {
        for (const auto& [x, y] : {std::pair{piece.x1, piece.y1}, std::pair{piece.x2, piece.y2}}) {
          x0 = min_skip_nan(x0, x);
          y0 = min_skip_nan(y0, y);
          x1 = max_skip_nan(x1, x);
          y1 = max_skip_nan(y1, y);
        }
      }
      const float width = x1 - x0;
      const float height = y1 - y0;
      // Measured after the matrix is applied: a rectangle 10 high under a scale of 0.1 is 1 high
      // and thin. A 200 by 5 box is not thin, since its smaller side is above 3.
      const bool thin = min_skip_nan(width, height) <= kThinFill;
      const size_t first = lines_.size();
      for (const auto& piece : subpath) {
        if (!keeps(piece, clipper_.clip)) continue;
        GraphicsLine kept = piece;
        kept.ruled = thin;
        lines_.push_back(kept);
      }
      if (!thin) {
        // Recorded even if the clip dropped every piece; the range is then empty, but the fill can
        // still hide others.
        fills_.push_back(FilledArea{colour_, x0, y0, x1, y1, {first, lines_.size()}});
      }
    }
    end_path();
  }

  void end_path() {
    path_.clear();
    // The flags, not the stored points, tell whether a point exists, so the next path starts
    // afresh.
    has_current_ = false;
    has_start_ = false;
    current_ = start_;
  }

  // The CTM and the fill colour are saved together: every "q" pushes both, every "Q" pops both.
  struct Saved {
    Matrix ctm;
    std::optional<clip::WideTranslation> wide;
    Colour colour;
  };

  clip::ClipTracker clipper_;
  Matrix ctm_ = clip::kIdentity;
  // In a moved frame, ctm_'s translation in double (clip::concat_wide).
  std::optional<clip::WideTranslation> wide_;
  // Black as a single gray component: equal to a later "0 g", but not to "0 0 0 rg", which has
  // three.
  Colour colour_ = std::vector<int32_t>{0};
  saved_states::SavedStates<Saved> saved_;
  Path path_;
  Point current_;
  Point start_;
  bool has_current_ = false;
  bool has_start_ = false;
  std::vector<GraphicsLine> lines_;
  // In painting order, which hides relies on to settle ties.
  std::vector<FilledArea> fills_;
};

}  // namespace

void extract_lines(const Path& path, const clip::Bounds& clip, std::vector<GraphicsLine>& lines) {
  for (const auto& subpath : path) {
    for (const auto& piece : subpath) {
      if (keeps(piece, clip)) lines.push_back(piece);
    }
  }
}

// A fill that is itself hidden can still hide another, so of three clearly nested boxes of one
// colour only the outermost stays. The break lists each index once, and the result ascends.
std::vector<size_t> unseen_fills(std::span<const FilledArea> fills) {
  std::vector<size_t> unseen;
  for (size_t i = 0; i < fills.size(); ++i) {
    if (!fills[i].colour) continue;
    for (size_t j = 0; j < fills.size(); ++j) {
      if (j != i && hides(fills[j], j, fills[i], i)) {
        unseen.push_back(i);
        break;
      }
    }
  }
  return unseen;
}

void remove_unseen_fills(std::vector<GraphicsLine>& lines, std::span<const FilledArea> fills) {
  // The test compares pairs, so its cost grows with the square of the number of fills.
  if (fills.size() > limits::kMaxUnseenFillAreas) {
    TAVLO_LOG_DEBUG(kLogTarget,
                    "page has {} filled areas, more than {}: keeping the edges of every fill",
                    fills.size(), limits::kMaxUnseenFillAreas);
    return;
  }
  const std::vector<size_t> unseen = unseen_fills(fills);
  if (unseen.empty()) return;
  // Lines are marked first and removed afterwards, because removing them at once would shift the
  // indices held by the other fills.
  std::vector<bool> drop(lines.size(), false);
  for (const size_t i : unseen) {
    const auto [first, last] = fills[i].line_range;
    for (size_t k = first; k < last && k < drop.size(); ++k) drop[k] = true;
  }
  size_t out = 0;
  for (size_t k = 0; k < lines.size(); ++k) {
    // Compacts in place: out never passes k, so no line is overwritten before it has been read.
    if (!drop[k]) lines[out++] = lines[k];
  }
  lines.resize(out);
}

std::vector<GraphicsLine> graphics_pass(const backend::PdfBackend& backend,
                                        std::span<const raw::ContentOp> ops,
                                        backend::ObjectId page) {
  return graphics_pass(ops, backend.crop_box(page));
}

std::vector<GraphicsLine> graphics_pass(std::span<const raw::ContentOp> ops,
                                        const backend::PageBox& crop_box) {
  GraphicsPass pass(clip::page_frame(crop_box));
  pass.feed(ops);
  return pass.finish();
}

// Keeps GraphicsPass, which is local to this source file, out of the header.
struct PiecewiseGraphicsPass::State {
  GraphicsPass pass;
};

PiecewiseGraphicsPass::PiecewiseGraphicsPass(const backend::PageBox& crop_box)
    : state_(std::make_unique<State>(State{GraphicsPass(clip::page_frame(crop_box))})) {}

// Defined here because unique_ptr needs the complete State to delete it.
PiecewiseGraphicsPass::~PiecewiseGraphicsPass() = default;

void PiecewiseGraphicsPass::feed(std::span<const raw::ContentOp> ops) { state_->pass.feed(ops); }

std::vector<GraphicsLine> PiecewiseGraphicsPass::finish() { return state_->pass.finish(); }

}  // namespace tavlo::parser::vector_graphics
