// The page canvas over cairo: fills, strokes, image drawing and clipping in canvas pixels.
//
// cairo's context fails for good once it is handed a non-invertible matrix, a non-finite
// coordinate or an invalid dash, and then silently paints nothing more; it also wraps
// coordinates beyond its fixed-point range. Everything here is checked or cut to size before it
// reaches cairo, so one bad operation costs that operation alone.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "tavlo/parser/raster/clip.h"
#include "tavlo/parser/raster/paint_space.h"
#include "tavlo/parser/raster/path.h"
#include "tavlo/parser/raster/transform.h"

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;

namespace tavlo::parser::raster {

enum class LineCap : uint8_t { Butt, Round, Square };
enum class LineJoin : uint8_t { Miter, Round, Bevel };

// Dash lengths and phase in user units.
struct Dash {
  std::vector<float> lengths;
  float phase = 0;
  bool operator==(const Dash&) const = default;
};

struct StrokeStyle {
  // In user units; 0 draws a hairline one canvas pixel wide.
  float width = 1;
  LineCap cap = LineCap::Butt;
  LineJoin join = LineJoin::Miter;
  float miter_limit = 10;
  // Null for a solid line.
  std::shared_ptr<const Dash> dash;
};

// Premultiplied 8-bit RGBA pixels, rows from the top.
struct Pixmap {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgba;
};

class Canvas {
 public:
  // An opaque white canvas; none when cairo or memory cannot provide it.
  static std::unique_ptr<Canvas> create(uint32_t width, uint32_t height);
  ~Canvas();
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;

  uint32_t width() const { return width_; }
  uint32_t height() const { return height_; }

  // Fills a user-space path mapped by `ctm`, anti-aliased, blending over the canvas.
  void fill(const Path& path, const Transform& ctm, FillRule rule, Rgba8 paint, const Clip& clip);
  // Strokes a user-space path: width, dashes and the pen follow `ctm`, except for hairlines.
  void stroke(const Path& path, const Transform& ctm, const StrokeStyle& style, Rgba8 paint,
              const Clip& clip);
  // Draws the pixmap with pixel (u, v) mapped by `to_canvas`, bilinearly filtered, with an
  // opacity. False when cairo refuses the pixmap (nothing is drawn then).
  bool draw_pixmap(const Pixmap& pixmap, const Transform& to_canvas, float opacity,
                   const Clip& clip);

  // The canvas as straight RGBA bytes, rows from the top; the canvas is spent.
  std::vector<uint8_t> take_rgba();
  // Points flattened so far for curves cut to the canvas.
  const FlattenBudget& flatten_budget() const { return flatten_budget_; }

 private:
  Canvas(uint32_t width, uint32_t height, std::vector<uint8_t> pixels);
  // Makes `clip` cairo's clip; false when it lets nothing through.
  bool use_clip(const Clip& clip);
  // Sets cairo's path to a canvas-space path for filling or clipping, cut to the canvas when it
  // reaches too far; returns the segments cairo can make of it.
  double set_fill_path(const Path& device);
  // Before a cairo call that scan-converts a polygon of `segments` path segments (clip paths in
  // force come on top) plus `extra` bytes of scratch: allocates what the call may hold by the end
  // of the converter's set-up and gives it back, or throws std::bad_alloc when that cannot be had.
  // cairo 1.16's converter has nowhere to return to when an allocation fails before it starts
  // drawing, and ends the process; this turns memory running out into the render's error.
  void make_room(double segments, double extra = 0) const;
  // Ends the render with std::bad_alloc when cairo ran out of memory, whose failed operation
  // would otherwise be missing from a page reported as rendered.
  void check_memory() const;
  // After a failure cairo's context refuses all further work: a fresh one replaces it.
  void recover();
  // Reports, once, that the render's flattening budget is spent.
  void note_flatten_budget();

  uint32_t width_;
  uint32_t height_;
  std::vector<uint8_t> pixels_;  // cairo's ARGB32: premultiplied, native-endian words
  cairo_surface_t* surface_ = nullptr;
  cairo_t* cr_ = nullptr;
  // The clip paths cairo holds, one saved cairo state for each, outermost first, and the segments
  // cairo can make of them, summed up to each.
  std::vector<Clip> applied_;
  std::vector<double> applied_segments_;
  // Curves beyond the canvas share one flattening budget for the whole render.
  FlattenBudget flatten_budget_;
  // Limits met on this canvas, each reported once.
  bool dash_logged_ = false;
  bool reach_logged_ = false;
  bool flatten_logged_ = false;
};

}  // namespace tavlo::parser::raster
