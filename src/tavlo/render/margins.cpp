#include "tavlo/render/margins.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "morvel_shared/floats.h"

namespace tavlo::render::margins {
namespace {

namespace floats = morvel_shared::floats;

float size_of(const model::BlockPlace& place) {
  return std::isfinite(place.font_size) && place.font_size > 0.0f ? place.font_size : 0.0f;
}

// A placed block seen from one edge of the page: `outer` is the coordinate of its side that faces
// that edge, `inner` that of the side facing the body, both as depths (how far in from the edge),
// so that one walk serves the top and the bottom.
struct Seen {
  size_t index;
  float outer;
  float inner;
  float size;
};

struct Run {
  size_t count = 0;  // blocks in the run
  size_t row = 0;    // of which on the edge's row: the first and those level with it
  float inner = 0;   // the run's inner side
};

// The run of `blocks` (ordered by their outer side, nearest the edge first) at the page's edge:
// the first block and those level with it (their outer side within kLevelSizes of its size), then
// each next block while the gap between the run's inner side and its outer side is less than
// `gap_sizes` times the larger of its size and the run's. The level blocks count with their
// shallowest inner side: a running head that the layout merged with lines under it still leaves
// its page number's line.
Run edge_run(const std::vector<Seen>& blocks, float gap_sizes) {
  const Seen& first = blocks.front();
  float inner = first.inner;
  float size = first.size;
  size_t count = 1;
  while (count < blocks.size() && blocks[count].outer <= first.outer + kLevelSizes * first.size) {
    inner = floats::min_skip_nan(inner, blocks[count].inner);
    size = std::max(size, blocks[count].size);
    ++count;
  }
  const size_t row = count;
  while (count < blocks.size() &&
         blocks[count].outer - inner < gap_sizes * std::max(size, blocks[count].size)) {
    inner = std::max(inner, blocks[count].inner);
    size = std::max(size, blocks[count].size);
    ++count;
  }
  return Run{count, row, inner};
}

// Clears `body` for the blocks of the edge's run at either depth and gap that lies within its band.
void mark_edge(std::vector<Seen> blocks, float height, std::vector<bool>& body) {
  if (blocks.empty()) return;
  std::stable_sort(blocks.begin(), blocks.end(), [](const Seen& a, const Seen& b) {
    return floats::total_less(a.outer, b.outer);
  });
  struct Tier {
    float band;
    float gap_sizes;
    // Whether the run may hold more than the edge's row, and take in the whole page. Further in,
    // only a row standing apart from the rest of the page is a head or a foot: a page of a few
    // paragraphs near its top or bottom is body.
    bool any_run;
  };
  const Tier tiers[] = {{kBand, kGapSizes, true}, {kFarBand, kFarGapSizes, false}};
  for (const Tier& tier : tiers) {
    const Run run = edge_run(blocks, tier.gap_sizes);
    if (!(run.inner <= tier.band * height)) continue;
    if (!tier.any_run && (run.count != run.row || run.count == blocks.size())) continue;
    for (size_t k = 0; k < run.count; ++k) body[blocks[k].index] = false;
  }
}

}  // namespace

std::vector<bool> body_blocks(const model::Page& page) {
  std::vector<bool> body(page.elements.size(), false);
  if (!page.visible_area) return body;
  const float bottom_edge = page.visible_area->bottom;
  const float top_edge = page.visible_area->top;
  const float height = top_edge - bottom_edge;
  if (!std::isfinite(height) || !(height > 0.0f)) return body;

  std::vector<Seen> from_top;
  std::vector<Seen> from_bottom;
  for (size_t i = 0; i < page.elements.size(); ++i) {
    const auto& place = page.elements[i].place;
    if (!place || !std::isfinite(place->top) || !std::isfinite(place->bottom)) continue;
    const float size = size_of(*place);
    from_top.push_back({i, top_edge - place->top, top_edge - place->bottom, size});
    from_bottom.push_back({i, place->bottom - bottom_edge, place->top - bottom_edge, size});
    body[i] = true;
  }
  mark_edge(std::move(from_top), height, body);
  mark_edge(std::move(from_bottom), height, body);
  return body;
}

}  // namespace tavlo::render::margins
