// Text drawn twice in place. Some producers show a run a second time a fraction of a point to the
// side to fake a bold face the font lacks, glyph by glyph or a run at a time, or paint a title
// again over itself. A reader sees such text once; the layout is to read it once too.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "tavlo/parser/layout/span_list.h"

namespace tavlo::parser::layout {

// How near a second drawing of a run lies to the first, as a share of the font size: along each
// axis, origin to origin. Fake bold shifts by a few hundredths of an em. Real text that repeats a
// run stands further off: the next copy of a run on its line starts one advance on (only runs
// whose advance is wider than this are taken, so a repeated letter of a narrow or unmeasured
// font is not one), the same word on the next line a line pitch away, and a letter and its
// accent, or text over a rule, differ in text.
inline constexpr float kRedrawNearness = 0.1f;

// The direction a run's text advances in, as one key: its page-space angle to a whole degree,
// and whether the font is written vertically. Runs of different keys are never the same run.
uint16_t run_direction_key(float dx, float dy, bool vertical);

// Which spans of a page only draw again a span drawn before them: the same text (spaces that end
// it aside), the same font size and direction key (`directions`, one per span), both measured
// with a width above the nearness, and their origins within kRedrawNearness of the font size of
// each other along both axes. The first drawn stays; each later span is weighed against the
// spans that stay before it. Spans whose position, size or width is not a finite number are never
// marked. Takes about n log n steps in the spans, never a look at every pair.
std::vector<bool> redrawn_spans(const SpanList& spans, std::span<const uint16_t> directions);

// The glyphs a page has drawn so far, glyph by glyph, to tell the ones drawn again in place. A
// producer may show each glyph twice inside one run (the glyph, a kern back by nearly its
// advance, the glyph again), and a run may start with copies of the last glyphs of another run,
// as where each copy of a symbol is set a fraction of a point higher or lower than the next, the
// first copy ending the run before it and the last starting the run after it: whole runs are
// never alike then, so only glyph by glyph are the copies found.
//
// A glyph copies a remembered one when both are the same code of the same font at the same size
// and direction, their origins lie within kRedrawNearness of the font size along both axes, and
// both advance by more than that nearness (a glyph no wider, or placed or sized by no finite
// number, is never a copy, nor remembered). Each look-up takes about log n steps in the glyphs
// remembered, at most limits::kMaxWeighedGlyphs of a page.
class RedrawnGlyphs {
 public:
  static constexpr uint32_t kNoGlyph = UINT32_MAX;

  struct Glyph {
    uint32_t font = 0;  // the font shown with, as the caller numbers fonts
    uint32_t code = 0;  // the character code's value
    uint8_t code_bytes = 1;
    uint16_t direction = 0;  // run_direction_key of its run
    float font_size = 0;
    float x = 0;  // the glyph's origin on the page
    float y = 0;
    float advance = 0;  // its own advance on the page, spacing aside
    uint32_t run = 0;   // the run it is shown in, as the caller numbers runs
  };

  // A remembered glyph the glyph copies (of its own run only, with `within_run`), or kNoGlyph.
  uint32_t copied(const Glyph& glyph, bool within_run) const;
  // Whether the glyph copies the glyph remembered after `k` in k's own run.
  bool copies_next(uint32_t k, const Glyph& glyph) const;
  // Whether `k` is the last glyph remembered of its run.
  bool ends_its_run(uint32_t k) const;
  // Remembers the glyph (one that is placed and sized by finite numbers and wider than the
  // nearness), while fewer than limits::kMaxWeighedGlyphs are.
  void remember(const Glyph& glyph);

  // How many glyphs are remembered; forget_since(remembered()) taken before a run forgets the
  // run's glyphs again, as for a run that is read as no text (clipped away, or spaces alone): a
  // later glyph in their place is no copy of anything read.
  size_t remembered() const { return kept_.size(); }
  void forget_since(size_t count);

 private:
  struct Cell {
    int32_t size;
    uint16_t direction;
    uint8_t code_bytes;
    uint32_t font;
    uint32_t code;
    int32_t y;
    int32_t x;
    auto operator<=>(const Cell&) const = default;
  };
  struct Kept {
    float x;
    float y;
    uint32_t run;
    uint32_t next;  // the next glyph kept in the same cell
  };
  // The glyph's cell and nearness, when it takes part.
  static std::optional<std::pair<Cell, float>> place(const Glyph& glyph);
  static bool same_kind(const Cell& a, const Cell& b);

  // The glyphs kept in each cell of a grid of nearnesses, per kind of glyph, latest first.
  std::map<Cell, uint32_t> cells_;
  std::vector<Kept> kept_;
  // The cell of each kept glyph.
  std::vector<std::map<Cell, uint32_t>::iterator> cell_of_;
};

}  // namespace tavlo::parser::layout
