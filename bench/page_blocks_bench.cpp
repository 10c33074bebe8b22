// The table-free page layout (spans, page numbers, font statistics, lines in reading order,
// headings, blocks) per page of a long three-column corpus file, with the document loaded once.
// Prints pages per second.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "tavlo/parser/backend/raw_backend.h"
#include "tavlo/parser/layout/analyzer.h"

namespace {

namespace fs = std::filesystem;

// The federal register issue: 15 pages of three-column running text.
const fs::path& corpus_file() {
  // The two parent_path calls drop the file name and then the bench folder; ".." then steps out to
  // a sibling folder named shared. __FILE__ is fixed at compile time, so a relative one resolves
  // against the working directory.
  static const fs::path path = fs::path(__FILE__).parent_path().parent_path() / ".." / "shared" /
                               "corpus" / "pdfplumber" / "federal-register-2020-17221.pdf";
  return path;
}

std::vector<uint8_t> file_bytes() {
  // A file that cannot be opened yields no characters, so the result is empty, which the benchmark
  // tests for.
  std::ifstream in(corpus_file(), std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
}

void BM_ExtractPageBlocks(benchmark::State& state) {
  const auto bytes = file_bytes();
  if (bytes.empty()) {
    state.SkipWithError("corpus file missing");
    return;
  }
  auto backend = tavlo::parser::backend::RawBackend::load_bytes_with_password(bytes, std::nullopt);
  if (!backend) {
    state.SkipWithError("load failed");
    return;
  }
  const auto pages = (*backend)->pages();
  size_t blocks = 0;
  for (auto _ : state) {
    // Reset on each pass so that the counter reports the blocks of one pass, not a sum over
    // iterations.
    blocks = 0;
    for (const auto& [number, id] : pages) {
      // The back end is shared by all pages, but each page gets a new analyzer, whose construction
      // is timed too.
      tavlo::parser::layout::LayoutAnalyzer analyzer(**backend, false);
      auto result = analyzer.extract_page_blocks(number);
      if (!result) {
        state.SkipWithError("extraction failed");
        return;
      }
      blocks += result->size();
      benchmark::DoNotOptimize(result);
    }
  }
  state.counters["pages"] = static_cast<double>(pages.size());
  state.counters["blocks"] = static_cast<double>(blocks);
  // The value is the total number of pages handled; kIsRate makes the library divide it by the
  // elapsed time.
  state.counters["pages_per_second"] = benchmark::Counter(
      static_cast<double>(pages.size()) * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ExtractPageBlocks)->Unit(benchmark::kMillisecond)->MinTime(2.0);

class Reporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      // A run skipped before the counters are set has no "pages" entry and leaves the rate
      // unchanged.
      const auto pages = run.counters.find("pages");
      if (pages != run.counters.end() && run.GetAdjustedRealTime() > 0) {
        // Dividing by 1000 assumes the registered millisecond unit: 15 pages in 50 ms give 15 /
        // 0.05 = 300 pages per second.
        pages_per_second = pages->second.value / (run.GetAdjustedRealTime() / 1000.0);
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  double pages_per_second = 0;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // The rate is still 0 when no run reported pages, for example after a failed load.
  if (reporter.pages_per_second > 0) {
    fmt::print("extract_page_blocks: {:.1f} pages per second\n", reporter.pages_per_second);
  } else {
    fmt::print("the corpus file is not available: no rate\n");
  }
  benchmark::Shutdown();
  return 0;
}
