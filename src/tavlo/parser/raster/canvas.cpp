#include "tavlo/parser/raster/canvas.h"

#include <cairo.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <numbers>

#include "morvel_shared/first_use.h"
#include "morvel_shared/log.h"
#include "tavlo/limits.h"

namespace tavlo::parser::raster {
namespace {

constexpr const char* kLogTarget = "tavlo::parser::raster";
constexpr double kSqrt2 = 1.4142135623730951;

// The inverse in double precision; none when the transform is not finite or not invertible, or
// the inverse is not finite.
std::optional<cairo_matrix_t> inverse(const Transform& t) {
  cairo_matrix_t m;
  cairo_matrix_init(&m, t.a, t.b, t.c, t.d, t.e, t.f);
  const double det = m.xx * m.yy - m.yx * m.xy;
  if (!std::isfinite(det) || det == 0) return std::nullopt;
  if (cairo_matrix_invert(&m) != CAIRO_STATUS_SUCCESS) return std::nullopt;
  for (double v : {m.xx, m.yx, m.xy, m.yy, m.x0, m.y0}) {
    if (!std::isfinite(v)) return std::nullopt;
  }
  return m;
}

Transform to_transform(const cairo_matrix_t& m) {
  return {static_cast<float>(m.xx), static_cast<float>(m.yx), static_cast<float>(m.xy),
          static_cast<float>(m.yy), static_cast<float>(m.x0), static_cast<float>(m.y0)};
}

void append_path(cairo_t* cr, const Path& path) {
  size_t pi = 0;
  for (Verb v : path.verbs) {
    const auto& p = path.points;
    switch (v) {
      case Verb::Move:
        cairo_move_to(cr, p[pi].x, p[pi].y);
        pi += 1;
        break;
      case Verb::Line:
        cairo_line_to(cr, p[pi].x, p[pi].y);
        pi += 1;
        break;
      case Verb::Cubic:
        cairo_curve_to(cr, p[pi].x, p[pi].y, p[pi + 1].x, p[pi + 1].y, p[pi + 2].x, p[pi + 2].y);
        pi += 3;
        break;
      case Verb::Close:
        cairo_close_path(cr);
        break;
    }
  }
}

void set_paint(cairo_t* cr, Rgba8 paint) {
  cairo_set_source_rgba(cr, paint.r / 255.0, paint.g / 255.0, paint.b / 255.0, paint.a / 255.0);
}

cairo_line_cap_t cairo_cap(LineCap cap) {
  switch (cap) {
    case LineCap::Round:
      return CAIRO_LINE_CAP_ROUND;
    case LineCap::Square:
      return CAIRO_LINE_CAP_SQUARE;
    default:
      return CAIRO_LINE_CAP_BUTT;
  }
}

cairo_line_join_t cairo_join(LineJoin join) {
  switch (join) {
    case LineJoin::Round:
      return CAIRO_LINE_JOIN_ROUND;
    case LineJoin::Bevel:
      return CAIRO_LINE_JOIN_BEVEL;
    default:
      return CAIRO_LINE_JOIN_MITER;
  }
}

// A dash pattern cairo accepts: an odd count repeated once, every length finite and not
// negative, a positive finite period, a finite phase brought into the first period. None for a
// solid line, including every pattern cairo would refuse.
struct CairoDash {
  std::vector<double> lengths;
  double period = 0;
  double phase = 0;
};

std::optional<CairoDash> cairo_dash(const Dash* dash, double scale) {
  if (!dash || dash->lengths.empty()) return std::nullopt;
  CairoDash out;
  for (float v : dash->lengths) out.lengths.push_back(double(v) * scale);
  if (out.lengths.size() % 2 == 1) {
    const size_t n = out.lengths.size();
    for (size_t i = 0; i < n; ++i) out.lengths.push_back(out.lengths[i]);
  }
  float total = 0;  // the pattern as written must have a finite total too
  for (float v : dash->lengths) total += v;
  if (!std::isfinite(total)) return std::nullopt;
  for (double v : out.lengths) {
    if (!(v >= 0) || !std::isfinite(v)) return std::nullopt;
    out.period += v;
  }
  const double phase = double(dash->phase) * scale;
  if (!(out.period > 0) || !std::isfinite(out.period) || !std::isfinite(phase)) {
    return std::nullopt;
  }
  // cairo steps through the pattern one dash at a time to find the phase.
  out.phase = std::fmod(phase, out.period);
  if (out.phase < 0) out.phase += out.period;
  return out;
}

// Bytes of an 8-bit mask over the box of the path's points within the canvas, rows padded.
double mask_bytes(const Path& path, uint32_t width, uint32_t height) {
  float x0 = float(width), y0 = float(height), x1 = 0, y1 = 0;
  for (Point p : path.points) {
    x0 = std::min(x0, p.x);
    y0 = std::min(y0, p.y);
    x1 = std::max(x1, p.x);
    y1 = std::max(y1, p.y);
  }
  x0 = std::clamp(x0, 0.0f, float(width));
  x1 = std::clamp(x1, 0.0f, float(width));
  y0 = std::clamp(y0, 0.0f, float(height));
  y1 = std::clamp(y1, 0.0f, float(height));
  return (std::max(0.0, double(x1) - x0) + 8) * (std::max(0.0, double(y1) - y0) + 2);
}

// cairo builds its image compositors at the process's first image surface, behind a flag that
// every other thread's first surface spins on until the build is published. A fork() meanwhile
// leaves the flag set in the child, whose first surface then spins for good; no lock is taken, so
// no fork handler of cairo's or of a host's can see it. A first surface made and freed here under
// FirstUse's fork-safe lock has the fork wait for that build instead (cairo loads nothing and
// calls no host code there). False when cairo could not make the surface, for want of memory.
bool cairo_set_up() {
  struct SetUp {};
  static constinit morvel_shared::FirstUse<const SetUp> set_up;
  return set_up.get([]() noexcept {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
    const bool made = cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(surface);
    return std::unique_ptr<const SetUp>(made ? new (std::nothrow) const SetUp() : nullptr);
  }) != nullptr;
}

}  // namespace

std::unique_ptr<Canvas> Canvas::create(uint32_t width, uint32_t height) {
  if (width == 0 || height == 0 || width > INT_MAX / 4 || height > INT_MAX) return nullptr;
  if (!cairo_set_up()) return nullptr;
  const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, static_cast<int>(width));
  if (stride != static_cast<int>(width) * 4) return nullptr;
  std::vector<uint8_t> pixels;
  try {
    // Opaque white: every byte of a premultiplied ARGB32 white pixel is 255.
    pixels.assign(static_cast<size_t>(stride) * height, 0xFF);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  std::unique_ptr<Canvas> canvas(new Canvas(width, height, std::move(pixels)));
  if (!canvas->cr_) return nullptr;
  return canvas;
}

Canvas::Canvas(uint32_t width, uint32_t height, std::vector<uint8_t> pixels)
    : width_(width), height_(height), pixels_(std::move(pixels)) {
  cairo_surface_t* surface = cairo_image_surface_create_for_data(
      pixels_.data(), CAIRO_FORMAT_ARGB32, int(width), int(height), int(width) * 4);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return;
  }
  cairo_t* cr = cairo_create(surface);
  if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) {
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    return;
  }
  surface_ = surface;
  cr_ = cr;
}

