#include "tavlo/parser/tables/table_detector/regions.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "morvel_shared/log.h"

namespace tavlo::parser::table_detector {
namespace {

constexpr const char* kLogTarget = "tavlo::parser::table_detector";

// A span this close to a page-wide column starts on it.
constexpr float kAlignSlack = 5.0f;

bool is_aligned(const TableRowData& row, std::span<const float> columns, float min_alignment) {
  if (row.spans.empty()) return false;
  const auto on_column = std::count_if(row.spans.begin(), row.spans.end(), [&](const auto& span) {
    return std::any_of(columns.begin(), columns.end(),
                       [&](float c) { return std::fabs(span.x - c) <= kAlignSlack; });
  });
  const float share = static_cast<float>(on_column) / static_cast<float>(row.spans.size());
  return share >= min_alignment;
}

// Calls `run(s, e)` for every maximal run [s, e) of rows for which `keep` holds.
template <class Keep, class Run>
void for_each_run(size_t count, Keep keep, Run run) {
  size_t start = 0;
  bool open = false;
  for (size_t r = 0; r <= count; ++r) {
    const bool kept = r < count && keep(r);
    if (kept && !open) {
      start = r;
      open = true;
    } else if (!kept && open) {
      run(start, r);
      open = false;
    }
  }
}

}  // namespace

std::vector<Region> find_regions(const TableDetector& detector, std::span<const TableRowData> rows,
                                 std::span<const float> columns) {
  std::vector<Region> regions;
  if (columns.size() < detector.min_columns) {
    TAVLO_LOG_DEBUG(kLogTarget, "TableDetector: not enough page-wide columns ({} < {})",
                    columns.size(), detector.min_columns);
  } else {
    for_each_run(
        rows.size(), [&](size_t r) { return is_aligned(rows[r], columns, detector.min_alignment); },
        [&](size_t s, size_t e) {
          if (e - s < detector.min_rows) return;
          const auto kept = without_heading_ends(rows.subspan(s, e - s));
          const size_t length = kept.end > kept.start ? kept.end - kept.start : 0;
          if (length >= detector.min_rows) {
            regions.push_back({s + kept.start, s + kept.end - 1, false});
          }
        });
  }

  std::vector<Region> local;
  for_each_run(
      rows.size(), [&](size_t r) { return separated_runs(rows[r].spans) >= detector.min_columns; },
      [&](size_t s, size_t e) {
        if (e - s >= detector.min_rows) local.push_back({s, e - 1, true});
      });
  // The page-wide regions come in ascending order without overlap, and the local runs overlap no
  // other local run, so each local run needs only the first page-wide region not above it.
  const size_t page_wide = regions.size();
  for (const auto& candidate : local) {
    const auto end = regions.begin() + static_cast<std::ptrdiff_t>(page_wide);
    const auto other = std::partition_point(
        regions.begin(), end, [&](const Region& r) { return r.last < candidate.first; });
    if (other == end || other->first > candidate.last) regions.push_back(candidate);
  }
  std::sort(regions.begin(), regions.end(), [](const Region& a, const Region& b) {
    return a.first != b.first ? a.first < b.first : a.last < b.last;
  });
  TAVLO_LOG_DEBUG(kLogTarget, "TableDetector: found {} table regions", regions.size());
  return regions;
}

}  // namespace tavlo::parser::table_detector
