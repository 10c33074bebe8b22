#include "tavlo/parser/layout/redrawn_text.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "morvel_shared/floats.h"
#include "morvel_shared/thread_scratch.h"
#include "tavlo/limits.h"

namespace tavlo::parser::layout {
namespace {

using morvel_shared::floats::total_order_key;

constexpr uint32_t kNone = UINT32_MAX;
// A remembered glyph's run is numbered in 24 bits, and each run holds one at least.
static_assert(limits::kMaxWeighedGlyphs < (size_t{1} << 24));

// What the grid sorts on: the run's kind (size, direction and text, the first bytes of the text
// at hand so that most comparisons need not read it) and its cell of the grid of nearnesses.
struct Key {
  int32_t size;
  uint16_t direction;
  uint32_t prefix;
  int32_t cell_y;
  int32_t cell_x;
  uint32_t index;
};

// A run's text without the spaces that end it: the text pass appends a space run to the span
// drawn last, which is the copy, not the first, when a producer shows each word twice before the
// space after it. The gap the space leaves still parts the words.
std::string_view body(std::string_view text) {
  while (text.ends_with(' ')) text.remove_suffix(1);
  return text;
}

uint32_t prefix_of(std::string_view text) {
  uint32_t prefix = 0;
  for (size_t k = 0; k < 4; ++k) {
    prefix = prefix << 8 | (k < text.size() ? static_cast<unsigned char>(text[k]) : 0u);
  }
  return prefix;
}

// One cell of one kind of run: the spans kept in it so far, latest first, chained through
// `next` of the spans.
struct Cell {
  int32_t y;
  int32_t x;
  uint32_t kind;
  uint32_t kept = kNone;
};

}  // namespace

uint16_t run_direction_key(float dx, float dy, bool vertical) {
  const uint16_t written = vertical ? 360 : 0;
  if (!std::isfinite(dx) || !std::isfinite(dy) || (dx == 0.0f && dy == 0.0f)) {
    return static_cast<uint16_t>(720 + written);
  }
  const float degrees = std::atan2(dy, dx) * (180.0f / std::numbers::pi_v<float>);
  long whole = std::lround(degrees);  // -180 to 180
  if (whole < 0) whole += 360;
  if (whole == 360) whole = 0;
  return static_cast<uint16_t>(whole + written);
}

std::vector<bool> redrawn_spans(const SpanList& spans, std::span<const uint16_t> directions) {
  const size_t n = spans.size();
  std::vector<bool> redrawn(n, false);
  if (n < 2) return redrawn;
  if (directions.size() != n) throw std::invalid_argument("a direction for each span");
  if (n >= kNone) throw std::length_error("more spans on a page than 2^32");

  // The nearness of each span that may take part; the others keep 0.
  const auto nearness = [&](size_t i) {
    const SpanView span = spans.view(i);
    if (!span.width_known || !std::isfinite(span.x) || !std::isfinite(span.y) ||
        !std::isfinite(span.font_size) || !std::isfinite(span.width)) {
      return 0.0f;
    }
    const float near = kRedrawNearness * std::fabs(span.font_size);
    if (!(near > 0.0f) || !(span.width > near)) return 0.0f;
    return near;
  };

  std::vector<Key> keys;
  keys.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    const float near = nearness(i);
    if (near == 0.0f) continue;
    const double cx = std::floor(static_cast<double>(spans.x(i)) / near);
    const double cy = std::floor(static_cast<double>(spans.y(i)) / near);
    if (!(std::fabs(cx) < kMaxGridCell && std::fabs(cy) < kMaxGridCell)) continue;
    keys.push_back(Key{total_order_key(spans.font_size(i)), directions[i],
                       prefix_of(body(spans.text(i))), static_cast<int32_t>(cy),
                       static_cast<int32_t>(cx), static_cast<uint32_t>(i)});
  }
  if (keys.size() < 2) return redrawn;

  const auto kind_order = [&](const Key& a, const Key& b) {
    if (a.size != b.size) return a.size < b.size ? -1 : 1;
    if (a.direction != b.direction) return a.direction < b.direction ? -1 : 1;
    if (a.prefix != b.prefix) return a.prefix < b.prefix ? -1 : 1;
    const int text = body(spans.text(a.index)).compare(body(spans.text(b.index)));
    return text < 0 ? -1 : (text > 0 ? 1 : 0);
  };
  std::sort(keys.begin(), keys.end(), [&](const Key& a, const Key& b) {
    if (const int kind = kind_order(a, b); kind != 0) return kind < 0;
    if (a.cell_y != b.cell_y) return a.cell_y < b.cell_y;
    if (a.cell_x != b.cell_x) return a.cell_x < b.cell_x;
    return a.index < b.index;
  });