Canvas::~Canvas() {
  if (cr_) cairo_destroy(cr_);
  if (surface_) cairo_surface_destroy(surface_);
}

void Canvas::make_room(double segments, double extra) const {
  const double clip_segments = applied_segments_.empty() ? 0.0 : applied_segments_.back();
  const double edges = limits::kRasterRoomEdgesPerSegment * (segments + clip_segments);
  const double bytes = limits::kRasterRoomBase +
                       limits::kRasterRoomPerSidePixel * (double(width_) + double(height_)) +
                       limits::kRasterRoomPerEdge * edges + extra;
  // Beyond what any allocation could give, NaN included.
  if (!(bytes < double(PTRDIFF_MAX))) throw std::bad_alloc();
  void* room = std::malloc(static_cast<size_t>(bytes));
  if (room == nullptr) throw std::bad_alloc();
  // The block must really be taken: without this the compiler may drop the pair.
  __asm__ volatile("" : : "r"(room) : "memory");
  std::free(room);
}

void Canvas::check_memory() const {
  if (cr_ && cairo_status(cr_) == CAIRO_STATUS_NO_MEMORY) throw std::bad_alloc();
}

void Canvas::recover() {
  if (!cr_ || cairo_status(cr_) == CAIRO_STATUS_SUCCESS) return;
  check_memory();
  // A failed context stays failed; a fresh one over the same pixels keeps what was painted.
  TAVLO_LOG_DEBUG(kLogTarget, "cairo context failed ({}), continuing with a fresh one",
                  cairo_status_to_string(cairo_status(cr_)));
  cairo_destroy(cr_);
  applied_.clear();
  applied_segments_.clear();
  cr_ = cairo_create(surface_);
  if (cairo_status(cr_) != CAIRO_STATUS_SUCCESS) {
    cairo_destroy(cr_);
    cr_ = nullptr;
  }
}

