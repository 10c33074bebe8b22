#include "tavlo/parser/layout/column_text.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "morvel_shared/floats.h"
#include "morvel_shared/thread_storage.h"

namespace tavlo::parser::column_text {
namespace {

namespace floats = morvel_shared::floats;

constinit thread_local uint64_t entry_reads_on_thread MORVEL_STATIC_TLS = 0;

constexpr float kInfinity = std::numeric_limits<float>::infinity();

// The count's test for one piece, as it stands: the range's bounds and the piece's that are not
// a number are skipped.
bool overlaps(const ColumnEntry& entry, float low, float high) {
  return floats::min_skip_nan(high, entry.high) > floats::max_skip_nan(low, entry.low);
}

// Counts of values under a bound over the prefixes of a list: level j holds the list sorted in
// blocks of 2^j, so any prefix is a few sorted blocks, one per bit of its length.
class PrefixCounts {
 public:
  explicit PrefixCounts(std::vector<float> values) {
    const size_t n = values.size();
    levels_.push_back(std::move(values));
    for (size_t block = 2; block / 2 < n; block *= 2) {
      const std::vector<float>& below = levels_.back();
      std::vector<float> level(n);
      for (size_t first = 0; first < n; first += block) {
        const size_t middle = std::min(n, first + block / 2);
        const size_t last = std::min(n, first + block);
        std::merge(below.begin() + static_cast<std::ptrdiff_t>(first),
                   below.begin() + static_cast<std::ptrdiff_t>(middle),
                   below.begin() + static_cast<std::ptrdiff_t>(middle),
                   below.begin() + static_cast<std::ptrdiff_t>(last),
                   level.begin() + static_cast<std::ptrdiff_t>(first));
      }
      levels_.push_back(std::move(level));
    }
  }

  // How many of the first `length` values are less than `bound`.
  size_t less_than(size_t length, float bound) const {
    size_t count = 0, first = 0;
    for (size_t j = levels_.size(); j-- > 0;) {
      const size_t block = size_t{1} << j;
      if ((length & block) == 0) continue;
      const auto begin = levels_[j].begin() + static_cast<std::ptrdiff_t>(first);
      count += static_cast<size_t>(
          std::lower_bound(begin, begin + static_cast<std::ptrdiff_t>(block), bound) - begin);
      ++entry_reads_on_thread;
      first += block;
    }
    return count;
  }

 private:
  std::vector<std::vector<float>> levels_;
};

}  // namespace

// A row's pieces, merged where they overlap or touch, are disjoint runs: the range overlaps a
// merged run with positive length exactly when it so overlaps one of its pieces, as the point
// where two pieces touch is all the run adds. A row counts when one of its runs overlaps the
// range, and the runs of a row that do are consecutive, so the rows counted are the runs that
// overlap less the gaps between two runs of a row that both do: a gap strictly inside the range.
struct ColumnText::Index {
  uint32_t limit_key = 0;  // the limit's bits, when one applies
  size_t entries = 0;      // the column's length when indexed

  struct Run {
    size_t row;
    float low, high;
  };
  std::vector<Run> runs;         // by row, then left to right
  std::vector<float> run_lows;   // ascending
  std::vector<float> run_highs;  // ascending
  std::vector<float> gap_lows;   // ascending; gap_highs in the same order
  std::unique_ptr<PrefixCounts> gap_highs;
  std::vector<ColumnEntry> odd;  // pieces with an edge that is not a number, tested one by one

