#include "tavlo/parser/layout/xycut/xycut.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <numeric>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "morvel_shared/floats.h"
#include "morvel_shared/log.h"
#include "morvel_shared/thread_storage.h"
#include "tavlo/limits.h"
#include "tavlo/parser/layout/xycut/bands.h"
#include "tavlo/parser/layout/xycut/boxes.h"

namespace tavlo::parser::xycut {

constinit thread_local uint64_t gutter_reads_on_thread MORVEL_STATIC_TLS = 0;
constinit thread_local uint64_t band_reads_on_thread MORVEL_STATIC_TLS = 0;
constinit thread_local uint64_t channel_reads_on_thread MORVEL_STATIC_TLS = 0;
constinit thread_local uint64_t bands_cut_short_on_thread MORVEL_STATIC_TLS = 0;

namespace {

constexpr std::string_view kLogTarget = "tavlo::parser::xycut";

thread_local uint64_t region_reads_on_thread MORVEL_STATIC_TLS = 0;

std::string format_float(float value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char buffer[64];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
  std::string text(buffer, result.ptr);
  if (text.find('.') == std::string::npos) text += ".0";
  return text;
}

std::vector<Block> gather(std::span<const Block> boxes, std::span<const size_t> positions) {
  std::vector<Block> out;
  out.reserve(positions.size());
  for (const size_t p : positions) out.push_back(boxes[p]);
  return out;
}

// ---------------------------------------------------------------------------------------------
// One step of the segmentation.

struct HorizontalCandidate {
  float cut_y = 0;
  float gap = 0;
};

std::optional<HorizontalCandidate> horizontal_candidate(std::span<const Block> work,
                                                        const XyCutConfig& config, float min_bottom,
                                                        float max_top) {
  const float height = max_top - min_bottom;
  if (2.0f * config.min_y_gap > height) return std::nullopt;
  const std::optional<size_t> bins = profile_bins(height);
  if (!bins) return std::nullopt;
  const auto marks_of = [&](const Block& b) {
    const size_t lo = to_count(floats::max_skip_nan((b.y - b.font_size - min_bottom) / 2.0f, 0.0f));
    const size_t hi = std::min(*bins, to_count((b.y - min_bottom) / 2.0f));
    return std::pair{lo, hi};
  };
  size_t best_start = 0, best_len = 0;
  const auto keep_longest = [&](size_t start, size_t len) {
    if (len > best_len) {
      best_start = start;
      best_len = len;
    }
  };
  if (*bins <= kProfileBinsPerBox * work.size()) {
    std::vector<int32_t> marks_delta(*bins + 1, 0);
    for (const Block& b : work) {
      const auto [lo, hi] = marks_of(b);
      mark(marks_delta, lo, hi);
    }
    for_each_unmarked_run(marks_delta, *bins, keep_longest);
  } else {
    // A region far taller than its boxes (a column of lines far apart): its free runs come from
    // the marked ranges in order, at a cost that does not grow with its height.
    std::vector<std::pair<size_t, size_t>> marked;  // lo, hi
    marked.reserve(work.size());
    for (const Block& b : work) {
      const auto [lo, hi] = marks_of(b);
      if (lo < hi) marked.emplace_back(lo, hi);
    }
    std::sort(marked.begin(), marked.end());
    size_t covered = 0;
    for (const auto& [lo, hi] : marked) {
      if (lo > covered) keep_longest(covered, lo - covered);
      covered = std::max(covered, hi);
    }
    if (covered < *bins) keep_longest(covered, *bins - covered);
  }
  const float gap = 2.0f * static_cast<float>(best_len);
  if (best_len == 0 || !(gap >= config.min_y_gap)) return std::nullopt;
  return HorizontalCandidate{
      min_bottom + 2.0f * static_cast<float>(best_start) + static_cast<float>(best_len), gap};
}

// The parts of a cut in reading order, and whether the cut was a boundary between lines under
// which (or over which) the region reads as two columns.
struct Cut {
  Parts parts;
  bool column_band = false;
};

// One step on a region of at least two boxes: its cut, or none when the region is final.
std::optional<Cut> cut_region(std::span<const Block> work, const XyCutConfig& config) {
  float min_x = kFloatMax, max_right = -kFloatMax, min_bottom = kFloatMax, max_top = -kFloatMax;
  for (const Block& b : work) {
    min_x = floats::min_skip_nan(min_x, b.x);
    max_right = floats::max_skip_nan(max_right, right_of(b));
    min_bottom = floats::min_skip_nan(min_bottom, bottom_of(b));
    max_top = floats::max_skip_nan(max_top, b.y);
  }

  const std::optional<VerticalCut> vertical =
      find_best_vertical_gap(work, config, min_x, max_right);
  const std::optional<HorizontalCandidate> horizontal =
      horizontal_candidate(work, config, min_bottom, max_top);

  if (vertical) {
    // On equal gaps the vertical cut wins.
    if (horizontal && vertical->gap < horizontal->gap) {
      return Cut{split_horizontally(work, horizontal->cut_y), false};
    }
    return Cut{split_vertically(work, vertical->x), false};
  }
  if (const auto strip = margin_strip(work, min_x, max_right, config.min_gutter)) {
    return Cut{split_vertically(work, *strip), false};
  }
  if (horizontal) return Cut{split_horizontally(work, horizontal->cut_y), false};
  BandResult band = spanning_band(work, config, min_x, max_right);
  if (band.kind == BandResult::Kind::Parts) return Cut{std::move(band.parts), false};
  if (band.kind == BandResult::Kind::Leaf) return std::nullopt;
  if (const auto y = column_band(work, config)) return Cut{split_horizontally(work, *y), true};
  return std::nullopt;
}

}  // namespace

std::string debug_text(const XyCutConfig& config) {
  return "XyCutConfig { min_x_gap: " + format_float(config.min_x_gap) +
         ", min_y_gap: " + format_float(config.min_y_gap) +
         ", min_gutter: " + format_float(config.min_gutter) + " }";
}

uint64_t gutter_reads() { return gutter_reads_on_thread; }

uint64_t region_reads() { return region_reads_on_thread; }

uint64_t band_reads() { return band_reads_on_thread; }

uint64_t channel_reads() { return channel_reads_on_thread; }

uint32_t Segmentation::column_count(std::span<const Block> boxes) const {
  struct Event {
    float position;
    int32_t value;
  };
  std::vector<Event> events;
  for (const auto& group : groups) {
    float lo = kFloatMax, hi = -kFloatMax;
    for (const size_t p : group) {
      // The groups may come from another list of boxes: an index past this one is a fault.
      if (p >= boxes.size()) throw std::out_of_range("segmentation index past its boxes");
      lo = floats::min_skip_nan(lo, mid_of(boxes[p]));
      hi = floats::max_skip_nan(hi, mid_of(boxes[p]));
    }
    if (group.empty() || !(hi >= lo)) continue;
    events.push_back({lo, +1});
    events.push_back({hi, -1});
  }
  // Openings before closings at one height, so ranges that only touch overlap.
  std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) {
    const int order = floats::total_compare(a.position, b.position);
    return order != 0 ? order < 0 : a.value > b.value;
  });
  int32_t running = 0, most = 0;
  for (const Event& e : events) {
    running += e.value;
    most = std::max(most, running);
  }
  return static_cast<uint32_t>(most);
}