  // The cells, kind by kind and in (y, x) order within a kind, each kind's first cell in
  // `kinds`, and the cell of every span that takes part.
  std::vector<Cell> cells;
  std::vector<uint32_t> kinds;
  std::vector<uint32_t> cell_of(n, kNone);
  for (size_t p = 0; p < keys.size(); ++p) {
    const Key& key = keys[p];
    const bool new_kind = p == 0 || kind_order(keys[p - 1], key) != 0;
    if (new_kind) kinds.push_back(static_cast<uint32_t>(cells.size()));
    if (new_kind || keys[p - 1].cell_y != key.cell_y || keys[p - 1].cell_x != key.cell_x) {
      cells.push_back(Cell{key.cell_y, key.cell_x, static_cast<uint32_t>(kinds.size() - 1)});
    }
    cell_of[key.index] = static_cast<uint32_t>(cells.size() - 1);
  }
  kinds.push_back(static_cast<uint32_t>(cells.size()));
  std::vector<Key>().swap(keys);

  // In drawing order, each span is weighed against the kept spans of its kind in the nine cells
  // around its own. Kept spans of a kind lie more than a nearness apart, so a cell holds one of
  // them, or a few where a division rounds at a cell's edge.
  std::vector<uint32_t> next(n, kNone);
  for (size_t i = 0; i < n; ++i) {
    const uint32_t own = cell_of[i];
    if (own == kNone) continue;
    const Cell& home = cells[own];
    const auto first = cells.begin() + kinds[home.kind];
    const auto last = cells.begin() + kinds[home.kind + 1];
    const float near = kRedrawNearness * std::fabs(spans.font_size(i));
    const float x = spans.x(i);
    const float y = spans.y(i);
    bool again = false;
    for (int32_t row = home.y - 1; row <= home.y + 1 && !again; ++row) {
      auto cell = std::lower_bound(first, last, home.x - 1, [&](const Cell& c, int32_t column) {
        return c.y < row || (c.y == row && c.x < column);
      });
      for (; cell != last && cell->y == row && cell->x <= home.x + 1 && !again; ++cell) {
        for (uint32_t j = cell->kept; j != kNone && !again; j = next[j]) {
          again = std::fabs(spans.x(j) - x) <= near && std::fabs(spans.y(j) - y) <= near;
        }
      }
    }
    if (again) {
      redrawn[i] = true;
    } else {
      next[i] = cells[own].kept;
      cells[own].kept = static_cast<uint32_t>(i);
    }
  }
  return redrawn;
}

