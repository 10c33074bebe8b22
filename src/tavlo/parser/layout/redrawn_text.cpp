#include "tavlo/parser/layout/redrawn_text.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "morvel_shared/floats.h"
#include "tavlo/limits.h"

namespace tavlo::parser::layout {
namespace {

using morvel_shared::floats::total_order_key;

constexpr uint32_t kNone = UINT32_MAX;
// Grid cells are counted in 32-bit integers, one step either way included. A span placed further
// from the frame's corner than this many nearnesses (beyond 10^8 font sizes) is not weighed.
constexpr double kMaxCell = 1 << 30;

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
    if (!(std::fabs(cx) < kMaxCell && std::fabs(cy) < kMaxCell)) continue;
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

std::optional<std::pair<RedrawnGlyphs::Cell, float>> RedrawnGlyphs::place(const Glyph& glyph) {
  if (!std::isfinite(glyph.x) || !std::isfinite(glyph.y) || !std::isfinite(glyph.font_size) ||
      !std::isfinite(glyph.advance)) {
    return std::nullopt;
  }
  const float near = kRedrawNearness * std::fabs(glyph.font_size);
  if (!(near > 0.0f) || !(std::fabs(glyph.advance) > near)) return std::nullopt;
  const double cx = std::floor(static_cast<double>(glyph.x) / near);
  const double cy = std::floor(static_cast<double>(glyph.y) / near);
  if (!(std::fabs(cx) < kMaxCell && std::fabs(cy) < kMaxCell)) return std::nullopt;
  return std::make_pair(
      Cell{total_order_key(glyph.font_size), glyph.direction, glyph.code_bytes, glyph.font,
           glyph.code, static_cast<int32_t>(cy), static_cast<int32_t>(cx)},
      near);
}

bool RedrawnGlyphs::same_kind(const Cell& a, const Cell& b) {
  return a.size == b.size && a.direction == b.direction && a.code_bytes == b.code_bytes &&
         a.font == b.font && a.code == b.code;
}

uint32_t RedrawnGlyphs::copied(const Glyph& glyph, bool within_run) const {
  const auto placed = place(glyph);
  if (!placed) return kNoGlyph;
  const auto& [home, near] = *placed;
  // Kept glyphs of a kind lie more than a nearness apart, so a cell holds one of them, or a few
  // where a division rounds at a cell's edge.
  for (int32_t row = home.y - 1; row <= home.y + 1; ++row) {
    Cell from = home;
    from.y = row;
    from.x = home.x - 1;
    for (auto cell = cells_.lower_bound(from); cell != cells_.end(); ++cell) {
      const Cell& at = cell->first;
      if (at.y != row || at.x > home.x + 1 || !same_kind(at, home)) break;
      for (uint32_t k = cell->second; k != kNone; k = kept_[k].next) {
        if (std::fabs(kept_[k].x - glyph.x) <= near && std::fabs(kept_[k].y - glyph.y) <= near &&
            (!within_run || kept_[k].run == glyph.run)) {
          return k;
        }
      }
    }
  }
  return kNoGlyph;
}

bool RedrawnGlyphs::copies_next(uint32_t k, const Glyph& glyph) const {
  if (k >= kept_.size() || ends_its_run(k)) return false;
  const auto placed = place(glyph);
  if (!placed) return false;
  const auto& [home, near] = *placed;
  const Kept& next = kept_[k + 1];
  return same_kind(cell_of_[k + 1]->first, home) && std::fabs(next.x - glyph.x) <= near &&
         std::fabs(next.y - glyph.y) <= near;
}

bool RedrawnGlyphs::ends_its_run(uint32_t k) const {
  return k + size_t{1} >= kept_.size() || kept_[k + 1].run != kept_[k].run;
}

void RedrawnGlyphs::remember(const Glyph& glyph) {
  if (kept_.size() >= limits::kMaxWeighedGlyphs) return;
  const auto placed = place(glyph);
  if (!placed) return;
  const auto cell = cells_.try_emplace(placed->first, kNone).first;
  // Room made first, so that the second push cannot fail once the first has been made; doubled,
  // so that a page of many glyphs is not copied again for each.
  if (cell_of_.size() == cell_of_.capacity()) cell_of_.reserve(cell_of_.capacity() * 2 + 64);
  kept_.push_back(Kept{glyph.x, glyph.y, glyph.run, cell->second});
  cell_of_.push_back(cell);
  cell->second = static_cast<uint32_t>(kept_.size() - 1);
}

void RedrawnGlyphs::forget_since(size_t count) {
  // The latest glyphs head their cells' lists, so they go last in, first out.
  while (kept_.size() > count) {
    const auto cell = cell_of_.back();
    cell->second = kept_.back().next;
    if (cell->second == kNone) cells_.erase(cell);
    kept_.pop_back();
    cell_of_.pop_back();
  }
}

}  // namespace tavlo::parser::layout
