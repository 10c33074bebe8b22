// The operator table of the painter: what each content operator does to the graphics state, the
// path and the canvas. Operators not in the table change nothing beyond the text state.
#include <array>
#include <cmath>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "morvel_shared/first_use.h"
#include "morvel_shared/log.h"
#include "tavlo/limits.h"
#include "tavlo/parser/raster/painter.h"

namespace tavlo::parser::raster {
namespace {

using raw::ContentOp;

constexpr const char* kOperatorsLogTarget = "tavlo::parser::raster";

// The first n operands when all of them are numbers.
template <size_t N>
std::optional<std::array<float, N>> numbers(const ContentOp& op) {
  // Extra operands are ignored, but a short list or one non-number rejects the whole set, so a
  // handler does not act on half a matrix or point.
  if (op.operands.size() < N) return std::nullopt;
  std::array<float, N> out{};
  for (size_t i = 0; i < N; ++i) {
    auto v = op.operands[i].as_number();
    if (!v) return std::nullopt;
    out[i] = *v;
  }
  return out;
}

std::optional<float> first_number(const ContentOp& op) {
  if (op.operands.empty()) return std::nullopt;
  return op.operands[0].as_number();
}

std::optional<std::string_view> first_name(const ContentOp& op) {
  if (op.operands.empty()) return std::nullopt;
  return op.operands[0].as_name();
}

// The integer part of an operand, for the cap and join styles; none for NaN.
std::optional<long long> truncated(std::optional<float> v) {
  if (!v || std::isnan(*v)) return std::nullopt;
  // Truncation goes toward zero, and values other than 1 and 2 collapse to 0, which keeps
  // infinities and huge values out of an integer conversion: 1.9 gives 1, -1.5 gives 0.
  float t = std::trunc(*v);
  if (t == 1.0f) return 1;
  if (t == 2.0f) return 2;
  return 0;
}

}  // namespace

// The text state and the text matrix see each operator before the table does, so a handler such as
// show reads values this operator has already updated.
void Painter::run(const ContentOp& op) {
  state_.text.apply(op);
  text_matrix_.apply(op, state_.text.leading);

  using Handler = void (*)(Painter&, const ContentOp&);
  using Table = std::unordered_map<std::string_view, Handler>;
  // The table is built on the first call and shared by later ones. Its keys view string literals,
  // which live as long as the program, and the lambdas capture nothing, so they convert to plain
  // function pointers and receive the painter as an argument.
  static constinit morvel_shared::FirstUse<const Table> first_table;
  const Table& table = *first_table.get([] {
    return std::make_unique<const Table>(Table{
        {"q", [](Painter& p, const ContentOp&) { p.op_save(); }},
        {"Q", [](Painter& p, const ContentOp&) { p.op_restore(); }},
        {"cm", [](Painter& p, const ContentOp& op) { p.op_concat(op); }},
        {"w", [](Painter& p, const ContentOp& op) { p.op_line_width(op); }},
        {"J", [](Painter& p, const ContentOp& op) { p.op_line_cap(op); }},
        {"j", [](Painter& p, const ContentOp& op) { p.op_line_join(op); }},
        {"M", [](Painter& p, const ContentOp& op) { p.op_miter_limit(op); }},
        {"d", [](Painter& p, const ContentOp& op) { p.op_dash(op); }},
        {"gs", [](Painter& p, const ContentOp& op) { p.op_ext_gstate(op); }},
        {"m", [](Painter& p, const ContentOp& op) { p.op_move(op); }},
        {"l", [](Painter& p, const ContentOp& op) { p.op_line(op); }},
        {"c", [](Painter& p, const ContentOp& op) { p.op_curve(op); }},
        {"v", [](Painter& p, const ContentOp& op) { p.op_curve_v(op); }},
        {"y", [](Painter& p, const ContentOp& op) { p.op_curve_y(op); }},
        {"re", [](Painter& p, const ContentOp& op) { p.op_rect(op); }},
        {"h", [](Painter& p, const ContentOp&) { p.path_.close(); }},
        {"W", [](Painter& p, const ContentOp&) { p.pending_clip_ = PendingClip::NonZero; }},
        {"W*", [](Painter& p, const ContentOp&) { p.pending_clip_ = PendingClip::EvenOdd; }},
        {"f", [](Painter& p, const ContentOp&) { p.paint_path(true, FillRule::NonZero, false); }},
        {"F", [](Painter& p, const ContentOp&) { p.paint_path(true, FillRule::NonZero, false); }},
        {"f*", [](Painter& p, const ContentOp&) { p.paint_path(true, FillRule::EvenOdd, false); }},
        {"S", [](Painter& p, const ContentOp&) { p.paint_path(false, FillRule::NonZero, true); }},
        {"s",
         [](Painter& p, const ContentOp&) {
           // Closing comes first, because paint_path takes the path away and the closing segment
           // must be there to be stroked.
           p.path_.close();
           p.paint_path(false, FillRule::NonZero, true);
         }},
        {"B", [](Painter& p, const ContentOp&) { p.paint_path(true, FillRule::NonZero, true); }},
        {"B*", [](Painter& p, const ContentOp&) { p.paint_path(true, FillRule::EvenOdd, true); }},
        {"b",
         [](Painter& p, const ContentOp&) {
           p.path_.close();
           p.paint_path(true, FillRule::NonZero, true);
         }},
        {"b*",
         [](Painter& p, const ContentOp&) {
           p.path_.close();
           p.paint_path(true, FillRule::EvenOdd, true);
         }},
        {"n", [](Painter& p, const ContentOp&) { p.paint_path(false, FillRule::NonZero, false); }},
        {"g",
         [](Painter& p, const ContentOp& op) { p.op_device_color(op, PaintSpace::Gray{}, true); }},
        {"G",
         [](Painter& p, const ContentOp& op) { p.op_device_color(op, PaintSpace::Gray{}, false); }},
        {"rg",
         [](Painter& p, const ContentOp& op) { p.op_device_color(op, PaintSpace::Rgb{}, true); }},
        {"RG",
         [](Painter& p, const ContentOp& op) { p.op_device_color(op, PaintSpace::Rgb{}, false); }},
        {"k",
         [](Painter& p, const ContentOp& op) { p.op_device_color(op, PaintSpace::Cmyk{}, true); }},
        {"K",
         [](Painter& p, const ContentOp& op) { p.op_device_color(op, PaintSpace::Cmyk{}, false); }},
        {"cs", [](Painter& p, const ContentOp& op) { p.op_select_space(op, true); }},
        {"CS", [](Painter& p, const ContentOp& op) { p.op_select_space(op, false); }},
        {"sc", [](Painter& p, const ContentOp& op) { p.op_set_color(op, true); }},
        {"scn", [](Painter& p, const ContentOp& op) { p.op_set_color(op, true); }},
        {"SC", [](Painter& p, const ContentOp& op) { p.op_set_color(op, false); }},
        {"SCN", [](Painter& p, const ContentOp& op) { p.op_set_color(op, false); }},
        {"sh", [](Painter& p, const ContentOp&) { ++p.shadings_; }},
        {"BI", [](Painter& p, const ContentOp&) { ++p.inline_images_; }},
        {"Do", [](Painter& p, const ContentOp& op) { p.op_xobject(op); }},
        {"Tf", [](Painter& p, const ContentOp& op) { p.op_font(op); }},
        {"Tj",
         [](Painter& p, const ContentOp& op) {
           p.show(op, std::span<const raw::PdfValue>(op.operands)
                          .first(std::min<size_t>(1, op.operands.size())));
         }},
        {"'",
         [](Painter& p, const ContentOp& op) {
           p.show(op, std::span<const raw::PdfValue>(op.operands)
                          .first(std::min<size_t>(1, op.operands.size())));
         }},
        {"\"",
         [](Painter& p, const ContentOp& op) {
           // The string is the third operand, after the word and character spacing; with fewer
           // than three, nothing is shown.
           std::span<const raw::PdfValue> ops(op.operands);
           p.show(op, ops.size() >= 3 ? ops.subspan(2, 1) : ops.first(0));
         }},
        {"TJ",
         [](Painter& p, const ContentOp& op) {
           if (op.operands.empty()) return;
           if (const auto array = op.operands[0].as_array()) p.show(op, array->items);
         }},
    });
  });
  auto it = table.find(op.op);
  if (it != table.end()) it->second(*this, op);
}

// Past the depth limit a save is only counted, not stored. The count keeps the pairs matched: with
// two saves ignored, the next two restores are swallowed and the third brings back the last stored
// state.
void Painter::op_save() {
  if (saved_.size() >= limits::kMaxGraphicsStateDepth) {
    if (!depth_limit_logged_) {
      TAVLO_LOG_WARN(kOperatorsLogTarget,
                     "page {}: graphics states nested deeper than {}; deeper saves ignored",
                     page_.to_string(), limits::kMaxGraphicsStateDepth);
      depth_limit_logged_ = true;
    }
    ++ignored_saves_;
    return;
  }
  saved_.push_back(state_);
}

void Painter::op_restore() {
  if (ignored_saves_ > 0) {
    --ignored_saves_;
    return;
  }
  // A restore without a save keeps the current state, including the device transform set by the
  // constructor.
  if (saved_.empty()) return;
  state_ = std::move(saved_.back());
  saved_.pop_back();
}

// The new matrix acts first and the current one after it. With a current scale of 2, the operands
// 1 0 0 1 10 0 move the origin by 20 canvas units, not 10.
void Painter::op_concat(const ContentOp& op) {
  auto v = numbers<6>(op);
  if (!v) return;
  const Transform& before = state_.ctm;
  const Transform product =
      Transform{(*v)[0], (*v)[1], (*v)[2], (*v)[3], (*v)[4], (*v)[5]}.then(before);
  if (!state_.wide_ctm) {
    state_.ctm = product;
    return;
  }
  // Far from the origin the translation is composed in double: the operands as read, integers
  // whole.
  clip::Matrix m{product.a, product.b, product.c, product.d, product.e, product.f};
  // The name before refers to state_.ctm itself, so the transform is overwritten only after this
  // call has read it.
  clip::concat_wide(m, clip::Matrix{before.a, before.b, before.c, before.d, before.e, before.f},
                    *op.operands[4].as_wide_number(), *op.operands[5].as_wide_number(),
                    state_.wide_ctm);
  state_.ctm = Transform{m[0], m[1], m[2], m[3], m[4], m[5]};
}

// A negative or NaN width fails the comparison and becomes 0, which stroke_path draws one pixel
// wide; a missing or non-numeric operand keeps the old width.
void Painter::op_line_width(const ContentOp& op) {
  auto v = first_number(op);
  if (!v) return;
  state_.line_width = *v > 0.0f ? *v : 0.0f;
}

// Unlike the line width, a missing or unreadable operand does not keep the old style: it falls
// through to Butt, as does any value other than 1 or 2 after truncation.
void Painter::op_line_cap(const ContentOp& op) {
  auto t = truncated(first_number(op));
  state_.line_cap = t == 1 ? LineCap::Round : t == 2 ? LineCap::Square : LineCap::Butt;
}

void Painter::op_line_join(const ContentOp& op) {
  auto t = truncated(first_number(op));
  state_.line_join = t == 1 ? LineJoin::Round : t == 2 ? LineJoin::Bevel : LineJoin::Miter;
}

void Painter::op_miter_limit(const ContentOp& op) {
  auto v = first_number(op);
  if (!v) return;
  state_.miter_limit = *v > 1.0f ? *v : 1.0f;
}

// Anything but an array with a positive length turns dashing off, so [] and [0 0] both draw solid
// lines. Items that are not numbers are dropped, and the rest close up in order.
void Painter::op_dash(const ContentOp& op) {
  const std::optional<raw::PdfValue::Array> array =
      op.operands.empty() ? std::nullopt : op.operands[0].as_array();
  if (!array) {
    state_.dash.reset();
    return;
  }
  Dash dash;
  bool any_positive = false;
  for (const auto& item : array->items) {
    if (auto v = item.as_number()) {
      dash.lengths.push_back(*v);
      any_positive = any_positive || *v > 0.0f;
    }
  }
  if (!any_positive) {
    state_.dash.reset();
    return;
  }
  if (op.operands.size() > 1) dash.phase = op.operands[1].as_number().value_or(0.0f);
  // The dash is immutable once shared, so copies of the state made by q can point to the same one;
  // a later d replaces the pointer and leaves the saved states alone.
  state_.dash = std::make_shared<const Dash>(std::move(dash));
}

// Only parameters that are present change the state. Values are brought into range here, so a line
// width of -2 becomes 0 and an alpha of 1.5 becomes 1.
void Painter::op_ext_gstate(const ContentOp& op) {
  const auto name = first_name(op);
  if (!name) return;
  auto params = backend_.ext_gstate(scope(op), *name);
  if (!params) return;
  auto clamp01 = [](float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); };
  if (params->line_width)
    state_.line_width = *params->line_width > 0.0f ? *params->line_width : 0.0f;
  if (params->stroke_alpha) state_.stroke_alpha = clamp01(*params->stroke_alpha);
  if (params->fill_alpha) state_.fill_alpha = clamp01(*params->fill_alpha);
}

