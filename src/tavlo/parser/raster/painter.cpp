#include "tavlo/parser/raster/painter.h"

#include "morvel_shared/log.h"
#include "tavlo/limits.h"

namespace tavlo::parser::raster {
namespace {

constexpr const char* kLogTarget = "tavlo::parser::raster";

}  // namespace

Painter::Painter(const backend::PdfBackend& backend, backend::ObjectId page,
                 std::unique_ptr<Canvas> canvas, const Transform& device,
                 uint32_t undecodable_content_streams)
    : backend_(backend),
      page_(page),
      canvas_(std::move(canvas)),
      undecodable_content_streams_(undecodable_content_streams) {
  state_.ctm = device;
}

RasteredPage Painter::finish() && {
  RasteredPage page;
  page.width = canvas_->width();
  page.height = canvas_->height();
  page.rgba = canvas_->take_rgba();
  page.text_runs = text_runs_;
  page.images = images_;
  page.inline_images = inline_images_;
  page.shadings = shadings_;
  page.undecodable_content_streams = undecodable_content_streams_;
  page.substituted_text_runs = substituted_text_runs_;
  return page;
}

PaintSpace Painter::space_named(const raw::ContentOp& op, std::string_view name) const {
  if (name == "G" || name == "CalGray" || name == "DeviceGray") return PaintSpace::Gray{};
  if (name == "RGB" || name == "CalRGB" || name == "DeviceRGB") return PaintSpace::Rgb{};
  if (name == "CMYK" || name == "DeviceCMYK") return PaintSpace::Cmyk{};
  if (name == "Pattern") return PaintSpace::Pattern{};
  auto space = backend_.named_color_space(scope(op), name);
  if (!space) return PaintSpace::Other{1};
  using Kind = backend::ImageColorSpace::Kind;
  switch (space->kind()) {
    case Kind::DeviceGray:
      return PaintSpace::Gray{};
    case Kind::DeviceRGB:
      return PaintSpace::Rgb{};
    case Kind::DeviceCMYK:
      return PaintSpace::Cmyk{};
    case Kind::Indexed:
      return PaintSpace::Indexed{std::move(*space)};
  }
  return PaintSpace::Other{1};
}

void Painter::set_fill(PaintSpace space, std::span<const float> components) {
  state_.fill_pattern = space.is_pattern();
  if (auto color = space.color(components)) state_.fill_color = *color;
  state_.fill_space = std::move(space);
}

void Painter::set_stroke(PaintSpace space, std::span<const float> components) {
  state_.stroke_pattern = space.is_pattern();
  if (auto color = space.color(components)) state_.stroke_color = *color;
  state_.stroke_space = std::move(space);
}

void Painter::paint_path(bool fill, FillRule rule, bool stroke) {
  std::optional<Path> path = std::move(path_).finish();
  path_ = PathBuilder{};
  const PendingClip pending = pending_clip_;
  pending_clip_ = PendingClip::None;
  if (!path) {
    // Nothing drawn: a clip by it leaves nothing paintable until the state is restored.
    if (pending != PendingClip::None) clip_path(std::nullopt, FillRule::NonZero);
    return;
  }
  if (fill) {
    if (state_.fill_pattern) {
      ++shadings_;
    } else {
      fill_path(*path, rule);
    }
  }
  if (stroke) {
    if (state_.stroke_pattern) {
      ++shadings_;
    } else {
      stroke_path(*path);
    }
  }
  // After the fill and stroke: this operator itself still paints under the old clip.
  if (pending != PendingClip::None) {
    clip_path(std::move(path),
              pending == PendingClip::EvenOdd ? FillRule::EvenOdd : FillRule::NonZero);
  }
}

void Painter::fill_path(const Path& path, FillRule rule) {
  canvas_->fill(path, state_.ctm, rule, paint_bytes(state_.fill_color, state_.fill_alpha),
                state_.clip);
}

void Painter::stroke_path(const Path& path) {
  StrokeStyle style;
  // Thinner than a canvas pixel: drawn one pixel wide.
  style.width = state_.line_width * state_.ctm.scale() < 1.0f ? 0.0f : state_.line_width;
  style.cap = state_.line_cap;
  style.join = state_.line_join;
  style.miter_limit = state_.miter_limit;
  style.dash = state_.dash;
  canvas_->stroke(path, state_.ctm, style, paint_bytes(state_.stroke_color, state_.stroke_alpha),
                  state_.clip);
}

void Painter::clip_path(std::optional<Path> path, FillRule rule) {
  if (state_.clip && state_.clip->excludes_everything()) return;
  if (state_.clip && state_.clip->depth() >= limits::kMaxClipPaths) {
    if (!clip_limit_logged_) {
      TAVLO_LOG_WARN(kLogTarget, "page {}: more than {} clip paths in force; further ones ignored",
                     page_.to_string(), limits::kMaxClipPaths);
      clip_limit_logged_ = true;
    }
    return;
  }
  // A path that leaves the finite plane under the transform covers no pixel.
  std::optional<Path> device = path ? path->transformed(state_.ctm) : std::nullopt;
  state_.clip = intersect(state_.clip, std::move(device), rule);
}

void Painter::show(const raw::ContentOp&, std::span<const raw::PdfValue> operands) {
  // Glyphs are not drawn yet: every visible showing of a string is a run left unpainted.
  if (!state_.font) return;
  const int64_t mode = state_.text.render_mode;
  if (mode == 3 || mode == 7) return;
  for (const auto& v : operands) {
    if (v.as_string()) {
      ++text_runs_;
      return;
    }
  }
}

}  // namespace tavlo::parser::raster
