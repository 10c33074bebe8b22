// Page rendering throughput: pages of the corpus PDFs painted at 150 dpi and encoded as PNG,
// with pdftoppm and mutool timed on the same pages for comparison (printed after the benchmark
// table, pages per second).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "tavlo/parser/backend/raw_backend.h"
#include "tavlo/parser/raster/render.h"

namespace {

namespace fs = std::filesystem;
using tavlo::parser::backend::RawBackend;

// Move-only, because it owns its backend; the list in docs() therefore moves entries in. Keeping
// the backend open leaves parsing out of the repeated work.
struct Doc {
  std::string path;
  std::unique_ptr<RawBackend> backend;
  std::vector<uint32_t> pages;
};

constexpr size_t kMaxDocs = 12;
constexpr uint32_t kPagesPerDoc = 2;

// Loads the corpus on the first call and returns the same list afterwards, so the benchmark and
// the peer timing share one selection. The list is empty when the corpus directory does not exist.
std::vector<Doc>& docs() {
  static std::vector<Doc> all = [] {
    std::vector<Doc> out;
    std::vector<fs::path> paths;
    const fs::path root = fs::path(TAVLO_CORPUS_DIR);
    if (!fs::exists(root)) return out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
      if (e.path().extension() == ".pdf") paths.push_back(e.path());
    }
    // Directory iteration has no specified order; sorting makes the cut at kMaxDocs pick the same
    // files from an unchanged corpus.
    std::sort(paths.begin(), paths.end());
    for (const auto& p : paths) {
      // The cap counts loaded documents, not paths tried: a file that fails to load is skipped and
      // the next one takes its place.
      if (out.size() == kMaxDocs) break;
      std::ifstream in(p, std::ios::binary);
      std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                 std::istreambuf_iterator<char>());
      auto backend = RawBackend::load_bytes_with_password(bytes, std::nullopt);
      if (!backend) continue;
      Doc d{p.string(), std::move(*backend), {}};
      for (const auto& [number, id] : d.backend->pages()) {
        if (d.pages.size() == kPagesPerDoc) break;
        d.pages.push_back(number);
      }
      out.push_back(std::move(d));
    }
    return out;
  }();
  return all;
}

void BM_RenderCorpusPages(benchmark::State& state) {
  size_t pages = 0;
  for (auto _ : state) {
    for (auto& d : docs()) {
      for (uint32_t p : d.pages) {
        auto page = tavlo::parser::raster::render_page(*d.backend, p,
                                                       {150, tavlo::parser::raster::Region::Crop});
        // Encoding is part of the measured work, since the peers write PNG too.
        if (page) benchmark::DoNotOptimize(page->to_png());
        ++pages;
      }
    }
  }
  // The count runs over all iterations, and kIsRate divides it by the elapsed time, which
  // UseRealTime makes wall-clock time, like the peers' steady_clock.
  state.counters["pages_per_second"] =
      benchmark::Counter(static_cast<double>(pages), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RenderCorpusPages)->Unit(benchmark::kMillisecond)->UseRealTime();

// Runs the tool once per document, so process start-up and file writing count in its time. Any
// name other than "pdftoppm" selects the mutool command.
double peer_pages_per_second(const std::string& tool) {
  const auto out = fs::temp_directory_path() / "tavlo_raster_bench";
  size_t pages = 0;
  auto start = std::chrono::steady_clock::now();
  for (const auto& d : docs()) {
    // The page count serves as the last page number: two pages give "-f 1 -l 2" and "1-2".
    const std::string last = std::to_string(d.pages.size());
    std::string cmd =
        tool == "pdftoppm"
            ? "pdftoppm -q -png -r 150 -f 1 -l " + last + " '" + d.path + "' '" + out.string() + "'"
            : "mutool draw -q -r 150 -o '" + out.string() + "%d.png' '" + d.path + "' 1-" + last;
    // Pages count only when the command exits with 0, so a tool that is not installed reports 0.0
    // pages/s.
    if (std::system((cmd + " >/dev/null 2>&1").c_str()) == 0) pages += d.pages.size();
  }
  std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  return took.count() > 0 ? pages / took.count() : 0;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // This call also makes sure the corpus is loaded before the peers' clocks start.
  if (docs().empty()) return 0;
  std::printf("peers on the same pages: pdftoppm %.1f pages/s, mutool %.1f pages/s\n",
              peer_pages_per_second("pdftoppm"), peer_pages_per_second("mutool"));
  return 0;
}