Segmentation xycut_partition(std::span<const Block> boxes, const XyCutConfig& config,
                             Ambiguity ambiguity) {
  Segmentation segmentation;
  if (boxes.empty()) return segmentation;
  std::vector<size_t> all(boxes.size());
  std::iota(all.begin(), all.end(), size_t{0});
  if (boxes.size() == 1) {
    segmentation.groups.push_back(std::move(all));
    return segmentation;
  }

  // Depth first, parts in reading order: the work list holds the parts still to do, the next
  // one on top, so groups come out exactly as a recursion would emit them.
  std::vector<std::vector<size_t>> pending;
  // Beside each pending region: how many band cuts between lines peeled the regions it came
  // from since one was last cut into smaller parts.
  std::vector<size_t> pending_peels;
  pending.push_back(std::move(all));
  pending_peels.push_back(0);
  size_t kept_whole = 0, kept_whole_boxes = 0;
  const uint64_t bands_cut_short_before = bands_cut_short_on_thread;
  while (!pending.empty()) {
    std::vector<size_t> region = std::move(pending.back());
    pending.pop_back();
    const size_t peeled = pending_peels.back();
    pending_peels.pop_back();
    if (region.size() == 1) {
      segmentation.groups.push_back(std::move(region));
      continue;
    }
    if (region.size() > limits::kMaxXyCutWork - segmentation.work) {
      // Out of budget: this region and those still waiting stay as they are, in reading order.
      size_t regions = 1;
      segmentation.uncut += region.size();
      segmentation.groups.push_back(std::move(region));
      while (!pending.empty()) {
        if (pending.back().size() > 1) {
          ++regions;
          segmentation.uncut += pending.back().size();
        }
        segmentation.groups.push_back(std::move(pending.back()));
        pending.pop_back();
      }
      TAVLO_LOG_WARN(kLogTarget,
                     "reading order: segmentation of {} boxes stopped at its budget of {} box "
                     "visits; {} regions ({} boxes) kept in their order",
                     boxes.size(), limits::kMaxXyCutWork, regions, segmentation.uncut);
      break;
    }
    segmentation.work += region.size();
    region_reads_on_thread += region.size();
    // The first region is every box in order: it is read where it lies rather than copied.
    std::vector<Block> gathered;
    std::span<const Block> work = boxes;
    if (region.size() != boxes.size() || !std::is_sorted(region.begin(), region.end())) {
      gathered = gather(boxes, region);
      work = gathered;
    }
    std::optional<Cut> cut = cut_region(work, config);
    // A cut that leaves the whole region in one part makes no progress: the region is final.
    if (cut && std::any_of(cut->parts.begin(), cut->parts.end(),
                           [&](const auto& part) { return part.size() == region.size(); })) {
      cut.reset();
    }
    if (!cut) {
      if (ambiguity == Ambiguity::Count && text_column_gutter(work, config.min_gutter)) {
        ++segmentation.ambiguous;
      }
      segmentation.groups.push_back(std::move(region));
      continue;
    }
    Parts& parts = cut->parts;
    size_t largest = 0;
    for (const auto& part : parts) largest = std::max(largest, part.size());
    // A cut peels when the rest of the region holds an eighth of it at most.
    const bool peels = largest >= region.size() - region.size() / 8;
    const bool peels_a_band = peels && cut->column_band;
    if (peels_a_band && peeled >= limits::kMaxXyCutBandPeels) {
      ++kept_whole;
      kept_whole_boxes += region.size();
      segmentation.uncut += region.size();
      segmentation.groups.push_back(std::move(region));
      continue;
    }
    // Each part's positions become box positions where they stand.
    for (auto part = parts.rbegin(); part != parts.rend(); ++part) {
      if (part->empty()) continue;
      size_t peels_so_far = 0;
      if (peels && part->size() == largest) peels_so_far = peeled + (peels_a_band ? 1 : 0);
      for (size_t& p : *part) p = region[p];
      pending.push_back(std::move(*part));
      pending_peels.push_back(peels_so_far);
    }
  }
  if (kept_whole > 0) {
    TAVLO_LOG_WARN(kLogTarget,
                   "reading order: {} regions ({} boxes) of {} boxes kept whole after {} band cuts "
                   "that each took off less than an eighth of a region",
                   kept_whole, kept_whole_boxes, boxes.size(), limits::kMaxXyCutBandPeels);
  }
  if (const uint64_t cut_short = bands_cut_short_on_thread - bands_cut_short_before) {
    TAVLO_LOG_WARN(kLogTarget,
                   "reading order: {} searches for a band between lines in {} boxes stopped at "
                   "{} box reads per box; the halves left read as one column",
                   cut_short, boxes.size(), limits::kXyCutBandReadsPerBox);
  }
  if (segmentation.groups.empty()) {
    std::vector<size_t> everything(boxes.size());
    std::iota(everything.begin(), everything.end(), size_t{0});
    segmentation.groups.push_back(std::move(everything));
  }
  return segmentation;
}

}  // namespace tavlo::parser::xycut
