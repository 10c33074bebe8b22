/*
 * Paints one page's operators onto a canvas. The constructor sets the device transform, run
 * updates state_ and the path through the operator table, and the painting operators end in
 * paint_path for paths or show for text, which call the canvas with the transform, colour and clip
 * in force. Colour spaces and fonts are cached by name and owning content. Along the way counters
 * record text, patterns and images for the caller, and finish hands them over with the pixels, so
 * it comes last.
 */
#include "tavlo/parser/raster/painter.h"

#include <algorithm>
#include <cmath>

#include "morvel_shared/log.h"
#include "tavlo/limits.h"

namespace tavlo::parser::raster {
namespace {

constexpr const char* kPainterLogTarget = "tavlo::parser::raster";

}  // namespace

Painter::Painter(const backend::PdfBackend& backend, backend::ObjectId page,
                 std::unique_ptr<Canvas> canvas, const Transform& device,
                 uint32_t undecodable_content_streams,
                 const std::optional<clip::WideTranslation>& wide)
    : backend_(backend),
      page_(page),
      canvas_(std::move(canvas)),
      undecodable_content_streams_(undecodable_content_streams) {
  state_.ctm = device;
  state_.wide_ctm = wide;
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
  // The owner is part of the key because two forms may use one name for different spaces; the flag
  // tells content without an owner from an owner numbered 0 0.
  SpaceKey key{op.owner.has_value(), op.owner ? op.owner->num : 0,
               op.owner ? op.owner->gen : uint16_t{0}, std::string(name)};
  if (auto it = spaces_.find(key); it != spaces_.end()) return it->second;
  // A name that cannot be resolved stays Other and is cached like the rest, so it is looked up
  // once.
  PaintSpace selected = PaintSpace::Other{1};
  if (auto space = backend_.cached_color_space(scope(op), name, color_spaces_)) {
    using Kind = backend::ImageColorSpace::Kind;
    switch (space->kind()) {
      case Kind::DeviceGray:
        selected = PaintSpace::Gray{};
        break;
      case Kind::DeviceRGB:
        selected = PaintSpace::Rgb{};
        break;
      case Kind::DeviceCMYK:
        selected = PaintSpace::Cmyk{};
        break;
      case Kind::Indexed:
        selected = PaintSpace::Indexed{
            std::make_shared<const backend::ImageColorSpace>(std::move(*space))};
        break;
    }
  }
  spaces_.emplace(std::move(key), selected);
  return selected;
}

// Without a convertible colour the previous one stays. The space is moved last because the two
// lines above still read it.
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
  // The path and the pending clip are both taken and cleared before any return, so neither leaks
  // into the next path.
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
      TAVLO_LOG_WARN(kPainterLogTarget,
                     "page {}: more than {} clip paths in force; further ones ignored",
                     page_.to_string(), limits::kMaxClipPaths);
      clip_limit_logged_ = true;
    }
    return;
  }
  // A path that leaves the finite plane under the transform covers no pixel.
  std::optional<Path> device = path ? path->transformed(state_.ctm) : std::nullopt;
  state_.clip = intersect(state_.clip, std::move(device), rule);
}

// A failed load is cached as an empty entry, so a missing font is tried once per painter. The
// pointer returned belongs to fonts_.
raster_text::LoadedFont* Painter::font_for(const FontSelection& selection) {
  FontKey key{selection.owner.has_value(), selection.owner ? selection.owner->num : 0,
              selection.owner ? selection.owner->gen : uint16_t{0}, selection.name};
  auto it = fonts_.find(key);
  if (it == fonts_.end()) {
    std::optional<raster_text::LoadedFont> loaded;
    if (auto program = backend_.font_program({selection.owner, page_}, selection.name)) {
      if (!ft_) ft_ = raster_text::FtLibrary::create();
      loaded = raster_text::LoadedFont::load(std::move(*program), ft_);
    }
    it = fonts_.emplace(std::move(key), std::move(loaded)).first;
  }
  return it->second ? &*it->second : nullptr;
}

// Moves the origin in text space, so the offset passes through the matrix: with a scale of 2, tx =
// 5 adds 10 to the x translation.
void Painter::move_text(float tx, float ty) {
  auto& m = text_matrix_.text_matrix;
  m[4] = m[4] + tx * m[0] + ty * m[2];
  m[5] = m[5] + tx * m[1] + ty * m[3];
}

