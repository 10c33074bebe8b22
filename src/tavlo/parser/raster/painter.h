// The page painter: walks a page's operations once, keeping the graphics state, the saved
// states, the current path and the pending clip, and paints onto the canvas.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <tuple>
#include <vector>

#include "tavlo/parser/backend/backend.h"
#include "tavlo/parser/content/text_state.h"
#include "tavlo/parser/raster/canvas.h"
#include "tavlo/parser/raster/gstate.h"
#include "tavlo/parser/raster/path.h"
#include "tavlo/parser/raster/raster_text.h"
#include "tavlo/parser/raster/rastered_page.h"
#include "tavlo/parser/raw/content/operation.h"

namespace tavlo::parser::raster {

// A clip asked for by "W" or "W*", taken by the next path-painting operator.
enum class PendingClip : uint8_t { None, NonZero, EvenOdd };

class Painter {
 public:
  // `device` maps the page's user space onto the canvas; it is the starting transform. `wide`:
  // its translation in double, for a page far from the origin (PageSetup::wide).
  Painter(const backend::PdfBackend& backend, backend::ObjectId page,
          std::unique_ptr<Canvas> canvas, const Transform& device,
          uint32_t undecodable_content_streams,
          const std::optional<clip::WideTranslation>& wide = std::nullopt);

  // One operation: the text state first, then the operator's own effect.
  void run(const raw::ContentOp& op);
  // The canvas and the counters; whatever is still open (path, saved states, a pending clip)
  // is dropped unpainted.
  RasteredPage finish() &&;

  // The colour space a name selects, looked up in the resources of the operation's form, then
  // the page's; each (form, name) once per render.
  PaintSpace space_named(const raw::ContentOp& op, std::string_view name) const;
  void set_fill(PaintSpace space, std::span<const float> components);
  void set_stroke(PaintSpace space, std::span<const float> components);
  // Paints one image XObject; counts it in `images` when it cannot be drawn.
  void draw_image(const backend::RawXObject& image);
  // Paints a text-showing operation's strings and numbers.
  void show(const raw::ContentOp& op, std::span<const raw::PdfValue> operands);

  const GState& state() const { return state_; }
  size_t saved_depth() const { return saved_.size(); }
  const text_state::TextMatrix& text_matrix() const { return text_matrix_; }
  const backend::ColorSpaceCache& color_spaces() const { return color_spaces_; }
  const Canvas& canvas() const { return *canvas_; }
  // Glyph strokes left out for spanning far more than the canvas.
  size_t skipped_glyph_strokes() const { return skipped_glyph_strokes_; }

 private:
  backend::ResourceScope scope(const raw::ContentOp& op) const { return {op.owner, page_}; }

  // Operators.
  void op_save();
  void op_restore();
  void op_concat(const raw::ContentOp& op);
  void op_line_width(const raw::ContentOp& op);
  void op_line_cap(const raw::ContentOp& op);
  void op_line_join(const raw::ContentOp& op);
  void op_miter_limit(const raw::ContentOp& op);
  void op_dash(const raw::ContentOp& op);
  void op_ext_gstate(const raw::ContentOp& op);
  void op_move(const raw::ContentOp& op);
  void op_line(const raw::ContentOp& op);
  void op_curve(const raw::ContentOp& op);
  void op_curve_v(const raw::ContentOp& op);
  void op_curve_y(const raw::ContentOp& op);
  void op_rect(const raw::ContentOp& op);
  void op_device_color(const raw::ContentOp& op, PaintSpace space, bool fill);
  void op_select_space(const raw::ContentOp& op, bool fill);
  void op_set_color(const raw::ContentOp& op, bool fill);
  void op_xobject(const raw::ContentOp& op);
  void op_font(const raw::ContentOp& op);

  // Ends the current path: fills and/or strokes it, then applies a pending clip.
  void paint_path(bool fill, FillRule rule, bool stroke);
  void fill_path(const Path& path, FillRule rule);
  void stroke_path(const Path& path);
  void clip_path(std::optional<Path> path, FillRule rule);

  // Text.
  raster_text::LoadedFont* font_for(const FontSelection& selection);
  void move_text(float tx, float ty);
  // `skipped` is set when the glyph's stroke is left out (see stroke_fits).
  void paint_glyph(raster_text::LoadedFont& font, uint16_t gid, float document_width,
                   const std::optional<std::array<float, 3>>& vertical, bool& substituted,
                   bool& skipped);
  // Whether a glyph outline in canvas space, stroked with a pen `width` canvas pixels wide,
  // spans at most limits::kMaxStrokedGlyphCanvasRatio times the canvas; counts and reports
  // (once) the glyphs that do not.
  bool stroke_fits(const Path& device, float width);

  const backend::PdfBackend& backend_;
  backend::ObjectId page_;
  std::unique_ptr<Canvas> canvas_;
  std::vector<GState> saved_;
  // "q" operations past the depth limit: they saved nothing, so their "Q" restores nothing.
  size_t ignored_saves_ = 0;
  PathBuilder path_;
  GState state_;
  text_state::TextMatrix text_matrix_;
  PendingClip pending_clip_ = PendingClip::None;
  // Fonts loaded for this page by (owner, resource name); none for a font that cannot be painted.
  using FontKey = std::tuple<bool, uint32_t, uint16_t, std::string>;
  std::map<FontKey, std::optional<raster_text::LoadedFont>> fonts_;
  // Colour spaces selected on this page by (owner, resource name), and what the back end resolved
  // for them: selecting a space is cheap however often a page does it.
  using SpaceKey = FontKey;
  mutable std::map<SpaceKey, PaintSpace> spaces_;
  mutable backend::ColorSpaceCache color_spaces_;
  // Made at the first font load; the page's fonts share it and nothing else does.
  std::shared_ptr<raster_text::FtLibrary> ft_;
  bool clip_limit_logged_ = false;
  bool depth_limit_logged_ = false;
  bool glyph_limit_logged_ = false;

  size_t skipped_glyph_strokes_ = 0;
  uint32_t text_runs_ = 0;
  uint32_t images_ = 0;
  uint32_t inline_images_ = 0;
  uint32_t shadings_ = 0;
  uint32_t undecodable_content_streams_ = 0;
  uint32_t substituted_text_runs_ = 0;
};

}  // namespace tavlo::parser::raster
