// Text drawn twice in place. Some producers show a run a second time a fraction of a point to the
// side to fake a bold face the font lacks, glyph by glyph or a run at a time, or paint a title
// again over itself. A reader sees such text once; the layout is to read it once too.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "morvel_shared/floats.h"
#include "tavlo/limits.h"
#include "tavlo/parser/layout/span_list.h"

namespace tavlo::parser::layout {

// How near a second drawing of a run lies to the first, as a share of the font size: along each
// axis, origin to origin. Fake bold shifts by a few hundredths of an em. Real text that repeats a
// run stands further off: the next copy of a run on its line starts one advance on (only runs
// whose advance is wider than this are taken, so a repeated letter of a narrow or unmeasured
// font is not one), the same word on the next line a line pitch away, and a letter and its
// accent, or text over a rule, differ in text.
inline constexpr float kRedrawNearness = 0.1f;

// Grid cells are counted in 32-bit integers, one step either way included. A span or glyph placed
// further from the frame's corner than this many nearnesses (beyond 10^8 font sizes) is not
// weighed.
inline constexpr double kMaxGridCell = 1 << 30;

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
// number, is never a copy, nor remembered).
//
// The glyphs are kept in a hash of the cells of a grid two nearnesses wide, per font, size and
// direction: one chain of glyphs per cell, latest first. A glyph of a run can only copy one of
// its own run where the pen has gone back: a glyph placed beyond twice the nearness of the box of
// its run's glyphs so far, as every glyph of text that only moves on is, is no copy and costs no
// look-up. A look-up reads the cells the glyph's nearness reaches (four mostly), at most
// limits::kMaxCopyCandidates glyphs of each. Nothing is allocated per glyph: the glyphs and the
// cells grow by doubling, and a thread takes up the room of its page before.
class RedrawnGlyphs {
 public:
  static constexpr uint32_t kNoGlyph = UINT32_MAX;

  // The memory of the page before on the same thread is taken up again where there is some, so
  // that a page does not grow its own from nothing.
  RedrawnGlyphs() noexcept;
  ~RedrawnGlyphs();
  RedrawnGlyphs(RedrawnGlyphs&&) noexcept = default;
  RedrawnGlyphs& operator=(RedrawnGlyphs&&) = delete;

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
  uint32_t copied(const Glyph& glyph, bool within_run);
  // Whether the glyph lies where one of its run's remembered glyphs may be near: within twice
  // the nearness of their box. Only there can a glyph copy one of its own run.
  bool pen_went_back(const Glyph& glyph) const {
    if (runs_.empty() || runs_.back().run != glyph.run) return false;
    const Run& run = runs_.back();
    const float reach = 2.0f * kRedrawNearness * std::fabs(glyph.font_size);
    return glyph.x >= run.x0 - reach && glyph.x <= run.x1 + reach && glyph.y >= run.y0 - reach &&
           glyph.y <= run.y1 + reach;
  }
  // Whether the glyph copies the glyph remembered after `k` in k's own run.
  bool copies_next(uint32_t k, const Glyph& glyph) const;
  // Whether `k` is the last glyph remembered of its run.
  bool ends_its_run(uint32_t k) const;
  // Remembers the glyph (one that is placed and sized by finite numbers and wider than the
  // nearness), while fewer than limits::kMaxWeighedGlyphs are. The glyphs of a run are
  // remembered together, before those of any later run. Every glyph read goes through here, so
  // the glyph after the first of its run costs a few comparisons and an append, no call.
  [[gnu::always_inline]] void remember(const Glyph& glyph) {
    if (!live_.known || glyph.font != live_.font || glyph.direction != live_.direction ||
        morvel_shared::floats::total_order_key(glyph.font_size) != live_.size) {
      take_up_kind(glyph);
    }
    // Whether it takes part, as takes_part() tells.
    const float advance = std::fabs(glyph.advance);
    if (!(advance > live_.near) || !std::isfinite(advance) ||
        !(std::fabs(glyph.x * live_.cells) < kMaxGridCell) ||
        !(std::fabs(glyph.y * live_.cells) < kMaxGridCell)) {
      return;
    }
    const size_t k = kept_count_;
    if (k >= limits::kMaxWeighedGlyphs) return;
    if (runs_.empty() || runs_.back().run != glyph.run || k >= kept_.size()) {
      remember_taking_part(glyph);
      return;
    }
    Run& run = runs_.back();
    run.x0 = std::min(run.x0, glyph.x);
    run.x1 = std::max(run.x1, glyph.x);
    run.y0 = std::min(run.y0, glyph.y);
    run.y1 = std::max(run.y1, glyph.y);
    kept_[k] = Kept{glyph.x, glyph.y, glyph.code, kNoGlyph,
                    static_cast<uint32_t>(runs_.size() - 1) << 8 | glyph.code_bytes};
    kept_count_ = k + 1;
  }

