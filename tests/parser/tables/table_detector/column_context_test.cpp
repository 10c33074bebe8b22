// The reading context of table detection: the boundary a candidate region's rows cross between
// reading regions, worked out from outlines of the regions, against the search over all their
// boxes that defines it, and what a page of many candidates costs.
#include "tavlo/parser/tables/table_detector/column_context.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "morvel_shared/floats.h"
#include "support/span_builder.h"
#include "tavlo/parser/layout/xycut/xycut.h"
#include "tavlo/parser/layout/xycut_boxes.h"

namespace {

using tavlo::parser::layout::TextSpan;
using tavlo::parser::table_detector::ColumnContext;
using tavlo::parser::table_detector::group_into_rows;
using tavlo::parser::table_detector::TableRowData;
using tavlo_test::Span;
namespace xycut = tavlo::parser::xycut;
namespace floats = morvel_shared::floats;

// The boundary as defined: the text-column gutter of all boxes of the regions the rows touch,
// else their side strip.
std::optional<float> boundary_by_definition(const ColumnContext& context,
                                            std::span<const TableRowData> rows,
                                            std::span<const TextSpan> spans) {
  std::set<size_t> touched;
  for (const auto& row : rows) {
    for (const size_t i : row.span_indices) touched.insert(context.group_of_span.at(i));
  }
  if (touched.size() < 2) return std::nullopt;
  std::vector<xycut::Block> boxes;
  for (const size_t g : touched) {
    for (const size_t i : context.groups.at(g)) {
      boxes.push_back(tavlo::parser::layout::xycut_block(spans[i]));
    }
  }
  float min_x = std::nanf("");
  float max_right = std::nanf("");
  for (const auto& b : boxes) {
    min_x = floats::min_skip_nan(min_x, b.x);
    max_right = floats::max_skip_nan(max_right, b.x + b.width);
  }
  if (const auto gutter = xycut::text_column_gutter(boxes, context.config.min_gutter)) {
    return gutter;
  }
  return xycut::margin_strip(boxes, min_x, max_right, context.config.min_gutter);
}

std::string word(std::mt19937& rng, int low, int high) {
  const int letters = low + static_cast<int>(rng() % static_cast<uint32_t>(high - low + 1));
  std::string w;
  for (int k = 0; k < letters; ++k) w += static_cast<char>('a' + rng() % 26);
  return w;
}

// Words of 1 to 12 letters in `columns` short columns, each with its own row step and offset,
// so that no two columns share their baselines throughout.
std::vector<TextSpan> irregular_grid(size_t words, size_t columns = 40) {
  std::mt19937 rng(2);
  const size_t per_column = (words + columns - 1) / columns;
  std::vector<TextSpan> spans;
  for (size_t i = 0; i < words; ++i) {
    const size_t c = i / per_column;
    const size_t k = i % per_column;
    const float step = 9.0f + 0.37f * static_cast<float>(c);
    const float y = 60000.0f - 0.61f * static_cast<float>(c) - static_cast<float>(k) * step;
    const std::string w = word(rng, 1, 12);
    spans.push_back(Span(w)
                        .at(20.0f + 70.0f * static_cast<float>(c), y)
                        .size(5)
                        .width(2.6f * static_cast<float>(w.size()))
                        .build());
  }
  return spans;
}

// Paragraphs of full lines with a one-word note beside some of them in a narrow margin, on the
// line's baseline (`on_baseline`) or between two; and a second column of text to the right.
std::vector<TextSpan> notes_beside_text(std::mt19937& rng, bool on_baseline, bool second_column) {
  std::vector<TextSpan> spans;
  float y = 700.0f;
  for (int line = 0; line < 40; ++line) {
    std::string text;
    for (int k = 0; k < 9; ++k) text += word(rng, 2, 8) + " ";
    text.pop_back();
    const float width = line % 5 == 4 ? 120.0f : 300.0f + static_cast<float>(rng() % 20);
    spans.push_back(Span(text).at(100, y).size(10).width(width).build());
    if (second_column) {
      spans.push_back(Span(text).at(450, y - 1.0f).size(10).width(width * 0.8f).build());
    }
    if (rng() % 3 == 0) {
      const float note_y = on_baseline ? y : y - 6.0f;
      spans.push_back(Span(word(rng, 3, 7)).at(30, note_y).size(8).width(30).build());
    }
    y -= line % 5 == 4 ? 18.0f : 12.0f;
  }
  return spans;
}

// Runs of rows the detector might take as regions: every run of up to `longest` rows from every
// `every`-th row.
std::vector<std::pair<size_t, size_t>> row_runs(size_t rows, size_t longest, size_t every) {
  std::vector<std::pair<size_t, size_t>> runs;
  for (size_t first = 0; first < rows; first += every) {
    for (size_t len = 1; len <= longest && first + len <= rows; ++len) {
      runs.push_back({first, first + len});
    }
  }
  return runs;
}

TEST(ColumnContext, TheBoundaryOfOutlinesIsTheBoundaryOfAllBoxes) {
  struct Case {
    const char* name;
    std::vector<TextSpan> spans;
  };
  std::vector<Case> cases;
  cases.push_back({"irregular grid", irregular_grid(1200)});
  cases.push_back({"two columns of the grid", irregular_grid(120, 2)});
  cases.push_back({"five columns of the grid", irregular_grid(300, 5)});
  for (uint32_t seed = 1; seed <= 6; ++seed) {
    std::mt19937 rng(seed);
    cases.push_back({"notes between baselines", notes_beside_text(rng, false, seed % 2 == 0)});
    cases.push_back({"notes on baselines", notes_beside_text(rng, true, seed % 2 == 0)});
  }
  size_t found = 0, none = 0;
  for (const Case& c : cases) {
    ColumnContext context = ColumnContext::of(c.spans);
    // Every candidate from the outlines, however few its boxes.
    context.boxes_searched_whole = 0;
    const auto rows = group_into_rows(c.spans, 0.4f);
    for (const auto& [first, last] : row_runs(rows.size(), 12, 3)) {
      const std::span<const TableRowData> run(rows.data() + first, last - first);
      const auto expected = boundary_by_definition(context, run, c.spans);
      const auto actual = context.boundary_straddled_by(run, c.spans);
      ASSERT_EQ(actual.has_value(), expected.has_value())
          << c.name << ", rows " << first << ".." << last;
      if (actual) {
        ASSERT_EQ(std::bit_cast<uint32_t>(*actual), std::bit_cast<uint32_t>(*expected))
            << c.name << ", rows " << first << ".." << last;
      }
      ++(actual ? found : none);
    }
  }
  // Both answers are common, so the agreement says something about each.
  EXPECT_GT(found, 100u);
  EXPECT_GT(none, 100u);
}

}  // namespace
