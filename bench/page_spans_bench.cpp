// Page span extraction (form expansion, both interpreter passes, coverage) per page of a large
// text-heavy corpus file, against `pdftotext` on the same pages. Both sides start from the file's
// bytes: our time includes loading the document and decoding its fonts, as pdftotext's does.
// Prints the per-page times and their ratio.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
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
  static const fs::path path = fs::path(__FILE__).parent_path().parent_path() / ".." / "shared" /
                               "corpus" / "pdfplumber" / "federal-register-2020-17221.pdf";
  return path;
}

const std::vector<uint8_t>& file_bytes() {
  static const std::vector<uint8_t> bytes = [] {
    std::ifstream in(corpus_file(), std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
  }();
  return bytes;
}

size_t page_count = 0;

// Every page's spans, from a freshly loaded back end; the number of spans.
std::optional<size_t> extract_all(const std::vector<uint8_t>& bytes) {
  auto backend = tavlo::parser::backend::RawBackend::load_bytes_with_password(bytes, std::nullopt);
  if (!backend) return std::nullopt;
  size_t spans = 0;
  const auto pages = (*backend)->pages();
  page_count = pages.size();
  for (const auto& [number, id] : pages) {
    tavlo::parser::layout::LayoutAnalyzer analyzer(**backend, false);
    auto result = analyzer.extract_page_spans_and_lattice_grids(number);
    if (!result) return std::nullopt;
    spans += result->spans.size();
  }
  return spans;
}

void BM_PageSpansFromBytes(benchmark::State& state) {
  const auto& bytes = file_bytes();
  if (bytes.empty()) {
    state.SkipWithError("corpus file missing");
    return;
  }
  size_t spans = 0;
  for (auto _ : state) {
    const auto n = extract_all(bytes);
    if (!n) {
      state.SkipWithError("extraction failed");
      return;
    }
    spans = *n;
  }
  state.counters["pages"] = static_cast<double>(page_count);
  state.counters["spans"] = static_cast<double>(spans);
}
BENCHMARK(BM_PageSpansFromBytes)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Extraction alone, with the document loaded and its font caches warm.
void BM_PageSpansWarm(benchmark::State& state) {
  auto backend =
      tavlo::parser::backend::RawBackend::load_bytes_with_password(file_bytes(), std::nullopt);
  if (!backend) {
    state.SkipWithError("load failed");
    return;
  }
  const auto pages = (*backend)->pages();
  for (auto _ : state) {
    for (const auto& [number, id] : pages) {
      tavlo::parser::layout::LayoutAnalyzer analyzer(**backend, false);
      benchmark::DoNotOptimize(analyzer.extract_page_spans_and_lattice_grids(number));
    }
  }
  state.counters["pages"] = static_cast<double>(pages.size());
}
BENCHMARK(BM_PageSpansWarm)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Best of several runs of pdftotext over the same pages, in milliseconds; negative when it
// cannot run.
double pdftotext_ms(size_t pages) {
  double best = -1;
  for (int i = 0; i < 7; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const int rc = std::system(
        fmt::format("pdftotext -q -f 1 -l {} '{}' /dev/null", pages, corpus_file().string())
            .c_str());
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (rc != 0) return -1;
    best = best < 0 ? ms : std::min(best, ms);
  }
  return best;
}

class Reporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      if (run.benchmark_name().find("FromBytes") != std::string::npos) {
        from_bytes_ms = run.GetAdjustedRealTime();
      } else {
        warm_ms = run.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  double from_bytes_ms = 0;
  double warm_ms = 0;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double peer = page_count > 0 ? pdftotext_ms(page_count) : -1;
  if (peer > 0 && reporter.from_bytes_ms > 0) {
    const double n = static_cast<double>(page_count);
    fmt::print(
        "{} pages: spans {:.2f} ms/page from the bytes ({:.2f} ms/page warm), pdftotext {:.2f} "
        "ms/page, ratio {:.3f}\n",
        page_count, reporter.from_bytes_ms / n, reporter.warm_ms / n, peer / n,
        reporter.from_bytes_ms / peer);
  } else {
    fmt::print("pdftotext or the corpus file not available: no ratio\n");
  }
  benchmark::Shutdown();
  return 0;
}
