// The page's reading context for table detection: the XY-cut groups of the spans, so that a
// candidate region whose rows join lines of two reading regions (two text columns, a side note
// beside the text) can be recognised and split at the boundary between them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "tavlo/parser/layout/xycut/xycut.h"
#include "tavlo/parser/tables/table_detector/rows.h"

namespace tavlo::parser::table_detector {

struct ColumnContext {
  // The XY-cut groups of the spans (span positions), in reading order.
  std::vector<std::vector<size_t>> groups;
  // For each span the group that lists it; 0 for a span no group lists. There are no more groups
  // than spans, which a page holds fewer than 2^32 of.
  std::vector<uint32_t> group_of_span;
  xycut::XyCutConfig config;
  // Up to this many boxes, a candidate's reading regions are searched box by box; past it, from
  // their outlines (the answers are the same).
  size_t boxes_searched_whole = 4096;

  // Segments the spans with the thresholds derived from them.
  static ColumnContext of(std::span<const TextSpan> spans);

  // The x of a gutter or side strip between the reading regions that the rows' spans (positions
  // in `spans`, the list the context was built from) belong to; none when they belong to one
  // region or nothing separates their regions.
  std::optional<float> boundary_straddled_by(std::span<const TableRowData> rows,
                                             std::span<const TextSpan> spans) const;

  bool operator==(const ColumnContext&) const = default;

  // What the boundary check knows of one reading region, worked out the first time a candidate
  // touches it: a page of many candidate regions over the same reading regions then pays for each
  // region's boxes once, and a candidate costs about the regions it touches, not their boxes.
  struct RegionOutline {
    // The x-extent of boxes that no channel of the minimum gutter's width separates.
    struct Stretch {
      float lo = 0;
      float hi = 0;
      uint32_t count = 0;
      uint32_t in_row = 0;  // the most of its boxes one row can hold
    };
    bool built = false;
    // Every coordinate finite, no width negative, every size positive: the outline stands for
    // the boxes. Otherwise only the boxes are read.
    bool plain = false;
    std::vector<xycut::Block> boxes;  // in the group's order
    float min_x = 0;
    float max_right = 0;
    float min_centre = 0;
    float max_centre = 0;
    float max_size = 0;
    float magnitude = 0;  // the largest |x|, |x + width| or width
    float max_left = 0;   // the largest x
    float min_right = 0;  // the smallest x + width
    // Worked out when a candidate first needs them.
    bool stretched = false;
    std::vector<Stretch> stretches;  // left to right
    // The other regions each box shares a baseline with: (region, box position), ascending;
    // worked out when the region is first a strip's candidate.
    bool partnered = false;
    std::vector<std::pair<uint32_t, uint32_t>> partners;
  };

  struct Baseline {
    float y = 0;
    float size = 0;
    uint32_t region = 0;
  };

  // The answers of boundary_straddled_by by the regions their rows touch, the regions' outlines,
  // and for a reading region and another which of the first one's boxes share a baseline with one
  // of the other's (a bit per box). No part of the context's value.
  struct Straddles {
    std::map<std::vector<size_t>, std::optional<float>> by_regions;
    std::vector<RegionOutline> outlines;
    float largest_size = 0;  // of the page's finite font sizes
    // The baselines of the boxes of every region an outline stands for, ascending.
    bool baselines_indexed = false;
    std::vector<Baseline> baselines;
    float largest_plain_size = 0;
    std::map<std::pair<uint32_t, uint32_t>, std::vector<uint64_t>> partners;
    bool operator==(const Straddles&) const { return true; }
  };
  mutable Straddles straddles;

 private:
  const RegionOutline& outline_of(size_t group, std::span<const TextSpan> spans) const;
  void stretch(RegionOutline& outline) const;
  const std::vector<uint64_t>& partners_of(size_t group, size_t other,
                                           std::span<const TextSpan> spans) const;
  std::optional<float> strip_between(std::span<const size_t> touched, float min_x, float max_right,
                                     std::span<const TextSpan> spans, bool& decided) const;
};

// Boxes and outline pieces read so far on the calling thread by boundary_straddled_by: a cost
// that depends on the page alone, for checking how it grows with the page.
uint64_t boundary_reads();

}  // namespace tavlo::parser::table_detector