bool Canvas::use_clip(const Clip& clip) {
  if (clip && clip->excludes_everything()) return false;
  const ClipNode* top = applied_.empty() ? nullptr : applied_.back().get();
  if (top == clip.get()) return true;
  std::vector<Clip> chain;
  for (Clip n = clip; n; n = n->parent()) chain.push_back(n);
  std::reverse(chain.begin(), chain.end());
  size_t common = 0;
  while (common < applied_.size() && common < chain.size() && applied_[common] == chain[common]) {
    ++common;
  }
  while (applied_.size() > common) {
    cairo_restore(cr_);
    applied_.pop_back();
    applied_segments_.pop_back();
  }
  for (size_t i = common; i < chain.size(); ++i) {
    cairo_save(cr_);
    cairo_identity_matrix(cr_);
    const double segments = set_fill_path(*chain[i]->path());
    applied_segments_.push_back(segments +
                                (applied_segments_.empty() ? 0.0 : applied_segments_.back()));
    cairo_set_fill_rule(cr_, chain[i]->rule() == FillRule::EvenOdd ? CAIRO_FILL_RULE_EVEN_ODD
                                                                   : CAIRO_FILL_RULE_WINDING);
    cairo_clip(cr_);
    applied_.push_back(chain[i]);
  }
  return true;
}

void Canvas::note_flatten_budget() {
  if (flatten_budget_.remaining > 0 || flatten_logged_) return;
  TAVLO_LOG_WARN(kLogTarget,
                 "more than {} points flattened on one page: further curves drawn as "
                 "chords",
                 limits::kMaxRenderFlattenPoints);
  flatten_logged_ = true;
}

double Canvas::set_fill_path(const Path& device) {
  cairo_new_path(cr_);
  if (device.extent() > limits::kMaxRasterCoordinate) {
    const Path cut = clip_for_fill(device, -2.0f, -2.0f, float(width_) + 2, float(height_) + 2,
                                   &flatten_budget_);
    note_flatten_budget();
    append_path(cr_, cut);
    return cut.segment_bound().segments;
  }
  append_path(cr_, device);
  return device.segment_bound().segments;
}