namespace {

// How many cells of the glyphs' grid a side of a cell of the runs' holds, and how many of its
// cells a run's box may reach before every look-up reads the glyphs. A run of text along a line
// has a box as high as a glyph's nearness and as long as its text: the cells of the runs of a
// kind written along x or y are long that way and short across (a line's box reaches one or two
// of them, and only the runs on one line share one), those of a slanted kind square. Which way a
// kind's cells are long is only a matter of cost: a run is entered in every cell its box reaches.
constexpr double kCoarseCell = 32;
constexpr double kCoarseCellAlong = 128;
constexpr double kCoarseCellAcross = 4;
constexpr size_t kMaxRunCells = 16;
// Of each direction key below 720, how many cells of the runs' hash a unit of the page holds
// across x and y, as shares of the glyphs' grid: the way the text runs is its x axis to a whole
// degree, or its y axis in vertical writing (a quarter turn off); within two degrees of a page
// axis the cells are long that way. Keys of no direction take square cells.
struct CoarseShare {
  double x;
  double y;
};
constexpr std::array<CoarseShare, 720> kCoarseShares = [] {
  std::array<CoarseShare, 720> shares{};
  for (int key = 0; key < 720; ++key) {
    const int degrees = key < 360 ? key : (key - 270) % 360;
    const bool along_x = degrees <= 2 || degrees >= 358 || (degrees >= 178 && degrees <= 182);
    const bool along_y = (degrees >= 88 && degrees <= 92) || (degrees >= 268 && degrees <= 272);
    shares[key] = along_x   ? CoarseShare{1.0 / kCoarseCellAlong, 1.0 / kCoarseCellAcross}
                  : along_y ? CoarseShare{1.0 / kCoarseCellAcross, 1.0 / kCoarseCellAlong}
                            : CoarseShare{1.0 / kCoarseCell, 1.0 / kCoarseCell};
  }
  return shares;
}();

// Slots and glyphs kept for the next page at most: those of a page of a few tens of thousands of
// glyphs. A thread that drew a larger page lets its room go.
constexpr size_t kMaxSpareSlots = size_t{1} << 15;
constexpr size_t kMaxSpareGlyphs = size_t{1} << 15;

// A float product or sum is off by at most 2^-24 of its size; a point mapped by two matrices
// takes a few such steps on each axis, each off by at most a few of those shares of the largest
// number it adds. Bounded with room to spare: where a glyph's place on the page lies, found in
// float, is off by less than this share of the sizes (kMagnitude) that go into it.
constexpr double kPlaceError = 4e-6;

// The sizes of the numbers that go into placing a point of a run's text space within `reach` of
// its origin along each axis (with `rise` on y) on the page: a bound on each.
double linear_sum(const clip::Matrix& m) {
  return std::fabs(double{m[0]}) + std::fabs(double{m[1]}) + std::fabs(double{m[2]}) +
         std::fabs(double{m[3]});
}

double magnitude(const clip::Matrix& tm, const clip::Matrix& ctm, double reach, double rise) {
  return linear_sum(ctm) * (linear_sum(tm) * (2.0 * reach + std::fabs(rise)) +
                            std::fabs(double{tm[4]}) + std::fabs(double{tm[5]})) +
         std::fabs(double{ctm[4]}) + std::fabs(double{ctm[5]});
}

// A cell of the grid of a double, rounded down; |v| < 2^31.
int32_t cell_of(double v) {
  const auto whole = static_cast<int32_t>(v);
  return whole - (static_cast<double>(whole) > v ? 1 : 0);
}

}  // namespace

// What a thread keeps of the memory of a page's glyphs for its next page: the glyphs' and the
// runs' room, and the slots, all free.
struct RedrawnGlyphs::Spare {
  std::vector<Kept> kept;
  std::vector<Run> runs;
  std::vector<Slot> slots;
};

RedrawnGlyphs::RedrawnGlyphs() noexcept {
  if (auto* spare = morvel_shared::thread_scratch<Spare>()) {
    kept_.swap(spare->kept);
    runs_.swap(spare->runs);
    slots_.swap(spare->slots);
  }
}

RedrawnGlyphs::~RedrawnGlyphs() {
  if (slots_.size() > kMaxSpareSlots || kept_.capacity() > kMaxSpareGlyphs) return;
  auto* spare = morvel_shared::thread_scratch<Spare>();
  if (spare == nullptr || !spare->slots.empty()) return;
  runs_.clear();
  if (chains_ > 0) std::fill(slots_.begin(), slots_.end(), Slot{});
  chains_ = 0;
  kept_.swap(spare->kept);
  runs_.swap(spare->runs);
  slots_.swap(spare->slots);
}

void RedrawnGlyphs::release_spare() noexcept {
  if (auto* spare = morvel_shared::thread_scratch<Spare>()) *spare = Spare{};
}

const RedrawnGlyphs::Kind& RedrawnGlyphs::kind_of(const Glyph& glyph) const {
  return kind_of(glyph, kind_);
}

const RedrawnGlyphs::Kind& RedrawnGlyphs::kind_of(const Glyph& glyph, Kind& kind) {
  const int32_t size = total_order_key(glyph.font_size);
  if (kind.font == glyph.font && kind.size == size && kind.direction == glyph.direction &&
      kind.known) {
    return kind;
  }
  const auto mix = [](uint64_t h, uint64_t value) {
    h = (h ^ value) * 0x9E3779B97F4A7C15ull;
    return h ^ (h >> 29);
  };
  kind.known = true;
  kind.font = glyph.font;
  kind.size = size;
  kind.direction = glyph.direction;
  kind.hash = mix(mix(glyph.font, static_cast<uint32_t>(size)), glyph.direction);
  kind.near = kRedrawNearness * std::fabs(glyph.font_size);
  kind.cells = 0.5 / static_cast<double>(kind.near);
  const CoarseShare share = glyph.direction < kCoarseShares.size()
                                ? kCoarseShares[glyph.direction]
                                : CoarseShare{1.0 / kCoarseCell, 1.0 / kCoarseCell};
  kind.coarse_x = kind.cells * share.x;
  kind.coarse_y = kind.cells * share.y;
  if (!std::isfinite(glyph.font_size) || !(kind.near > 0.0f)) kind.near = 0.0f;
  return kind;
}

