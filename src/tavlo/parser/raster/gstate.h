// The painter's graphics state: what "q" saves and "Q" restores.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "tavlo/parser/content/clip.h"
#include "tavlo/parser/content/text_state.h"
#include "tavlo/parser/raster/canvas.h"
#include "tavlo/parser/raster/clip.h"
#include "tavlo/parser/raster/paint_space.h"
#include "tavlo/parser/raster/transform.h"
#include "tavlo/parser/raw/pdf_object.h"

namespace tavlo::parser::raster {

// The font chosen by "Tf": the form whose resources name it (none for page content) and the
// resource name.
struct FontSelection {
  std::optional<raw::ObjectId> owner;
  std::string name;
  bool operator==(const FontSelection&) const = default;
};

// "q" copies the state up to kMaxGraphicsStateDepth times; what a content stream can make large
// (the dash array, the font name, an indexed space's palette) is shared by the copies, and
// replaced rather than changed.
struct GState {
  // Null for a solid line.
  std::shared_ptr<const Dash> dash;
  // Shared with the states saved before it was narrowed; null for no clip.
  Clip clip;
  // Null until the first "Tf".
  std::shared_ptr<const FontSelection> font;
  text_state::TextParams text;
  PaintSpace fill_space;
  PaintSpace stroke_space;
  Transform ctm;
  // On a page far from the origin, ctm's translation in double (clip::concat_wide).
  std::optional<clip::WideTranslation> wide_ctm;
  Rgb fill_color{0, 0, 0};
  Rgb stroke_color{0, 0, 0};
  float fill_alpha = 1;
  float stroke_alpha = 1;
  float line_width = 1;
  float miter_limit = 10;
  bool fill_pattern = false;
  bool stroke_pattern = false;
  LineCap line_cap = LineCap::Butt;
  LineJoin line_join = LineJoin::Miter;
};

}  // namespace tavlo::parser::raster