void Painter::op_move(const ContentOp& op) {
  if (auto v = numbers<2>(op)) path_.move_to((*v)[0], (*v)[1]);
}

void Painter::op_line(const ContentOp& op) {
  if (auto v = numbers<2>(op)) path_.line_to((*v)[0], (*v)[1]);
}

void Painter::op_curve(const ContentOp& op) {
  if (auto v = numbers<6>(op)) {
    path_.cubic_to((*v)[0], (*v)[1], (*v)[2], (*v)[3], (*v)[4], (*v)[5]);
  }
}

// The current point doubles as the first control point, so without one the curve is dropped.
void Painter::op_curve_v(const ContentOp& op) {
  auto v = numbers<4>(op);
  auto last = path_.last_point();
  if (!v || !last) return;
  path_.cubic_to(last->x, last->y, (*v)[0], (*v)[1], (*v)[2], (*v)[3]);
}

// The end point doubles as the second control point, which is why the last two operands are passed
// twice.
void Painter::op_curve_y(const ContentOp& op) {
  if (auto v = numbers<4>(op)) path_.cubic_to((*v)[0], (*v)[1], (*v)[2], (*v)[3], (*v)[2], (*v)[3]);
}

// Operands 10 20 30 40 give the corners (10, 20), (40, 20), (40, 60) and (10, 60). Negative sizes
// are not normalised, so they run to the other side of the start and can reverse the winding.
void Painter::op_rect(const ContentOp& op) {
  auto v = numbers<4>(op);
  if (!v) return;
  auto [x, y, w, h] = *v;
  path_.move_to(x, y);
  path_.line_to(x + w, y);
  path_.line_to(x + w, y + h);
  path_.line_to(x, y + h);
  path_.close();
}