bool RedrawnGlyphs::place(const Glyph& glyph, Place& placed) const {
  if (!takes_part(glyph)) return false;
  placed = Place{cell_of(glyph.x * kind_.cells), cell_of(glyph.y * kind_.cells), kind_.near};
  return true;
}

uint32_t RedrawnGlyphs::hash_of(int32_t cell_x, int32_t cell_y) const {
  return hash_of(kind_, cell_x, cell_y);
}

uint32_t RedrawnGlyphs::hash_of(const Kind& kind, int32_t cell_x, int32_t cell_y) {
  // Cells side by side on a row take slots side by side, so that the glyphs of a line, met one
  // after another, meet the slots one after another too.
  const uint32_t h = static_cast<uint32_t>(kind.hash) +
                     static_cast<uint32_t>(cell_y) * 0x9E3779B1u + static_cast<uint32_t>(cell_x);
  return h == 0 ? 1 : h;
}

bool RedrawnGlyphs::same_kind(uint32_t k, const Glyph& glyph) const {
  const Kept& kept = kept_[k];
  const Run& run = runs_[kept.run()];
  return kept.code == glyph.code && kept.code_bytes() == glyph.code_bytes &&
         run.font == glyph.font &&
         total_order_key(run.font_size) == total_order_key(glyph.font_size) &&
         run.direction == glyph.direction;
}

size_t RedrawnGlyphs::find(const std::vector<Slot>& slots, uint32_t hash) {
  if (slots.empty()) return kNoSlot;
  const size_t mask = slots.size() - 1;
  for (size_t at = hash & mask;; at = (at + 1) & mask) {
    if (slots[at].hash == hash) return at;
    if (slots[at].hash == 0) return kNoSlot;
  }
}

RedrawnGlyphs::Slot& RedrawnGlyphs::slot_for(std::vector<Slot>& slots, size_t& chains,
                                             uint32_t hash) {
  if ((chains + 1) * 2 > slots.size()) grow(slots);
  const size_t mask = slots.size() - 1;
  size_t at = hash & mask;
  while (slots[at].hash != 0 && slots[at].hash != hash) at = (at + 1) & mask;
  if (slots[at].hash == 0) {
    slots[at].hash = hash;
    ++chains;
  }
  return slots[at];
}

uint32_t RedrawnGlyphs::copied_in(uint32_t hash, const Glyph& glyph, float near,
                                  uint32_t first) const {
  const size_t slot = find(slots_, hash);
  if (slot == kNoSlot) return kNoGlyph;
  size_t read = 0;
  for (uint32_t k = slots_[slot].head; k != kNoGlyph && k >= first; k = kept_[k].next) {
    if (read++ == limits::kMaxCopyCandidates) break;
    ++read_;
    if (std::fabs(kept_[k].x - glyph.x) <= near && std::fabs(kept_[k].y - glyph.y) <= near &&
        same_kind(k, glyph)) {
      return k;
    }
  }
  return kNoGlyph;
}

