// Text drawn twice in place. Some producers show a run a second time a fraction of a point to the
// side to fake a bold face the font lacks, glyph by glyph or a run at a time, or paint a title
// again over itself. A reader sees such text once; the layout is to read it once too.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "morvel_shared/floats.h"
#include "tavlo/limits.h"
#include "tavlo/parser/content/clip.h"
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

// A point of a run's text space on the page: through the text matrix, then the CTM. Glyph
// positions are found this way wherever they are weighed, so that each comes out the same.
[[gnu::always_inline]] inline clip::Point map_point(const clip::Matrix& tm, const clip::Matrix& ctm,
                                                    float x, float y) {
  const clip::Point in_text = clip::transform(tm, x, y);
  return clip::transform(ctm, in_text.x, in_text.y);
}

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
// A run shown by the text pass is begun with its text space (begin_run), and its glyphs are
// remembered by their pen positions in that space: a glyph's place on the page is found only when
// a look-up first needs it, from the same numbers in the same order as the pass finds it. The
// pass tells by the pen alone (pen_reach) which glyphs can copy one of their own run: only those
// where the pen has gone back. At its end a run's box on the page is found from the box of its
// pens, once. Glyphs given by their place on the page (remember) make runs of their own.
//
// The glyphs are kept in a hash of the cells of a grid two nearnesses wide, per font, size and
// direction: one chain of glyphs per cell, latest first; a glyph goes in when a look-up first
// needs it. A run's first glyph is weighed only where it lies near the box of another run of its
// kind. A look-up reads the cells the glyph's nearness reaches (four mostly), at most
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
  // Lets go of the memory the calling thread keeps for its next page, as once its last page of a
  // document is read: the host's thread holds none of it after a parse.
  static void release_spare() noexcept;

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

  // What the glyphs of a run shown share: its number, font, size and direction as in Glyph, and
  // how its text space maps to the page. A glyph at pen (x, y) lies at
  // map_point(*tm, *ctm, x, y + rise). The matrices are the caller's, read until the run ends.
  struct RunSpace {
    uint32_t run = 0;
    uint32_t font = 0;
    float font_size = 0;
    uint16_t direction = 0;
    const clip::Matrix* tm = &clip::kIdentity;
    const clip::Matrix* ctm = &clip::kIdentity;
    float rise = 0;
  };
  // How far along one axis of a run's text space the pen of a glyph must lie from the pens of
  // the run's glyphs remembered before it (`reach`) for it to copy none of them, while the other
  // axis keeps its place and the pen lies within `limit` of 0. Beyond that limit, or where
  // `reach` is no number, the pen alone tells nothing.
  struct PenReach {
    float reach = 0;
    float limit = 0;
  };
  // Begins a run: the glyphs remembered by pen (remember_pen) until end_run are its glyphs.
  // Returns the reach along the run's x axis, or its y axis with `along_y`.
  PenReach begin_run(const RunSpace& space, bool along_y);
  // Ends the run begun last; x0..y1 hold the pens of its glyphs remembered (with the pens of
  // others of the run if need be).
  void end_run(float x0, float y0, float x1, float y1);
  // Remembers a glyph of the run begun last by its pen and its own advance on the page, when
  // that advance is finite and above the nearness, while fewer than limits::kMaxWeighedGlyphs
  // are remembered. The caller makes sure its place lies on the grid (as within the limit of
  // begin_run's reach). Whether it was remembered.
  [[gnu::always_inline]] bool remember_pen(float x, float y, uint32_t code, uint8_t code_bytes,
                                           float advance) {
    const float wide = std::fabs(advance);
    if (!(wide > live_.near) || !(wide < std::numeric_limits<float>::infinity())) return false;
    const size_t k = kept_count_;
    if (k >= room_.count) return remember_pen_making_room(x, y, code, code_bytes);
    kept_[k] = Kept{x, y, code, kNoGlyph, run_bits_ | code_bytes};
    kept_count_ = k + 1;
    return true;
  }
  // The same for a glyph of the run begun last also placed on the page (`glyph`, as a look-up
  // takes it): its place is checked against the grid first.
  bool remember_placed(const Glyph& glyph, float pen_x, float pen_y);

  // A remembered glyph the glyph copies (of its own run only, with `within_run`), or kNoGlyph.
  uint32_t copied(const Glyph& glyph, bool within_run) {
    // None of its own run while none of the run is remembered, as at the run's first glyph.
    if (within_run && (!run_open_ || runs_.back().run != glyph.run)) return kNoGlyph;
    return copied_among(glyph, within_run);
  }
  // Whether the glyph copies the glyph remembered after `k` in k's own run.
  bool copies_next(uint32_t k, const Glyph& glyph);
  // Whether `k` is the last glyph remembered of its run.
  bool ends_its_run(uint32_t k) const;
  // Remembers a glyph given by its place on the page (one that is placed and sized by finite
  // numbers and wider than the nearness), while fewer than limits::kMaxWeighedGlyphs are. The
  // glyphs of a run are remembered together, before those of any later run.
  void remember(const Glyph& glyph);

  // How many glyphs are remembered; forget_since(remembered()) taken before a run forgets the
  // run's glyphs again, as for a run that is read as no text (clipped away, or spaces alone): a
  // later glyph in their place is no copy of anything read.
  size_t remembered() const { return kept_count_; }
  void forget_since(size_t count);

  // How many remembered glyphs the look-ups have read so far: the work they took.
  uint64_t glyphs_read() const { return read_; }

 private:
  // A run of which glyphs are remembered: what its glyphs share, the first of them, how its text
  // space maps to the page, and the box around their places: in text space (pens, the rise
  // aside) until the run is placed in the hash of runs, on the page after.
  struct Run {
    uint32_t run;
    uint32_t font;
    float font_size;
    uint16_t direction;
    bool in_text_space;  // its glyphs are kept by pen
    bool box_of_pens;    // its box is of their pens, not yet placed on the page
    uint32_t first;
    clip::Matrix tm;
    uint32_t ctm;  // in ctms_
    float rise;
    float x0, y0, x1, y1;
  };
  struct Kept {
    // The glyph's pen, or its place on the page once indexed (or when its run is not kept in
    // text space).
    float x;
    float y;
    uint32_t code;
    uint32_t next;  // the next glyph kept in the same chain, once indexed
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
    // How many cells of the hash of runs a unit of the page holds, across and along the way the
    // kind's text runs.
    double coarse_x = 0;
    double coarse_y = 0;
  };
  // The glyph's kind, kept for the glyphs after it of the same.
  const Kind& kind_of(const Glyph& glyph) const;
  // The same, kept in `kind`.
  static const Kind& kind_of(const Glyph& glyph, Kind& kind);
  // Whether the glyph is placed and sized by finite numbers, wider than the nearness and within
  // the grid; its kind made the one kept.
  bool takes_part(const Glyph& glyph) const;
  // The glyph's cell and nearness, when it takes part; its kind made the one kept.
  bool place(const Glyph& glyph, Place& placed) const;
  // The hash of a cell of the kind kept (never 0).
  uint32_t hash_of(int32_t cell_x, int32_t cell_y) const;
  static uint32_t hash_of(const Kind& kind, int32_t cell_x, int32_t cell_y);
  bool same_kind(uint32_t k, const Glyph& glyph) const;
  struct Spare;
  static constexpr size_t kNoSlot = SIZE_MAX;
  // The slot of the hash's chain, or kNoSlot.
  static size_t find(const std::vector<Slot>& slots, uint32_t hash);
  // The slot of the hash's chain, made (and the slots grown) where there is none.
  static Slot& slot_for(std::vector<Slot>& slots, size_t& chains, uint32_t hash);
  uint32_t copied_among(const Glyph& glyph, bool within_run);
  // The glyph of the chain of `hash` from `first` on that the glyph copies, or kNoGlyph.
  uint32_t copied_in(uint32_t hash, const Glyph& glyph, float near, uint32_t first) const;
  static void grow(std::vector<Slot>& slots);

  // The glyphs remembered are the first kept_count_; the rest is room, so that a glyph is written
  // in place, with no check of the vector's own.
  std::vector<Kept> kept_;
  size_t kept_count_ = 0;
  // Where remember_pen() writes no further in place: the room, no more than the bound, and 0
  // while no run is open (so that the first glyph opens it). A moved-from one has none.
  struct Room {
    size_t count = 0;
    Room() = default;
    Room(Room&& other) noexcept : count(std::exchange(other.count, 0)) {}
  };
  Room room_;
  // The run begun last, its glyphs' run bits, and whether it is open in runs_.
  RunSpace space_;
  uint32_t run_bits_ = 0;
  bool run_open_ = false;
  std::vector<clip::Matrix> ctms_;  // the CTMs of the runs, each once in a row
  // begin_run's reach for the linear part of a run's text space and its kind's nearness (the
  // matrices' linear parts, the nearness and the axis, as bits), with the sums of the matrices'
  // linear parts.
  struct ReachOf {
    std::array<float, 10> linear{};
    double reach = 0;
    double ctm_sum = 0;
    double tm_sum = 0;
  };
  ReachOf reach_of_;
  std::vector<Run> runs_;
  std::vector<Slot> slots_;  // a power of two of them, or none
  size_t chains_ = 0;        // slots in use
  // The glyphs before this one are in the hash, placed on the page; the others go in when a
  // look-up needs them.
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
  // The remembered glyph k as a glyph, its place on the page found (k indexed).
  Glyph glyph_of(uint32_t k) const;
  void index_glyphs();
  void place_runs(uint32_t own_run);
  // Turns a run's box of pens into one on the page around every glyph it holds; false where
  // that box leaves the grid.
  bool box_on_page(Run& run, const Kind& kind) const;
  // Whether the glyph lies within the nearness of the box of a placed run of its kind.
  bool near_a_run(const Glyph& glyph) const;
  mutable Kind kind_;
  Kind run_kind_;  // the kind of the runs placed
  mutable uint64_t read_ = 0;
  // The kind of the run begun last, by which remember_pen() weighs a glyph: kept apart from
  // kind_, which the look-ups turn to other kinds. Its nearness is infinite where the size is no
  // finite number above 0, so that no advance is wider.
  Kind live_;
  void take_up_kind(const Glyph& glyph);
  // Opens the run begun last in runs_, with room for its glyphs, and remembers the glyph; or
  // not, past the bound.
  bool remember_pen_making_room(float x, float y, uint32_t code, uint8_t code_bytes);
};

}  // namespace tavlo::parser::layout
