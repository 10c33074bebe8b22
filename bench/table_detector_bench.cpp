// Text-alignment table detection of a dense page, reported as spans per second: one page is a
// table of eight columns and 120 rows (word spans, right-aligned figures) between paragraphs of
// running text, the other two text columns of running text with a block of figures across both,
// which the detector must split at the gutter and detect again on each side.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tavlo/parser/layout/text_span.h"
#include "tavlo/parser/tables/table_detector/detector.h"

namespace {

using tavlo::parser::layout::TextSpan;
using tavlo::parser::table_detector::TableDetector;

// Words and figures from a fixed sequence, so every run sees the same page.
class Sequence {
 public:
  uint32_t next(uint32_t bound) {
    state_ = state_ * 1664525u + 1013904223u;
    return (state_ >> 8) % bound;
  }

 private:
  uint32_t state_ = 4242;
};

TextSpan word(std::string text, float x, float y, float size) {
  const float width = 0.5f * size * static_cast<float>(text.size());
  TextSpan span(std::move(text), "Helvetica", x, y, size);
  span.width = width;
  span.width_known = true;
  return span;
}

// Words from x to right on one baseline, one span each.
void text_line(std::vector<TextSpan>& spans, Sequence& seq, float x, float right, float y) {
  static const char* const kWords[] = {"the",    "table", "of",   "results", "shows", "that", "a",
                                       "figure", "rose",  "over", "year",    "and",   "fell"};
  while (true) {
    std::string text = kWords[seq.next(13)];
    const float w = 5.0f * static_cast<float>(text.size());
    if (x + w > right) return;
    spans.push_back(word(std::move(text), x, y, 10));
    x += w + 2.5f;
  }
}

std::string figure(Sequence& seq) { return std::to_string(1 + seq.next(99999)); }

std::vector<TextSpan> table_page() {
  Sequence seq;
  std::vector<TextSpan> spans;
  for (int line = 0; line < 4; ++line) text_line(spans, seq, 36, 560, 1500.0f - 12.0f * line);
  for (int row = 0; row < 120; ++row) {
    const float y = 1440.0f - 11.0f * static_cast<float>(row);
    spans.push_back(word("Item " + std::to_string(row), 36, y, 9));
    for (int column = 1; column < 8; ++column) {
      // Right-aligned at 100 + 60 * column.
      TextSpan span = word(figure(seq), 0, y, 9);
      span.x = 100.0f + 60.0f * static_cast<float>(column) - span.width;
      spans.push_back(std::move(span));
    }
  }
  for (int line = 0; line < 4; ++line) text_line(spans, seq, 36, 560, 100.0f - 12.0f * line);
  return spans;
}

std::vector<TextSpan> two_column_page() {
  Sequence seq;
  std::vector<TextSpan> spans;
  for (int line = 0; line < 40; ++line) {
    const float y = 760.0f - 12.0f * static_cast<float>(line);
    text_line(spans, seq, 36, 286, y);
    text_line(spans, seq, 312, 562, y);
  }
  for (int row = 0; row < 20; ++row) {
    const float y = 270.0f - 12.0f * static_cast<float>(row);
    for (const float x : {36.0f, 120.0f, 200.0f, 312.0f, 396.0f, 476.0f}) {
      spans.push_back(word(figure(seq), x, y, 10));
    }
  }
  return spans;
}

void detect(benchmark::State& state, const std::vector<TextSpan>& spans) {
  const TableDetector detector;
  size_t tables = 0;
  for (auto _ : state) {
    auto detection = detector.detect(spans);
    tables = detection.tables.size();
    for (const auto& table : detection.tables) {
      benchmark::DoNotOptimize(TableDetector::to_table_model(table));
    }
    benchmark::DoNotOptimize(detection);
  }
  state.counters["spans"] = static_cast<double>(spans.size());
  state.counters["tables"] = static_cast<double>(tables);
  state.counters["spans_per_second"] = benchmark::Counter(
      static_cast<double>(spans.size()), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_TablePage(benchmark::State& state) { detect(state, table_page()); }
void BM_TwoColumnPage(benchmark::State& state) { detect(state, two_column_page()); }

}  // namespace

BENCHMARK(BM_TablePage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TwoColumnPage)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
