// The page's reading context for table detection: the XY-cut groups of the spans, so that a
// candidate region whose rows join lines of two reading regions (two text columns, a side note
// beside the text) can be recognised and split at the boundary between them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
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

  // Segments the spans with the thresholds derived from them.
  static ColumnContext of(std::span<const TextSpan> spans);

  // The x of a gutter or side strip between the reading regions that the rows' spans (positions
  // in `spans`, the list the context was built from) belong to; none when they belong to one
  // region or nothing separates their regions.
  std::optional<float> boundary_straddled_by(std::span<const TableRowData> rows,
                                             std::span<const TextSpan> spans) const;

  bool operator==(const ColumnContext&) const = default;

  // The answers of boundary_straddled_by by the regions their rows touch: a page of many
  // candidate regions over the same few reading regions asks the same question again and again,
  // each a search over all their boxes. No part of the context's value.
  struct Straddles {
    std::map<std::vector<size_t>, std::optional<float>> by_regions;
    bool operator==(const Straddles&) const { return true; }
  };
  mutable Straddles straddles;
};

}  // namespace tavlo::parser::table_detector
