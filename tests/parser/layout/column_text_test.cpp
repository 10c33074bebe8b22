#include "tavlo/parser/layout/column_text.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

using tavlo::parser::column_text::ColumnText;

TEST(ColumnText, RowsUnder) {
  ColumnText text;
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

}  // namespace
