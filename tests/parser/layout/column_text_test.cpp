/*
 * Checks ColumnText::rows_under, which counts the distinct rows that have a piece of text in one
 * column overlapping a given range. The tests fill the public columns directly and then ask.
 * Answers are compared with hand-worked values and, on random columns, with a plain count that
 * tests every piece. The last test measures cost through the entry_reads() counter, so that a
 * correct but slow count fails too.
 */
#include "tavlo/parser/layout/column_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "morvel_shared/floats.h"

namespace {

using tavlo::parser::column_text::ColumnEntry;
using tavlo::parser::column_text::ColumnText;

TEST(ColumnText, RowsUnder) {
  ColumnText text;
  // Each entry is {row, low, high}. Column 0 holds five pieces of four rows, row 1 having two, so
  // counting pieces instead of rows gives a different answer.
  text.columns = {
      {{0, 10, 50}, {1, 12, 40}, {1, 60, 80}, {2, 30, 70}, {3, 0, 20}},
      {},
  };
  struct Case {
    const char* name;
    size_t column;
    size_t except;
    bool limit_applies;
    float limit;
    float low, high;
    size_t rows;
  };
  // Row 99 does not exist, so leaving it out changes nothing. Range 35 to 65 meets row 0, both
  // pieces of row 1 and row 2, hence 3. A limit of 50 drops the pieces ending at 80 and 70, but
  // row 1 still counts through its piece ending at 40.
  const Case cases[] = {
      {"column past the last", 2, 99, false, 0, 0, 100, 0},
      {"empty column", 1, 99, false, 0, 0, 100, 0},
      {"all rows overlap", 0, 99, false, 0, 0, 100, 4},
      {"two entries of one row count once", 0, 99, false, 0, 35, 65, 3},
      {"the left-out row is never counted", 0, 1, false, 0, 35, 65, 2},
      {"touching is not overlapping", 0, 99, false, 0, 20, 25, 2},  // row 3 ends at 20
      {"a limit leaves out entries that end beyond it", 0, 99, true, 50, 0, 100, 3},
      {"limit equal to an entry's end keeps it", 0, 99, true, 40, 0, 100, 2},
      {"range not a number: its bounds are skipped", 0, 99, false, 0, NAN, NAN, 4},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(text.rows_under(c.column, c.except, c.limit_applies, c.limit, c.low, c.high), c.rows)
        << c.name;
  }
}

// The count as it reads: every piece of the column tested, its rows counted once.
size_t rows_under_by_definition(const ColumnText& text, size_t column, size_t except_row,
                                bool apply_limit, float limit, float low, float high) {
  namespace floats = morvel_shared::floats;
  if (column >= text.columns.size()) return 0;
  std::vector<size_t> rows;
  for (const ColumnEntry& entry : text.columns[column]) {
    if (entry.row == except_row) continue;
    // Written as a negated >= so that a limit or an end that is not a number leaves the piece out;
    // entry.high > limit would keep it.
    if (apply_limit && !(limit >= entry.high)) continue;
    // The overlap must have a positive length: range 20 to 25 against a piece 0 to 20 compares 20
    // > 20 and fails. A bound that is not a number yields to the other one.
    if (!(floats::min_skip_nan(high, entry.high) > floats::max_skip_nan(low, entry.low))) continue;
    rows.push_back(entry.row);
  }
  // std::unique drops only neighbouring duplicates, so the rows have to be sorted first.
  std::sort(rows.begin(), rows.end());
  return static_cast<size_t>(std::unique(rows.begin(), rows.end()) - rows.begin());
}

// Rows of a few pieces each on a coarse grid of edges, so that pieces of one row overlap, touch
// or stand apart, and ranges meet them at their edges; some edges are not numbers, infinite or
// of either sign of zero.
TEST(ColumnText, RowsUnderCountsAsItsDefinition) {
  const float odd_values[] = {std::numeric_limits<float>::quiet_NaN(),
                              std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(), -0.0f, 0.0f};
  for (uint32_t seed = 1; seed <= 400; ++seed) {
    std::mt19937 rng(seed);
    const auto pick = [&](uint32_t bound) { return static_cast<int>(rng() % bound); };
    // One seed in four mixes in the odd values; the others keep to whole-number edges, where ties
    // are frequent.
    const bool odd = seed % 4 == 0;
    const auto edge = [&] {
      if (odd && pick(8) == 0) return odd_values[pick(std::size(odd_values))];
      return static_cast<float>(pick(24));
    };
    ColumnText text;
    text.columns.resize(2);
    for (auto& column : text.columns) {
      const int rows = pick(12);
      for (int r = 0; r < rows; ++r) {
        const int pieces = 1 + pick(4);
        for (int k = 0; k < pieces; ++k) {
          const float low = edge();
          // Mostly a width of 0 to 5, so empty pieces occur; one time in six the end is drawn
          // freely and may lie below the start.
          const float high = pick(6) == 0 ? edge() : low + static_cast<float>(pick(6));
          // The row is drawn anew for each piece, so a column's entries are not in row order and a
          // row's pieces may lie far apart.
          column.push_back({static_cast<size_t>(pick(8)), low, high});
        }
      }
    }
    // All sixty questions go to the same object, so an answer that depended on earlier ones would
    // show.
    for (int q = 0; q < 60; ++q) {
      // Column 2 is past the last one, and row 8 below matches no piece, since rows run from 0 to
      // 7.
      const size_t column = static_cast<size_t>(pick(3));
      const size_t except = static_cast<size_t>(pick(9));
      const bool apply_limit = pick(2) == 0;
      const float limit = edge();
      const float low = edge();
      const float high = pick(3) == 0 ? edge() : low + static_cast<float>(pick(10));
      ASSERT_EQ(text.rows_under(column, except, apply_limit, limit, low, high),
                rows_under_by_definition(text, column, except, apply_limit, limit, low, high))
          << "seed " << seed << ", column " << column << ", except " << except << ", limit "
          << apply_limit << " " << limit << ", range " << low << " .. " << high;
    }
  }
}

// A column that grows after a count is counted again in full.
TEST(ColumnText, RowsUnderSeesPiecesAddedAfterACount) {
  ColumnText text;
  text.columns = {{{0, 10, 20}}};
  EXPECT_EQ(text.rows_under(0, 9, false, 0, 0, 100), 1u);
  // The piece goes straight into the vector, with no call to announce it; the next count has to
  // notice the change by itself.
  text.columns[0].push_back({1, 30, 40});
  EXPECT_EQ(text.rows_under(0, 9, false, 0, 0, 100), 2u);
  EXPECT_EQ(text.rows_under(0, 9, true, 25, 0, 100), 1u);
  EXPECT_EQ(text.rows_under(0, 9, true, 45, 0, 100), 2u);
}

// A grid of `rows` rows of `columns` cells, each cell's text asked about in its own column and
// the next, as the grid builders ask: the count reads a few pieces per ask, not the column.
uint64_t entries_read_placing_a_grid(size_t rows, size_t columns) {
  ColumnText text;
  text.columns.resize(columns);
  for (size_t r = 0; r < rows; ++r) {
    for (size_t c = 0; c < columns; ++c) {
      // Pieces of column c start at 30c to 30c + 2 and end by 30c + 18, so the rows of a column
      // all overlap one another and never reach the next column.
      const float x = 30.0f * static_cast<float>(c) + static_cast<float>(r % 3);
      text.columns[c].push_back({r, x, x + 12.0f + static_cast<float>(r % 5)});
    }
  }
  // The counter is a running total, so only the difference across the questions is used.
  const uint64_t before = tavlo::parser::column_text::entry_reads();
  size_t counted = 0;
  for (size_t r = 0; r < rows; ++r) {
    for (size_t c = 0; c < columns; ++c) {
      const float x = 30.0f * static_cast<float>(c) + static_cast<float>(r % 3);
      counted += text.rows_under(c, r, true, 30.0f * static_cast<float>(c + 1), x, x + 12.0f);
      counted += text.rows_under(c + 1, r, false, 0, x, x + 12.0f);
    }
  }
  // In its own column each cell meets every other row, and the next column adds nothing: for 1000
  // rows of 4 columns, 4 * 1000 * 999.
  EXPECT_EQ(counted, columns * rows * (rows - 1));
  return tavlo::parser::column_text::entry_reads() - before;
}

TEST(ColumnText, PlacingAGridCostsAboutItsPiecesOnce) {
  const uint64_t some = entries_read_placing_a_grid(1000, 4);
  const uint64_t twice = entries_read_placing_a_grid(2000, 4);
  // Without this a counter stuck at zero would pass the ratio below.
  EXPECT_GT(some, 0u);
  // Twice the rows should read about twice the pieces; scanning the whole column for each question
  // would read four times as many.
  EXPECT_LE(static_cast<double>(twice), 2.3 * static_cast<double>(some))
      << some << " pieces read, then " << twice;
}

}  // namespace