uint32_t RedrawnGlyphs::copied_among(const Glyph& glyph, bool within_run) {
  uint32_t first = 0;
  if (within_run) {
    const Run& run = runs_.back();
    // A run kept on the page has its box so far: only near it can the glyph copy one of it.
    if (!run.in_text_space) {
      const float reach = 2.0f * kRedrawNearness * std::fabs(glyph.font_size);
      if (!(glyph.x >= run.x0 - reach && glyph.x <= run.x1 + reach && glyph.y >= run.y0 - reach &&
            glyph.y <= run.y1 + reach)) {
        return kNoGlyph;
      }
    }
    first = run.first;
  }
  if (kept_count_ == 0 || !takes_part(glyph)) return kNoGlyph;
  if (!within_run) {
    place_runs(glyph.run);
    if (!runs_unplaced_ && !near_a_run(glyph)) return kNoGlyph;
  }
  index_glyphs();
  Place placed;
  place(glyph, placed);
  const auto [cx, cy, near] = placed;
  // Cells are two nearnesses wide, so the glyphs near this one lie in the cells its nearness
  // reaches, two a side (three where a sum rounds at a cell's edge): its own cell first, whose
  // glyphs lie nearest, then the others.
  const double cells = kind_.cells;
  const double reach = 1.001 * static_cast<double>(near);
  const int32_t x0 = cell_of((glyph.x - reach) * cells);
  const int32_t x1 = cell_of((glyph.x + reach) * cells);
  const int32_t y0 = cell_of((glyph.y - reach) * cells);
  const int32_t y1 = cell_of((glyph.y + reach) * cells);
  if (const uint32_t k = copied_in(hash_of(cx, cy), glyph, near, first); k != kNoGlyph) {
    return k;
  }
  for (int32_t row = y0; row <= y1; ++row) {
    for (int32_t column = x0; column <= x1; ++column) {
      if (row == cy && column == cx) continue;
      const uint32_t k = copied_in(hash_of(column, row), glyph, near, first);
      if (k != kNoGlyph) return k;
    }
  }
  return kNoGlyph;
}

bool RedrawnGlyphs::copies_next(uint32_t k, const Glyph& glyph) {
  if (k >= kept_count_ || ends_its_run(k)) return false;
  index_glyphs();
  Place placed;
  if (!place(glyph, placed)) return false;
  const Kept& next = kept_[k + 1];
  return std::fabs(next.x - glyph.x) <= placed.near && std::fabs(next.y - glyph.y) <= placed.near &&
         same_kind(k + 1, glyph);
}

bool RedrawnGlyphs::ends_its_run(uint32_t k) const {
  return k + size_t{1} >= kept_count_ || kept_[k + 1].run() != kept_[k].run();
}

void RedrawnGlyphs::grow(std::vector<Slot>& slots) {
  std::vector<Slot> grown(std::max<size_t>(1024, slots.size() * 2));
  const size_t mask = grown.size() - 1;
  for (const Slot& slot : slots) {
    if (slot.hash == 0) continue;
    size_t at = slot.hash & mask;
    while (grown[at].hash != 0) at = (at + 1) & mask;
    grown[at] = slot;
  }
  slots.swap(grown);
}

RedrawnGlyphs::Glyph RedrawnGlyphs::glyph_of(uint32_t k) const {
  const Kept& kept = kept_[k];
  const Run& run = runs_[kept.run()];
  Glyph glyph;
  glyph.font = run.font;
  glyph.code = kept.code;
  glyph.code_bytes = kept.code_bytes();
  glyph.direction = run.direction;
  glyph.font_size = run.font_size;
  glyph.x = kept.x;
  glyph.y = kept.y;
  glyph.advance = std::numeric_limits<float>::max();
  glyph.run = run.run;
  return glyph;
}

void RedrawnGlyphs::index_glyphs() {
  // Each glyph kept by its pen is placed on the page as the text pass placed it (the same
  // numbers in the same order), so it lies in the same cell as when it was weighed.
  for (; indexed_ < kept_count_; ++indexed_) {
    Kept& kept = kept_[indexed_];
    if (const Run& run = runs_[kept.run()]; run.in_text_space) {
      const clip::Point at = map_point(run.tm, ctms_[run.ctm], kept.x, kept.y + run.rise);
      kept.x = at.x;
      kept.y = at.y;
    }
    Place placed;
    place(glyph_of(static_cast<uint32_t>(indexed_)), placed);
    Slot& slot = slot_for(slots_, chains_, hash_of(placed.cell_x, placed.cell_y));
    kept_[indexed_].next = slot.head;
    slot.head = static_cast<uint32_t>(indexed_);
  }
}