// The operand count is not checked: PaintSpace::color reads missing components as 0, so rg with
// the single operand 0.5 sets (0.5, 0, 0).
void Painter::op_device_color(const ContentOp& op, PaintSpace space, bool fill) {
  auto components = number(op.operands);
  if (fill) {
    set_fill(std::move(space), components);
  } else {
    set_stroke(std::move(space), components);
  }
}

void Painter::op_select_space(const ContentOp& op, bool fill) {
  const auto name = first_name(op);
  PaintSpace space = name ? space_named(op, *name) : PaintSpace(PaintSpace::Gray{});
  const bool other = space.is_other();
  auto components = space.initial_components();
  if (fill) {
    set_fill(std::move(space), components);
    // For Other the initial component 0 converts to white, the colour of no tint, so the black a
    // new space starts with is set by hand.
    if (other) state_.fill_color = {0, 0, 0};
  } else {
    set_stroke(std::move(space), components);
    if (other) state_.stroke_color = {0, 0, 0};
  }
}

void Painter::op_set_color(const ContentOp& op, bool fill) {
  auto components = number(op.operands);
  const PaintSpace& space = fill ? state_.fill_space : state_.stroke_space;
  auto color = space.color(components);
  if (fill) {
    // A pattern space or a palette index without bytes yields no colour, and the previous one
    // stays.
    if (color) state_.fill_color = *color;
    state_.fill_pattern = space.is_pattern();
  } else {
    if (color) state_.stroke_color = *color;
    state_.stroke_pattern = space.is_pattern();
  }
}

void Painter::op_xobject(const ContentOp& op) {
  const auto name = first_name(op);
  if (!name) return;
  // Forms arrive already expanded into the operation list; only images are left to paint.
  if (auto image = backend_.image_xobject(scope(op), *name)) draw_image(*image);
}

void Painter::op_font(const ContentOp& op) {
  const auto name = first_name(op);
  if (!name) return;
  // Only the name and the content that owns it are stored; show looks the font up later with this
  // owner. A new object is made each time, so saved states keep the selection they had.
  state_.font = std::make_shared<const FontSelection>(FontSelection{op.owner, std::string(*name)});
}

}  // namespace tavlo::parser::raster