void Canvas::fill(const Path& path, const Transform& ctm, FillRule rule, Rgba8 paint,
                  const Clip& clip) {
  if (!cr_ || !use_clip(clip)) return;
  auto device = path.transformed(ctm);
  if (device) {
    cairo_identity_matrix(cr_);
    const double segments = set_fill_path(*device);
    cairo_set_fill_rule(
        cr_, rule == FillRule::EvenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
    set_paint(cr_, paint);
    make_room(segments);
    cairo_fill(cr_);
  }
  recover();
}

void Canvas::stroke(const Path& path, const Transform& ctm, const StrokeStyle& style, Rgba8 paint,
                    const Clip& clip) {
  if (!cr_ || !use_clip(clip)) return;
  auto device = path.transformed(ctm);
  if (!device) return;
  const bool hairline = style.width == 0;
  std::optional<cairo_matrix_t> inv;
  double width = 1;
  double miter = std::max(1.0, double(style.miter_limit));
  if (!hairline) {
    inv = inverse(ctm);
    // A transform that flattens the plane has no pen to stroke with.
    if (!inv) return;
    width = style.width;
    const double spread = std::fabs(double(ctm.a)) + std::fabs(double(ctm.b)) +
                          std::fabs(double(ctm.c)) + std::fabs(double(ctm.d));
    const double half = width / 2 * spread;
    const bool long_miter = style.join == LineJoin::Miter && half * miter > limits::kMaxStrokeReach;
    const bool wide = half * kSqrt2 > limits::kMaxStrokeReach;
    if (long_miter) miter = std::max(1.0, limits::kMaxStrokeReach / half);
    if (wide) width *= limits::kMaxStrokeReach / (half * kSqrt2);
    if ((long_miter || wide) && !reach_logged_) {
      TAVLO_LOG_WARN(kLogTarget, "a stroke reaching beyond {} pixels was narrowed",
                     limits::kMaxStrokeReach);
      reach_logged_ = true;
    }
  }
  const double reach = hairline ? 2.0
                                : width / 2 *
                                          (std::fabs(double(ctm.a)) + std::fabs(double(ctm.b)) +
                                           std::fabs(double(ctm.c)) + std::fabs(double(ctm.d))) *
                                          std::max(miter, kSqrt2) +
                                      2.0;

  // Hairlines are drawn in canvas space, so their dashes are scaled there.
  auto dash = cairo_dash(style.dash.get(), hairline ? double(ctm.scale()) : 1.0);
  if (dash) {
    const double length = hairline ? device->length_bound() : path.length_bound();
    if (!(length / dash->period <= double(limits::kMaxDashSegments))) {
      if (!dash_logged_) {
        TAVLO_LOG_WARN(kLogTarget, "more than {} dashes on one path: stroked solid",
                       limits::kMaxDashSegments);
        dash_logged_ = true;
      }
      dash.reset();
    }
  }

  // The outline cairo makes of a stroke: both sides of every segment and of every dash, joined
  // on the outer side and capped at both ends of every subpath and dash. A round join or cap is a
  // fan of up to half the pen's vertices, and within a curve cairo adds a fan wherever it turns
  // sharply between two pieces: those fans hold one vertex for every turn of 2 pi / (the pen's
  // vertices) and one more, and a cubic turns by 2 pi at most (3 pi allowed for here). The pen
  // has, for its radius r on the canvas, 2 pi / acos(1 - 0.1 / r) vertices made even (cairo's
  // tolerance of 0.1 pixel): at most 2 pi sqrt(r / 0.2) + 2.
  const double radius = hairline ? 0.5
                                 : width / 2 *
                                       std::sqrt(double(ctm.a) * ctm.a + double(ctm.b) * ctm.b +
                                                 double(ctm.c) * ctm.c + double(ctm.d) * ctm.d);
  const double pen = std::max(4.0, 2 * std::numbers::pi * std::sqrt(radius / 0.2) + 2);
  const double fan = pen / 2 + 2;
  const double join = style.join == LineJoin::Round ? fan : 3;
  const double cap = style.cap == LineCap::Round ? fan : 4;
  const auto outline_segments = [&](const Path& piece, double length) {
    const Path::SegmentBound bound = piece.segment_bound();
    // Where a dash starts or ends: a segment is cut there, and a cap added.
    const double dash_ends =
        dash ? (length / dash->period + 1) * double(dash->lengths.size()) : 0.0;
    const double lines = bound.segments - bound.curve_pieces + dash_ends;
    return lines * (4 + join) + bound.curve_pieces * 5 + bound.curves * (1.5 * pen + join) +
           (2 * bound.subpaths + dash_ends) * cap;
  };
  const bool cut = device->extent() > limits::kMaxRasterCoordinate;
  const double whole_segments =
      cut ? 0.0
          : outline_segments(*device, hairline ? device->length_bound() : path.length_bound());

  std::vector<StrokePiece> pieces;
  if (cut) {
    const Transform measure = hairline ? Transform::identity() : to_transform(*inv);
    pieces = clip_for_stroke(*device, float(-reach), float(-reach), float(width_ + reach),
                             float(height_ + reach), measure, &flatten_budget_);
    note_flatten_budget();
    if (!hairline) {
      for (auto& piece : pieces) {
        auto user = piece.path.transformed(measure);
        piece.path = user ? std::move(*user) : Path{};
      }
    }
  } else {
    pieces.push_back({hairline ? std::move(*device) : path, 0});
  }

  set_paint(cr_, paint);
  cairo_set_line_cap(cr_, cairo_cap(style.cap));
  cairo_set_line_join(cr_, cairo_join(style.join));
  cairo_set_miter_limit(cr_, miter);
  if (hairline) {
    cairo_identity_matrix(cr_);
  } else {
    cairo_matrix_t m;
    cairo_matrix_init(&m, ctm.a, ctm.b, ctm.c, ctm.d, ctm.e, ctm.f);
    cairo_set_matrix(cr_, &m);
  }
  cairo_set_line_width(cr_, width);
  for (const auto& piece : pieces) {
    if (piece.path.verbs.empty()) continue;
    if (dash) {
      double phase = std::fmod(dash->phase + piece.offset, dash->period);
      if (!std::isfinite(phase)) phase = 0;
      cairo_set_dash(cr_, dash->lengths.data(), int(dash->lengths.size()), phase);
    } else {
      cairo_set_dash(cr_, nullptr, 0, 0);
    }
    cairo_new_path(cr_);
    append_path(cr_, piece.path);
    make_room(cut ? outline_segments(piece.path, piece.path.length_bound()) : whole_segments);
    cairo_stroke(cr_);
  }
  cairo_identity_matrix(cr_);
  recover();
}

bool Canvas::draw_pixmap(const Pixmap& pixmap, const Transform& to_canvas, float opacity,
                         const Clip& clip) {
  if (!cr_) return true;
  if (pixmap.width == 0 || pixmap.height == 0 || pixmap.width > INT_MAX / 4 ||
      pixmap.height > INT_MAX || pixmap.rgba.size() != size_t{pixmap.width} * pixmap.height * 4) {
    return false;
  }
  const double alpha = std::isnan(opacity) ? 0.0 : std::clamp(double(opacity), 0.0, 1.0);
  auto inv = inverse(to_canvas);
  if (!inv) return true;
  for (double v : {inv->xx, inv->yx, inv->xy, inv->yy}) {
    if (std::fabs(v) > limits::kMaxImageInverseScale) return true;
  }
  if (!use_clip(clip)) return true;

  // cairo keeps ARGB32 as native-endian words.
  const int stride = int(pixmap.width) * 4;
  std::vector<uint32_t> words(size_t{pixmap.width} * pixmap.height);
  for (size_t i = 0; i < words.size(); ++i) {
    const uint8_t* p = &pixmap.rgba[4 * i];
    words[i] = uint32_t{p[3]} << 24 | uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
  }
  cairo_surface_t* image = cairo_image_surface_create_for_data(
      reinterpret_cast<unsigned char*>(words.data()), CAIRO_FORMAT_ARGB32, int(pixmap.width),
      int(pixmap.height), stride);
  if (cairo_surface_status(image) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(image);
    return false;
  }
  cairo_pattern_t* pattern = cairo_pattern_create_for_surface(image);
  cairo_pattern_set_matrix(pattern, &*inv);
  cairo_pattern_set_filter(pattern, CAIRO_FILTER_BILINEAR);
  cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
  bool drawn = cairo_pattern_status(pattern) == CAIRO_STATUS_SUCCESS;
  bool out_of_memory = false;
  if (drawn) {
    Path rect{{Verb::Move, Verb::Line, Verb::Line, Verb::Line, Verb::Close},
              {{0, 0},
               {float(pixmap.width), 0},
               {float(pixmap.width), float(pixmap.height)},
               {0, float(pixmap.height)}}};
    if (auto device = rect.transformed(to_canvas)) {
      cairo_save(cr_);
      cairo_identity_matrix(cr_);
      const double segments = set_fill_path(*device);
      cairo_set_fill_rule(cr_, CAIRO_FILL_RULE_WINDING);
      cairo_clip(cr_);
      cairo_set_source(cr_, pattern);
      // The clip reaches the paint as an 8-bit mask over the image's box on the canvas, drawn
      // from the clip paths' polygon.
      try {
        make_room(segments, mask_bytes(*device, width_, height_));
      } catch (const std::bad_alloc&) {
        out_of_memory = true;  // thrown again once the pattern and image are released
      }
      if (!out_of_memory) cairo_paint_with_alpha(cr_, alpha);
      cairo_restore(cr_);
    }
  }
  cairo_pattern_destroy(pattern);
  cairo_surface_finish(image);
  cairo_surface_destroy(image);
  if (out_of_memory) throw std::bad_alloc();
  recover();
  return drawn;
}

std::vector<uint8_t> Canvas::take_rgba() {
  if (cr_) {
    cairo_destroy(cr_);
    cr_ = nullptr;
  }
  if (surface_) {
    cairo_surface_flush(surface_);
    cairo_surface_finish(surface_);
    cairo_surface_destroy(surface_);
    surface_ = nullptr;
  }
  applied_.clear();
  applied_segments_.clear();
  // Native-endian premultiplied words to RGBA bytes, in place; the canvas is opaque, so the
  // premultiplied colour is the straight colour.
  for (size_t i = 0; i + 3 < pixels_.size(); i += 4) {
    uint32_t w;
    std::memcpy(&w, &pixels_[i], 4);
    pixels_[i] = static_cast<uint8_t>(w >> 16);
    pixels_[i + 1] = static_cast<uint8_t>(w >> 8);
    pixels_[i + 2] = static_cast<uint8_t>(w);
    pixels_[i + 3] = static_cast<uint8_t>(w >> 24);
  }
  return std::move(pixels_);
}

}  // namespace tavlo::parser::raster