void RedrawnGlyphs::place_runs(uint32_t own_run) {
  size_t end = runs_.size();
  if (end > 0 && (runs_.back().run == own_run || (run_open_ && runs_.back().in_text_space))) {
    --end;
  }
  for (; runs_placed_ < end && !runs_unplaced_; ++runs_placed_) {
    Run& run = runs_[runs_placed_];
    Glyph glyph;
    glyph.font = run.font;
    glyph.direction = run.direction;
    glyph.font_size = run.font_size;
    // Kept apart from kind_, which is mostly the kind of the glyphs weighed against the runs.
    const Kind& kind = kind_of(glyph, run_kind_);
    if (run.box_of_pens && !box_on_page(run, kind)) {
      runs_unplaced_ = true;
      break;
    }
    const double reach = 1.01 * static_cast<double>(kind.near);
    const int32_t x0 = cell_of((run.x0 - reach) * kind.coarse_x);
    const int32_t x1 = cell_of((run.x1 + reach) * kind.coarse_x);
    const int32_t y0 = cell_of((run.y0 - reach) * kind.coarse_y);
    const int32_t y1 = cell_of((run.y1 + reach) * kind.coarse_y);
    if ((static_cast<int64_t>(x1) - x0 + 1) * (static_cast<int64_t>(y1) - y0 + 1) >
        static_cast<int64_t>(kMaxRunCells)) {
      runs_unplaced_ = true;
      break;
    }
    for (int32_t row = y0; row <= y1; ++row) {
      for (int32_t column = x0; column <= x1; ++column) {
        if (run_entries_.size() == run_entries_.capacity()) {
          run_entries_.reserve(run_entries_.capacity() * 2 + 256);
        }
        Slot& slot = slot_for(run_slots_, run_chains_, ~hash_of(kind, column, row) | 1u);
        run_entries_.push_back(RunEntry{static_cast<uint32_t>(runs_placed_), slot.head});
        slot.head = static_cast<uint32_t>(run_entries_.size() - 1);
      }
    }
  }
}

bool RedrawnGlyphs::box_on_page(Run& run, const Kind& kind) const {
  // The corners of the box of pens, placed as a glyph is; the glyphs between them lie within
  // the box of the corners but for the error of placing each, which widens it.
  const clip::Matrix& ctm = ctms_[run.ctm];
  const clip::Point a = map_point(run.tm, ctm, run.x0, run.y0 + run.rise);
  const clip::Point b = map_point(run.tm, ctm, run.x1, run.y1 + run.rise);
  double x0 = std::min(a.x, b.x);
  double x1 = std::max(a.x, b.x);
  double y0 = std::min(a.y, b.y);
  double y1 = std::max(a.y, b.y);
  // A box of pens along one line (as of a run that only moved along it) has those two corners.
  if (run.x0 != run.x1 && run.y0 != run.y1) {
    for (const clip::Point& p : {map_point(run.tm, ctm, run.x1, run.y0 + run.rise),
                                 map_point(run.tm, ctm, run.x0, run.y1 + run.rise)}) {
      x0 = std::min(x0, double{p.x});
      x1 = std::max(x1, double{p.x});
      y0 = std::min(y0, double{p.y});
      y1 = std::max(y1, double{p.y});
    }
  }
  const double reach = std::max({std::fabs(double{run.x0}), std::fabs(double{run.x1}),
                                 std::fabs(double{run.y0}), std::fabs(double{run.y1})});
  const double error = 2.0 * kPlaceError * magnitude(run.tm, ctm, reach, run.rise);
  x0 -= error;
  x1 += error;
  y0 -= error;
  y1 += error;
  // Also by what rounding to floats may take off.
  constexpr double kFloatStep = 1.0 / (1 << 22);
  x0 -= std::fabs(x0) * kFloatStep;
  x1 += std::fabs(x1) * kFloatStep;
  y0 -= std::fabs(y0) * kFloatStep;
  y1 += std::fabs(y1) * kFloatStep;
  // Within the grid, as every glyph remembered is.
  const double bound = kMaxGridCell / kind.cells;
  if (!(std::fabs(x0) < bound && std::fabs(x1) < bound && std::fabs(y0) < bound &&
        std::fabs(y1) < bound)) {
    return false;
  }
  run.x0 = static_cast<float>(x0);
  run.x1 = static_cast<float>(x1);
  run.y0 = static_cast<float>(y0);
  run.y1 = static_cast<float>(y1);
  run.box_of_pens = false;
  return true;
}

bool RedrawnGlyphs::near_a_run(const Glyph& glyph) const {
  if (run_slots_.empty()) return false;
  const Kind& kind = kind_of(glyph);
  const float reach = 1.01f * kind.near;
  const uint32_t hash =
      ~hash_of(cell_of(glyph.x * kind.coarse_x), cell_of(glyph.y * kind.coarse_y)) | 1u;
  const size_t at = find(run_slots_, hash);
  if (at == kNoSlot) return false;
  size_t read = 0;
  for (uint32_t e = run_slots_[at].head; e != kNoGlyph; e = run_entries_[e].next) {
    if (read++ == limits::kMaxCopyCandidates) return true;
    const Run& run = runs_[run_entries_[e].run];
    if (glyph.x >= run.x0 - reach && glyph.x <= run.x1 + reach && glyph.y >= run.y0 - reach &&
        glyph.y <= run.y1 + reach && run.font == glyph.font && run.direction == glyph.direction &&
        total_order_key(run.font_size) == total_order_key(glyph.font_size)) {
      return true;
    }
  }
  return false;
}

