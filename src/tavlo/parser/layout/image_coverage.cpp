#include "tavlo/parser/layout/image_coverage.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "morvel_shared/floats.h"

namespace tavlo::parser::layout {
namespace {

using clip::Bounds;
using morvel_shared::floats::max_skip_nan;
using morvel_shared::floats::min_skip_nan;
using morvel_shared::floats::total_less;

// Above this many rectangles the exact sweep, quadratic in the count, gives way to sampling.
constexpr size_t kExactUnionMax = 256;
// Cells per side of the sampling grid.
constexpr size_t kSampleCells = 400;
// Share of the page one image must cover to count as a full-page image.
constexpr float kFullPageShare = 0.9f;

float exact_union_area(std::span<const Bounds> rects) {
  std::vector<float> xs;
  xs.reserve(2 * rects.size());
  for (const Bounds& r : rects) {
    xs.push_back(r.x0);
    xs.push_back(r.x1);
  }
  std::sort(xs.begin(), xs.end(), total_less<float>);
  xs.erase(std::unique(xs.begin(), xs.end()), xs.end());
  if (xs.size() < 2) return 0.0f;

  double area = 0.0;
  std::vector<std::pair<float, float>> spans;
  for (size_t k = 0; k + 1 < xs.size(); ++k) {
    const float xa = xs[k];
    const float xb = xs[k + 1];
    spans.clear();
    for (const Bounds& r : rects) {
      if (r.x0 <= xa && r.x1 >= xb) spans.emplace_back(r.y0, r.y1);
    }
    if (spans.empty()) continue;
    std::stable_sort(spans.begin(), spans.end(),
                     [](const auto& a, const auto& b) { return total_less(a.first, b.first); });
    double covered = 0.0;
    float start = spans.front().first;
    float end = spans.front().second;
    for (size_t i = 1; i < spans.size(); ++i) {
      if (spans[i].first > end) {
        covered += static_cast<double>(end - start);
        start = spans[i].first;
        end = spans[i].second;
      } else {
        end = max_skip_nan(end, spans[i].second);
      }
    }
    covered += static_cast<double>(end - start);
    area += static_cast<double>(xb - xa) * covered;
  }
  return static_cast<float>(area);
}

// Sample positions of the grid along one axis: origin + (i + 0.5) x cell, ascending.
std::array<float, kSampleCells> sample_positions(float origin, float cell) {
  std::array<float, kSampleCells> out{};
  for (size_t i = 0; i < kSampleCells; ++i) {
    out[i] = origin + (static_cast<float>(i) + 0.5f) * cell;
  }
  return out;
}

// The samples s with lo <= s < hi, as an index range; the samples ascend.
std::pair<size_t, size_t> sample_range(const std::array<float, kSampleCells>& samples, float lo,
                                       float hi) {
  const auto first =
      std::lower_bound(samples.begin(), samples.end(), lo, [](float s, float v) { return s < v; });
  const auto last =
      std::lower_bound(samples.begin(), samples.end(), hi, [](float s, float v) { return s < v; });
  size_t a = static_cast<size_t>(first - samples.begin());
  size_t b = static_cast<size_t>(last - samples.begin());
  // A NaN bound compares false everywhere: no sample lies inside it.
  if (std::isnan(lo) || std::isnan(hi) || b < a) b = a;
  return {a, b};
}

// Each rectangle marks the block of grid cells whose sample point it holds (x0 <= x < x1 and
// y0 <= y < y1), added into a difference table, so the cost grows with the number of rectangles
// and not with rectangles times cells.
float sampled_union_area(std::span<const Bounds> rects) {
  float bx0 = NAN, by0 = NAN, bx1 = NAN, by1 = NAN;
  for (const Bounds& r : rects) {
    bx0 = min_skip_nan(bx0, r.x0);
    by0 = min_skip_nan(by0, r.y0);
    bx1 = max_skip_nan(bx1, r.x1);
    by1 = max_skip_nan(by1, r.y1);
  }
  const float cell_w = (bx1 - bx0) / static_cast<float>(kSampleCells);
  const float cell_h = (by1 - by0) / static_cast<float>(kSampleCells);
  if (!(cell_w > 0.0f) || !(cell_h > 0.0f)) return 0.0f;
  const auto xs = sample_positions(bx0, cell_w);
  const auto ys = sample_positions(by0, cell_h);

  constexpr size_t n = kSampleCells + 1;
  std::vector<int64_t> diff(n * n, 0);
  for (const Bounds& r : rects) {
    const auto [c0, c1] = sample_range(xs, r.x0, r.x1);
    const auto [r0, r1] = sample_range(ys, r.y0, r.y1);
    if (c0 == c1 || r0 == r1) continue;
    diff[r0 * n + c0] += 1;
    diff[r0 * n + c1] -= 1;
    diff[r1 * n + c0] -= 1;
    diff[r1 * n + c1] += 1;
  }
  size_t covered = 0;
  std::vector<int64_t> above(n, 0);
  for (size_t j = 0; j < kSampleCells; ++j) {
    int64_t row = 0;
    for (size_t i = 0; i < kSampleCells; ++i) {
      row += diff[j * n + i];
      above[i] += row;
      if (above[i] > 0) ++covered;
    }
  }
  return static_cast<float>(covered) * cell_w * cell_h;
}

}  // namespace

std::optional<Bounds> image_rectangle(const clip::Matrix& ctm, const Bounds& clip) {
  float x0 = NAN, y0 = NAN, x1 = NAN, y1 = NAN;
  for (const auto& [u, v] : {std::pair{0.0f, 0.0f}, {1.0f, 0.0f}, {0.0f, 1.0f}, {1.0f, 1.0f}}) {
    const clip::Point p = clip::transform(ctm, u, v);
    x0 = min_skip_nan(x0, p.x);
    y0 = min_skip_nan(y0, p.y);
    x1 = max_skip_nan(x1, p.x);
    y1 = max_skip_nan(y1, p.y);
  }
  const Bounds cut{max_skip_nan(clip.x0, x0), max_skip_nan(clip.y0, y0), min_skip_nan(clip.x1, x1),
                   min_skip_nan(clip.y1, y1)};
  if (cut.x0 < cut.x1 && cut.y0 < cut.y1) return cut;
  return std::nullopt;
}

float union_area(std::span<const Bounds> rects) {
  return rects.size() <= kExactUnionMax ? exact_union_area(rects) : sampled_union_area(rects);
}

ImageCoverage image_coverage(std::span<const Bounds> rects, const Bounds& crop_box) {
  const float page_area =
      std::max(0.0f, crop_box.x1 - crop_box.x0) * std::max(0.0f, crop_box.y1 - crop_box.y0);
  if (!(page_area > 0.0f)) return {};
  ImageCoverage out;
  for (const Bounds& r : rects) {
    const float area = (r.x1 - r.x0) * (r.y1 - r.y0);
    if (area / page_area >= kFullPageShare) {
      out.has_full_page_image = true;
      break;
    }
  }
  if (!rects.empty()) {
    const float share = union_area(rects) / page_area;
    out.coverage = share > 1.0f ? 1.0f : (share > 0.0f ? share : 0.0f);
  }
  return out;
}

}  // namespace tavlo::parser::layout