  // How many glyphs are remembered; forget_since(remembered()) taken before a run forgets the
  // run's glyphs again, as for a run that is read as no text (clipped away, or spaces alone): a
  // later glyph in their place is no copy of anything read.
  size_t remembered() const { return kept_count_; }
  void forget_since(size_t count);

  // How many remembered glyphs the look-ups have read so far: the work they took.
  uint64_t glyphs_read() const { return read_; }

 private:
  // A run of which glyphs are remembered: what its glyphs share, the first of them, and the box
  // around their origins.
  struct Run {
    uint32_t run;
    uint32_t font;
    float font_size;
    uint16_t direction;
    uint32_t first;
    float x0, y0, x1, y1;
  };
  struct Kept {
    float x;
    float y;
    uint32_t code;
    uint32_t next;  // the next glyph kept in the same chain
    // Its run in runs_, shifted up a byte, and its code's length in the low byte.
    uint32_t run_and_bytes;
    uint32_t run() const { return run_and_bytes >> 8; }
    uint8_t code_bytes() const { return static_cast<uint8_t>(run_and_bytes); }
  };
  // A chain of the hash: its key's hash (never 0; 0 for a free slot) and its latest glyph.
  struct Slot {
    uint32_t hash = 0;
    uint32_t head = kNoGlyph;
  };
  struct Place {
    int32_t cell_x = 0;
    int32_t cell_y = 0;
    float near = 0;
  };

  // What the glyphs of a font, size and direction share: their key's start and nearness, and
  // how many cells of the grid a unit of the page holds.
  struct Kind {
    bool known = false;
    uint32_t font = 0;
    int32_t size = 0;
    uint16_t direction = 0;
    uint64_t hash = 0;
    float near = 0;  // 0 where the size is no finite number above 0
    double cells = 0;
    double coarse_cells = 0;  // of the hash of runs
  };
  // The glyph's kind, kept for the glyphs after it of the same.
  const Kind& kind_of(const Glyph& glyph) const;
  // Whether the glyph is placed and sized by finite numbers, wider than the nearness and within
  // the grid; its kind made the one kept.
  bool takes_part(const Glyph& glyph) const;
  // The glyph's cell and nearness, when it takes part; its kind made the one kept.
  bool place(const Glyph& glyph, Place& placed) const;
  // The hash of a cell of the kind kept (never 0).
  uint32_t hash_of(int32_t cell_x, int32_t cell_y) const;
  bool same_kind(uint32_t k, const Glyph& glyph) const;
  struct Spare;
  static constexpr size_t kNoSlot = SIZE_MAX;
  // The slot of the hash's chain, or kNoSlot.
  static size_t find(const std::vector<Slot>& slots, uint32_t hash);
  // The slot of the hash's chain, made (and the slots grown) where there is none.
  static Slot& slot_for(std::vector<Slot>& slots, size_t& chains, uint32_t hash);
  // The glyph of the chain of `hash` from `first` on that the glyph copies, or kNoGlyph.
  uint32_t copied_in(uint32_t hash, const Glyph& glyph, float near, uint32_t first) const;
  static void grow(std::vector<Slot>& slots);

  // The glyphs remembered are the first kept_count_; the rest is room, so that a glyph is written
  // in place, with no check of the vector's own.
  std::vector<Kept> kept_;
  size_t kept_count_ = 0;
  std::vector<Run> runs_;
  std::vector<Slot> slots_;  // a power of two of them, or none
  size_t chains_ = 0;        // slots in use
  // The glyphs before this one are in the hash; the others go in when a look-up needs them.
  size_t indexed_ = 0;
  // The runs before this one are in a coarser hash of the cells their box reaches, by which a
  // run's first glyph far from every other run's glyphs costs no look-up; unless a run reached
  // too many of those cells (or one was forgotten), when every look-up reads the glyphs.
  struct RunEntry {
    uint32_t run;
    uint32_t next;
  };
  std::vector<RunEntry> run_entries_;
  std::vector<Slot> run_slots_;
  size_t run_chains_ = 0;
  size_t runs_placed_ = 0;
  bool runs_unplaced_ = false;
  // The remembered glyph k as a glyph, its kind made the one kept.
  Glyph glyph_of(uint32_t k) const;
  void index_glyphs();
  void place_runs(uint32_t own_run);
  // Whether the glyph lies within the nearness of the box of a placed run of its kind.
  bool near_a_run(const Glyph& glyph) const;
  mutable Kind kind_;
  mutable uint64_t read_ = 0;
  // The kind of the glyph remembered last, by which remember() weighs a glyph: kept apart from
  // kind_, which the look-ups turn to other kinds. Its nearness is infinite where the size is no
  // finite number above 0, so that no advance is wider.
  Kind live_;
  void take_up_kind(const Glyph& glyph);
  // Remembers a glyph that takes part: the first of its run, or one for which the room is full.
  void remember_taking_part(const Glyph& glyph);
};

}  // namespace tavlo::parser::layout
