// Reading order of a dense page: boxes and thresholds from about 5,000 spans, then the XY-cut
// segmentation, reported as spans per second. Spans are single glyphs, as many producers emit
// them (the segmentation runs before runs are coalesced): one page is two columns of ragged
// text under a title with a full-width line between two sections, the other a table of ten
// columns and a hundred rows. Two more shapes grow with their argument, to show how the cost
// grows with a page's spans: a grid of small cells and a long row of axis labels.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tavlo/parser/layout/text_span.h"
#include "tavlo/parser/layout/xycut/xycut.h"
#include "tavlo/parser/layout/xycut_boxes.h"

namespace {

using tavlo::parser::layout::TextSpan;

// Glyph widths and word lengths from a fixed sequence, so every run sees the same page.
class Sequence {
 public:
  uint32_t next(uint32_t bound) {
    state_ = state_ * 1664525u + 1013904223u;
    return (state_ >> 8) % bound;
  }

 private:
  uint32_t state_ = 12345;
};

TextSpan glyph(float x, float y, float width, float size) {
  TextSpan span("a", "Times-Roman", x, y, size);
  span.width = width;
  span.width_known = true;
  return span;
}

// Glyphs of ragged words from x to right, on one baseline.
void text_line(std::vector<TextSpan>& spans, Sequence& seq, float x, float right, float y,
               float size) {
  while (true) {
    const uint32_t letters = 2 + seq.next(8);
    for (uint32_t i = 0; i < letters; ++i) {
      const float w = size * (0.3f + 0.05f * static_cast<float>(seq.next(8)));
      if (x + w > right) return;
      spans.push_back(glyph(x, y, w, size));
      x += w;
    }
    x += 0.25f * size;
  }
}

std::vector<TextSpan> two_column_page() {
  Sequence seq;
  std::vector<TextSpan> spans;
  text_line(spans, seq, 150, 450, 780, 18);
  for (int section = 0; section < 2; ++section) {
    const float top = section == 0 ? 750.0f : 410.0f;
    for (int line = 0; line < 25; ++line) {
      const float y = top - 12.0f * static_cast<float>(line);
      text_line(spans, seq, 36, 286, y, 10);
      text_line(spans, seq, 312, 562, y, 10);
    }
    if (section == 0) text_line(spans, seq, 36, 562, 400 + 22, 10);
  }
  return spans;
}

std::vector<TextSpan> table_page() {
  Sequence seq;
  std::vector<TextSpan> spans;
  for (int row = 0; row < 100; ++row) {
    for (int column = 0; column < 10; ++column) {
      float x = 30.0f + 55.0f * static_cast<float>(column);
      for (int i = 0; i < 5; ++i) {
        const float w = 6.0f * (0.3f + 0.05f * static_cast<float>(seq.next(8)));
        spans.push_back(glyph(x, 780.0f - 7.0f * static_cast<float>(row), w, 6));
        x += w;
      }
    }
  }
  return spans;
}

// A page of `cells` small cells in a square grid, a little more than two gutters apart across
// and a line apart down: many narrow gutters, none of them between columns of text.
std::vector<TextSpan> small_cells_page(int cells) {
  std::vector<TextSpan> spans;
  int side = 1;
  while (side * side < cells) ++side;
  for (int i = 0; i < cells; ++i) {
    const float x = 22.0f * static_cast<float>(i % side);
    const float y = 10000.0f - 12.0f * static_cast<float>(i / side);
    spans.push_back(glyph(x, y, 8, 8));
  }
  return spans;
}

// Tick labels along one axis, a little more than a gutter apart: one long line that every narrow
// gutter between two labels would split.
std::vector<TextSpan> axis_labels_page(int labels) {
  std::vector<TextSpan> spans;
  for (int i = 0; i < labels; ++i) {
    const float lift = i % 2 == 0 ? 0.0f : 1.5f;
    spans.push_back(glyph(11.0f * static_cast<float>(i), 100.0f + lift, 6, 8));
  }
  return spans;
}

void segment(benchmark::State& state, const std::vector<TextSpan>& spans) {
  size_t groups = 0;
  for (auto _ : state) {
    const auto boxes = tavlo::parser::layout::xycut_blocks(spans);
    const auto config = tavlo::parser::layout::xycut_config(spans);
    const auto segmentation = tavlo::parser::xycut::xycut_partition(boxes, config);
    groups = segmentation.groups.size();
    benchmark::DoNotOptimize(segmentation);
  }
  state.counters["spans"] = static_cast<double>(spans.size());
  state.counters["groups"] = static_cast<double>(groups);
  state.counters["spans_per_second"] = benchmark::Counter(
      static_cast<double>(spans.size()), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_TwoColumnPage(benchmark::State& state) { segment(state, two_column_page()); }
void BM_TablePage(benchmark::State& state) { segment(state, table_page()); }
void BM_SmallCellsPage(benchmark::State& state) {
  segment(state, small_cells_page(static_cast<int>(state.range(0))));
}
void BM_AxisLabelsPage(benchmark::State& state) {
  segment(state, axis_labels_page(static_cast<int>(state.range(0))));
}

}  // namespace

BENCHMARK(BM_TwoColumnPage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TablePage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SmallCellsPage)
    ->Unit(benchmark::kMillisecond)
    ->Arg(12500)
    ->Arg(25000)
    ->Arg(50000)
    ->Arg(100000);
BENCHMARK(BM_AxisLabelsPage)
    ->Unit(benchmark::kMillisecond)
    ->Arg(2500)
    ->Arg(5000)
    ->Arg(10000)
    ->Arg(20000);

BENCHMARK_MAIN();