bool RedrawnGlyphs::takes_part(const Glyph& glyph) const {
  const Kind& kind = kind_of(glyph);
  return kind.near > 0.0f && std::fabs(glyph.advance) > kind.near && std::isfinite(glyph.advance) &&
         std::fabs(glyph.x * kind.cells) < kMaxGridCell &&
         std::fabs(glyph.y * kind.cells) < kMaxGridCell;
}

void RedrawnGlyphs::take_up_kind(const Glyph& glyph) {
  live_ = kind_of(glyph);
  if (!(live_.near > 0.0f)) live_.near = std::numeric_limits<float>::infinity();
}

RedrawnGlyphs::PenReach RedrawnGlyphs::begin_run(const RunSpace& space, bool along_y) {
  space_ = space;
  run_open_ = false;
  room_.count = 0;
  if (!live_.known || space.font != live_.font || space.direction != live_.direction ||
      total_order_key(space.font_size) != live_.size) {
    Glyph glyph;
    glyph.font = space.font;
    glyph.direction = space.direction;
    glyph.font_size = space.font_size;
    take_up_kind(glyph);
  }
  const double near = live_.near;
  // No glyph of the run is remembered, so none copies one of its own.
  if (!(near < std::numeric_limits<double>::infinity())) {
    return PenReach{0.0f, std::numeric_limits<float>::infinity()};
  }
  const clip::Matrix& t = *space.tm;
  const clip::Matrix& c = *space.ctm;
  // Runs mostly share their text space but for where it starts.
  const std::array<float, 10> linear{t[0], t[1], t[2], t[3],       c[0],
                                     c[1], c[2], c[3], live_.near, along_y ? 1.0f : 0.0f};
  if (std::memcmp(linear.data(), reach_of_.linear.data(), sizeof(linear)) != 0) {
    reach_of_.linear = linear;
    // A pen moved by (a, b) in text space moves the glyph by M (a, b) on the page, M the
    // linear part of the two matrices; back from the page, by M's inverse. Two glyphs within
    // the nearness of each other along both axes of the page, each placed off by a quarter of
    // it at most, lie within 1.5 nearnesses of each other there, so their pens within 1.5
    // nearnesses times the sum of the row of the inverse of the axis; twice that is the reach.
    const double dx = double{c[0]} * t[0] + double{c[2]} * t[1];
    const double dy = double{c[1]} * t[0] + double{c[3]} * t[1];
    const double ux = double{c[0]} * t[2] + double{c[2]} * t[3];
    const double uy = double{c[1]} * t[2] + double{c[3]} * t[3];
    const double det = std::fabs(dx * uy - dy * ux);
    const double row = along_y ? std::fabs(dx) + std::fabs(dy) : std::fabs(ux) + std::fabs(uy);
    reach_of_.reach = 2.0 * near * row / det;
    reach_of_.ctm_sum = linear_sum(c);
    reach_of_.tm_sum = linear_sum(t);
  }
  // Within the limit a place is off by a quarter of the nearness at most (kPlaceError of the
  // sizes that go into it); the other axis keeps its place at 0, and the rise counts in.
  // (magnitude() at a reach of 0, from the sums kept)
  const double size_at_0 = reach_of_.ctm_sum * (reach_of_.tm_sum * std::fabs(double{space.rise}) +
                                                std::fabs(double{t[4]}) + std::fabs(double{t[5]})) +
                           std::fabs(double{c[4]}) + std::fabs(double{c[5]});
  const double per_unit = 2.0 * reach_of_.ctm_sum * reach_of_.tm_sum;
  const double limit = (0.25 * near / kPlaceError - size_at_0) / per_unit;
  const double reach = reach_of_.reach;
  if (!(reach < std::numeric_limits<float>::max()) || !(limit > 0.0) || !std::isfinite(limit)) {
    return PenReach{std::numeric_limits<float>::quiet_NaN(),
                    std::numeric_limits<float>::quiet_NaN()};
  }
  return PenReach{static_cast<float>(reach),
                  static_cast<float>(std::min(limit, static_cast<double>(kMaxGridCell)))};
}

