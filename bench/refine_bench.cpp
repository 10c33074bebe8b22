// Markdown refinement throughput over a synthetic rendered document: headings that repeat,
// paragraphs with emphasis and links, pipe tables (one without its delimiter row), lists.
#include <benchmark/benchmark.h>

#include <string>

#include "morvel_shared/refine/refine.h"
#include "tavlo/limits.h"

namespace {

std::string synthetic_markdown(int pages) {
  std::string md = "---\ntitle: \"Synthetic\"\ntitle: \"Synthetic\"\npages: 3\n---\n\n";
  for (int n = 1; n <= pages; ++n) {
    md += "<!-- page " + std::to_string(n) + " -->\n\n## Results\n\n";
    for (int p = 0; p < 8; ++p) {
      md += "Lorem *ipsum* dolor sit **amet**, see [the figure](images\\\\fig_" +
            std::to_string(p) + ".png) and a\\_b \\| c for details.\n\n";
    }
    md += "| Name | Value |\n| a | 1 |\n| b | 2 | 3 |\n\n- first\n- second\n\n";
  }
  return md;
}

void BM_Refine(benchmark::State& state) {
  const std::string md = synthetic_markdown(static_cast<int>(state.range(0)));
  for (auto _ : state)
    benchmark::DoNotOptimize(
        morvel_shared::refine::refine(md, tavlo::limits::kMaxRefineNestingDepth));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(md.size()));
}
BENCHMARK(BM_Refine)->Arg(10)->Arg(300)->Arg(1000);

}  // namespace

BENCHMARK_MAIN();