  Index(const std::vector<ColumnEntry>& column_entries, bool apply_limit, float limit) {
    std::vector<ColumnEntry> kept;
    for (const ColumnEntry& entry : column_entries) {
      if (apply_limit && !(limit >= entry.high)) continue;
      if (std::isnan(entry.low) || std::isnan(entry.high)) {
        odd.push_back(entry);
      } else if (entry.low < entry.high) {
        // A piece of no positive length overlaps nothing.
        kept.push_back(entry);
      }
    }
    entry_reads_on_thread += column_entries.size();
    std::sort(kept.begin(), kept.end(), [](const ColumnEntry& a, const ColumnEntry& b) {
      return a.row != b.row ? a.row < b.row : a.low < b.low;
    });
    std::vector<std::pair<float, float>> gaps;
    for (const ColumnEntry& entry : kept) {
      if (!runs.empty() && runs.back().row == entry.row) {
        Run& last = runs.back();
        if (!(entry.low > last.high)) {
          last.high = std::max(last.high, entry.high);
          continue;
        }
      }
      runs.push_back({entry.row, entry.low, entry.high});
    }
    for (size_t k = 1; k < runs.size(); ++k) {
      if (runs[k].row == runs[k - 1].row) gaps.emplace_back(runs[k - 1].high, runs[k].low);
    }
    for (const Run& run : runs) {
      run_lows.push_back(run.low);
      run_highs.push_back(run.high);
    }
    std::sort(run_lows.begin(), run_lows.end());
    std::sort(run_highs.begin(), run_highs.end());
    std::sort(gaps.begin(), gaps.end());
    std::vector<float> highs;
    for (const auto& [gap_low, gap_high] : gaps) {
      gap_lows.push_back(gap_low);
      highs.push_back(gap_high);
    }
    if (!highs.empty()) gap_highs = std::make_unique<PrefixCounts>(std::move(highs));
  }

  // Whether `row` has a run overlapping low .. high (low < high, both numbers).
  bool row_counts(size_t row, float low, float high) const {
    const auto first = std::lower_bound(runs.begin(), runs.end(), row,
                                        [](const Run& run, size_t r) { return run.row < r; });
    // The runs of a row are disjoint and in order, so their right edges ascend too.
    const auto it = std::partition_point(
        first, runs.end(), [&](const Run& run) { return run.row == row && !(run.high > low); });
    entry_reads_on_thread += 2;
    return it != runs.end() && it->row == row && it->low < high;
  }

  size_t count(size_t except_row, float low, float high) const {
    ++entry_reads_on_thread;
    // Bounds that are not a number are skipped: against a piece with both edges, such a range
    // reaches as far as the piece does.
    const float from = std::isnan(low) ? -kInfinity : low;
    const float to = std::isnan(high) ? kInfinity : high;
    size_t rows = 0;
    if (from < to && !runs.empty()) {
      const auto lows_under = static_cast<size_t>(
          std::lower_bound(run_lows.begin(), run_lows.end(), to) - run_lows.begin());
      const auto ended = static_cast<size_t>(
          std::upper_bound(run_highs.begin(), run_highs.end(), from) - run_highs.begin());
      rows = lows_under - ended;
      if (gap_highs) {
        const auto past = static_cast<size_t>(
            std::upper_bound(gap_lows.begin(), gap_lows.end(), from) - gap_lows.begin());
        // Gaps with a low edge past `from` and a high edge under `to`.
        rows -= gap_highs->less_than(gap_lows.size(), to) - gap_highs->less_than(past, to);
      }
      entry_reads_on_thread += 3;
      if (rows > 0 && row_counts(except_row, from, to)) {
        --rows;
      }
    }
    if (!odd.empty()) {
      std::vector<size_t> more;
      for (const ColumnEntry& entry : odd) {
        if (entry.row == except_row || !overlaps(entry, low, high)) continue;
        if (from < to && row_counts(entry.row, from, to)) continue;
        more.push_back(entry.row);
      }
      entry_reads_on_thread += odd.size();
      std::sort(more.begin(), more.end());
      rows += static_cast<size_t>(std::unique(more.begin(), more.end()) - more.begin());
    }
    return rows;
  }
};

size_t ColumnText::rows_under(size_t column, size_t except_row, bool apply_limit, float limit,
                              float low, float high) const {
  if (column >= columns.size()) return 0;
  const std::vector<ColumnEntry>& entries = columns[column];
  if (entries.empty()) return 0;
  const uint32_t limit_key = apply_limit ? std::bit_cast<uint32_t>(limit) : 0;
  if (indexes_.size() < columns.size()) indexes_.resize(columns.size());
  std::shared_ptr<const Index>& slot =
      apply_limit ? indexes_[column].limited : indexes_[column].unlimited;
  if (!slot || slot->limit_key != limit_key || slot->entries != entries.size()) {
    auto made = std::make_shared<Index>(entries, apply_limit, limit);
    made->limit_key = limit_key;
    made->entries = entries.size();
    slot = std::move(made);
  }
  const Index* index = slot.get();
  return index->count(except_row, low, high);
}

uint64_t entry_reads() { return entry_reads_on_thread; }

}  // namespace tavlo::parser::column_text
