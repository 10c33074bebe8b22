// Clean-up pipeline throughput on ordinary extracted text and on hostile runs of dots and blanks.
#include <benchmark/benchmark.h>

#include "tavlo/render/cleanup.h"

namespace {

using tavlo::render::cleanup::CleanupPipeline;
using tavlo::render::options::CleanupOptions;

// Appends whole copies of one block until the text holds at least 1 MiB, so it overshoots by less
// than a block. The block mixes a ligature, a word hyphenated across lines, a lone page number, a
// bullet apart from its text, dot leaders and a table.
std::string ordinary_text() {
  std::string text;
  while (text.size() < 1 << 20) {
    text +=
        "## Section heading\n\nThe e\uFB03cient extraction of text from PDF pages often "
        "breaks para-\ngraphs into lines, and\nleaves page numbers behind.\n\n12\n\n"
        "\u25CF\nA bullet on its own line\n\nContents ......... 14\n\n| a | b |\n| 1 | 2 |\n\n";
  }
  return text;
}

std::string hostile_text(int kind) {
  std::string text;
  // A kind other than 0 or 1 gives single dots with no blank or newline between them: one unbroken
  // run of 102400.
  const char* piece = kind == 0   ? ". .. ....... ........   "
                      : kind == 1 ? "..... . ........\n"
                                  : ".";
  while (text.size() < 100 * 1024) text += piece;
  return text;
}

void BM_CleanupOrdinary(benchmark::State& state) {
  const std::string text = ordinary_text();
  const CleanupOptions options =
      state.range(0) == 0 ? CleanupOptions::standard() : CleanupOptions::aggressive();
  for (auto _ : state) {
    // The pipeline is built anew in each iteration, so its construction is timed too.
    benchmark::DoNotOptimize(CleanupPipeline(options).process(text));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(text.size()));
}

void BM_CleanupHostile(benchmark::State& state) {
  const std::string text = hostile_text(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(CleanupPipeline(CleanupOptions::aggressive()).process(text));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(text.size()));
}

BENCHMARK(BM_CleanupOrdinary)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
// DenseRange includes both ends, so kinds 0, 1 and 2 each run.
BENCHMARK(BM_CleanupHostile)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