// Walks strings and position adjustments, painting each glyph and then moving the text matrix by
// its advance. Widths come from the document where it gives them, else from the font program.
// Invisible text moves the position too, so that what follows lands in the right place.
void Painter::show(const raw::ContentOp&, std::span<const raw::PdfValue> operands) {
  if (!state_.font) return;
  // The font, its widths and its writing mode all come from the resources of the content that
  // selected it: a form showing text in a font the page selected must not mix the page's program
  // with the form's widths for the same name.
  const std::shared_ptr<const FontSelection> selected = state_.font;
  const FontSelection& selection = *selected;
  const backend::ResourceScope font_scope{selection.owner, page_};
  raster_text::LoadedFont* font = font_for(selection);
  const bool vertical = backend_.is_vertical_font(font_scope, selection.name);
  const auto& text = state_.text;
  const bool visible = text.render_mode != 3 && text.render_mode != 7;
  bool gap = false;
  bool substituted = false;
  for (const auto& operand : operands) {
    if (auto n = operand.as_number()) {
      // Adjustments are thousandths of the font size and are subtracted: -120 at size 10 moves
      // forward by 1.2, 120 moves back.
      const float adj = *n / -1000.0f * text.font_size;
      if (vertical) {
        move_text(0, adj);
      } else {
        move_text(adj * text.horizontal_scaling, 0);
      }
      continue;
    }
    const std::optional<std::span<const uint8_t>> str = operand.as_string();
    if (!str) continue;
    const std::span<const uint8_t> bytes = *str;
    const auto advances = backend_.glyph_advances(font_scope, selection.name, bytes);
    if (!font) {
      if (advances) {
        // Without a font program nothing is drawn, but the whole string's advance is still applied
        // so that later strings keep their place.
        float h = 0, v = 0;
        for (const auto& a : *advances) {
          const float s = a.word_space ? text.word_spacing : 0.0f;
          if (a.vertical) {
            v += (*a.vertical)[2] / 1000.0f * text.font_size + text.char_spacing + s;
          } else {
            h += (a.advance / 1000.0f * text.font_size + text.char_spacing + s) *
                 text.horizontal_scaling;
          }
        }
        move_text(h, v);
      }
      if (visible) gap = true;
      continue;
    }
    const bool cid =
        std::holds_alternative<backend::GlyphSelection::CidToGid>(font->program().selection.value);
    size_t index = 0;
    // Here index counts glyphs and at counts bytes. With two-byte codes, 00 41 00 42 gives 0x41 at
    // index 0 and 0x42 at index 1; an odd last byte is a code of its own.
    for (size_t at = 0; at < bytes.size(); ++index) {
      uint32_t code = bytes[at];
      if (cid && at + 1 < bytes.size()) {
        code = (code << 8) | bytes[at + 1];
        at += 2;
      } else {
        at += 1;
      }
      const std::optional<uint16_t> gid = font->glyph(code);
      float w0 = 0;
      bool word_space = false;
      std::optional<std::array<float, 3>> vmetrics;
      if (advances && index < advances->size()) {
        const auto& a = (*advances)[index];
        w0 = a.advance;
        word_space = a.word_space;
        vmetrics = a.vertical;
      } else {
        word_space = code == 32 && !cid;
        if (gid) {
          // Font units become thousandths to match the document's widths: 1024 units with a matrix
          // scale of 1/2048 give 500.
          w0 = font->program_advance(*gid).value_or(0.0f) * font->glyph_matrix()[0] * 1000.0f;
        }
      }
      if (gid) {
        if (visible) paint_glyph(*font, *gid, w0, vmetrics, substituted, gap);
      } else if (visible && code != 32) {
        gap = true;
      }
      const float s = word_space ? text.word_spacing : 0.0f;
      if (vmetrics) {
        move_text(0, (*vmetrics)[2] / 1000.0f * text.font_size + text.char_spacing + s);
      } else {
        // Width 500 at size 12 with a character spacing of 1 moves 0.5 * 12 + 1 = 7, before
        // horizontal scaling; the vertical branch does not scale.
        move_text((w0 / 1000.0f * text.font_size + text.char_spacing + s) * text.horizontal_scaling,
                  0);
      }
    }
  }
  // Counted once per operator, however many glyphs were affected.
  if (gap) ++text_runs_;
  if (substituted) ++substituted_text_runs_;
}

