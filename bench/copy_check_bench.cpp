// What the text pass's check for glyphs drawn again in place costs: the spans of every page of a
// text-heavy manual (R-exts, which `scripts/install-deps --bench` installs), on one thread with
// the document loaded and its fonts decoded, with the check and without it. Prints both times
// and their ratio; the check is to cost a few percent at most.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tavlo/parser/backend/raw_backend.h"
#include "tavlo/parser/layout/analyzer.h"

namespace {

namespace fs = std::filesystem;

const fs::path kManual = "/usr/share/R/doc/manual/R-exts.pdf";

const std::vector<uint8_t>& file_bytes() {
  static const std::vector<uint8_t> bytes = [] {
    std::ifstream in(kManual, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
  }();
  return bytes;
}

void BM_ManualSpans(benchmark::State& state) {
  const bool weigh = state.range(0) != 0;
  if (file_bytes().empty()) {
    state.SkipWithError("R-exts.pdf missing: run scripts/install-deps --bench");
    return;
  }
  auto backend =
      tavlo::parser::backend::RawBackend::load_bytes_with_password(file_bytes(), std::nullopt);
  if (!backend) {
    state.SkipWithError("load failed");
    return;
  }
  const auto pages = (*backend)->pages();
  const auto all_pages = [&] {
    size_t spans = 0;
    for (const auto& [number, id] : pages) {
      tavlo::parser::layout::LayoutAnalyzer analyzer(**backend, false);
      analyzer.weigh_redrawn_glyphs = weigh;
      auto result = analyzer.extract_page_spans_and_lattice_grids(number);
      if (result) spans += result->spans.size();
    }
    return spans;
  };
  size_t spans = all_pages();  // the fonts decoded once, outside the timing
  for (auto _ : state) spans = all_pages();
  state.counters["pages"] = static_cast<double>(pages.size());
  state.counters["spans"] = static_cast<double>(spans);
}
BENCHMARK(BM_ManualSpans)
    ->ArgName("copy_check")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(3.0);

class Reporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      const bool with = run.benchmark_name().find("copy_check:1") != std::string::npos;
      (with ? with_ms : without_ms) = run.GetAdjustedCPUTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  double with_ms = 0;
  double without_ms = 0;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  if (reporter.with_ms > 0 && reporter.without_ms > 0) {
    fmt::print(
        "R-exts spans, one thread: {:.1f} ms with the copy check, {:.1f} ms without: {:.3f}\n",
        reporter.with_ms, reporter.without_ms, reporter.with_ms / reporter.without_ms);
  }
  benchmark::Shutdown();
  return 0;
}