void RedrawnGlyphs::end_run(float x0, float y0, float x1, float y1) {
  if (run_open_) {
    Run& run = runs_.back();
    run.x0 = x0;
    run.y0 = y0;
    run.x1 = x1;
    run.y1 = y1;
  }
  run_open_ = false;
  room_.count = 0;
}

bool RedrawnGlyphs::remember_pen_making_room(float x, float y, uint32_t code, uint8_t code_bytes) {
  if (kept_count_ >= limits::kMaxWeighedGlyphs) return false;
  // Room made first, so that nothing below can fail once a part is written.
  if (kept_count_ >= kept_.size()) kept_.resize(kept_count_ * 2 + 512);
  if (!run_open_) {
    if (runs_.size() == runs_.capacity()) runs_.reserve(runs_.capacity() * 2 + 16);
    if (ctms_.size() == ctms_.capacity()) ctms_.reserve(ctms_.capacity() * 2 + 4);
    if (ctms_.empty() ||
        std::memcmp(ctms_.back().data(), space_.ctm->data(), sizeof(clip::Matrix)) != 0) {
      ctms_.push_back(*space_.ctm);
    }
    runs_.push_back(Run{space_.run, space_.font, space_.font_size, space_.direction, true, true,
                        static_cast<uint32_t>(kept_count_), *space_.tm,
                        static_cast<uint32_t>(ctms_.size() - 1), space_.rise, 0, 0, 0, 0});
    run_open_ = true;
    run_bits_ = static_cast<uint32_t>(runs_.size() - 1) << 8;
  }
  room_.count = std::min<size_t>(kept_.size(), limits::kMaxWeighedGlyphs);
  kept_[kept_count_++] = Kept{x, y, code, kNoGlyph, run_bits_ | code_bytes};
  return true;
}

bool RedrawnGlyphs::remember_placed(const Glyph& glyph, float pen_x, float pen_y) {
  if (!(std::fabs(glyph.x * live_.cells) < kMaxGridCell) ||
      !(std::fabs(glyph.y * live_.cells) < kMaxGridCell)) {
    return false;
  }
  return remember_pen(pen_x, pen_y, glyph.code, glyph.code_bytes, glyph.advance);
}

void RedrawnGlyphs::remember(const Glyph& glyph) {
  if (!takes_part(glyph) || kept_count_ >= limits::kMaxWeighedGlyphs) return;
  // A run of its own, kept on the page, with the box widened glyph by glyph.
  if (!run_open_ || runs_.back().run != glyph.run || runs_.back().in_text_space) {
    RunSpace space;
    space.run = glyph.run;
    space.font = glyph.font;
    space.font_size = glyph.font_size;
    space.direction = glyph.direction;
    begin_run(space, false);
    if (!remember_pen(glyph.x, glyph.y, glyph.code, glyph.code_bytes, glyph.advance)) return;
    Run& run = runs_.back();
    run.in_text_space = false;
    run.box_of_pens = false;
    run.x0 = run.x1 = glyph.x;
    run.y0 = run.y1 = glyph.y;
    return;
  }
  if (!remember_pen(glyph.x, glyph.y, glyph.code, glyph.code_bytes, glyph.advance)) return;
  Run& run = runs_.back();
  run.x0 = std::min(run.x0, glyph.x);
  run.x1 = std::max(run.x1, glyph.x);
  run.y0 = std::min(run.y0, glyph.y);
  run.y1 = std::max(run.y1, glyph.y);
}

void RedrawnGlyphs::forget_since(size_t count) {
  // The latest glyphs head their chains, so they go last in, first out. A chain left empty keeps
  // its slot, for the glyphs of its key to come.
  while (kept_count_ > count) {
    const auto k = static_cast<uint32_t>(kept_count_ - 1);
    if (k < indexed_) {
      Place placed;
      place(glyph_of(k), placed);
      slots_[find(slots_, hash_of(placed.cell_x, placed.cell_y))].head = kept_[k].next;
      indexed_ = k;
    }
    --kept_count_;
    if (runs_.back().first >= kept_count_) {
      runs_.pop_back();
      run_open_ = false;
      room_.count = 0;
      if (runs_placed_ > runs_.size()) runs_unplaced_ = true;
    }
  }
}

}  // namespace tavlo::parser::layout