bool Painter::stroke_fits(const Path& device, float width) {
  float x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
  for (const Point p : device.points) {
    x0 = std::min(x0, p.x);
    y0 = std::min(y0, p.y);
    x1 = std::max(x1, p.x);
    y1 = std::max(y1, p.y);
  }
  // NaN or infinite sizes compare false and are skipped with the rest.
  const float span = std::max(x1 - x0, y1 - y0) + width;
  const float most = limits::kMaxStrokedGlyphCanvasRatio *
                     static_cast<float>(std::max(canvas_->width(), canvas_->height()));
  if (span <= most) return true;
  ++skipped_glyph_strokes_;
  if (!glyph_limit_logged_) {
    TAVLO_LOG_WARN(kPainterLogTarget,
                   "page {}: a stroked glyph spans more than {} times the canvas; such glyphs are "
                   "not stroked",
                   page_.to_string(), limits::kMaxStrokedGlyphCanvasRatio);
    glyph_limit_logged_ = true;
  }
  return false;
}

void Painter::paint_glyph(raster_text::LoadedFont& font, uint16_t gid, float document_width,
                          const std::optional<std::array<float, 3>>& vertical, bool& substituted,
                          bool& skipped) {
  const auto& gm = font.glyph_matrix();
  Transform g{gm[0], gm[1], gm[2], gm[3], gm[4], gm[5]};
  if (font.program().is_stand_in) {
    substituted = true;
    const float wp = font.program_advance(gid).value_or(0.0f) * gm[0] * 1000.0f;
    if (document_width > 0 && wp > 0) {
      const float r = std::clamp(document_width / wp, 0.5f, 2.0f);
      g = g.then(Transform{r, 0, 0, 1, 0, 0});
    }
  }
  const auto& outline = font.outline(gid);
  if (!outline) return;
  const auto& text = state_.text;
  const auto& tm = text_matrix_.text_matrix;
  Transform v{};
  if (vertical) {
    // The first two metrics are the glyph's vertical origin in thousandths; subtracting them puts
    // that origin at the text position.
    v.e = -(*vertical)[0] / 1000.0f * text.font_size * text.horizontal_scaling;
    v.f = -(*vertical)[1] / 1000.0f * text.font_size;
  }
  // Applied from left to right: glyph units, font size with scaling and rise, vertical origin,
  // text matrix, then the current transform. The order matters, as the rise must be scaled by the
  // text matrix and not by the font size.
  const Transform t = g.then(Transform{text.font_size * text.horizontal_scaling, 0, 0,
                                       text.font_size, 0, text.rise})
                          .then(v)
                          .then(Transform{tm[0], tm[1], tm[2], tm[3], tm[4], tm[5]})
                          .then(state_.ctm);
  const int64_t mode = text.render_mode;
  const bool fill = mode == 0 || mode == 4 || mode == 2 || mode == 6;
  const bool stroke = mode == 1 || mode == 5 || mode == 2 || mode == 6;
  if (fill && !state_.fill_pattern) {
    canvas_->fill(*outline, t, FillRule::NonZero, paint_bytes(state_.fill_color, state_.fill_alpha),
                  state_.clip);
  }
  if (stroke && !state_.stroke_pattern) {
    // The outline is brought to canvas pixels before stroking, so that the stroke width follows
    // the page transform and not the font size or the text matrix. A mode that also fills has
    // already filled by now.
    auto device = outline->transformed(t);
    if (!device) return;
    StrokeStyle style;
    const float width = state_.line_width * state_.ctm.scale();
    if (!stroke_fits(*device, width)) {
      skipped = true;
      return;
    }
    style.width = width < 1.0f ? 0.0f : width;
    style.cap = LineCap::Butt;
    style.join = LineJoin::Miter;
    style.miter_limit = 4.0f;
    canvas_->stroke(*device, Transform::identity(), style,
                    paint_bytes(state_.stroke_color, state_.stroke_alpha), state_.clip);
  }
}

}  // namespace tavlo::parser::raster
