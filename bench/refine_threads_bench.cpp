// Markdown of the eight bench manuals (octave-doc's manual, the five R manuals of r-doc-pdf and the
// two documents from texlive-lang-arabic, which `scripts/install-deps --bench` installs), each
// converted eight times: by one host thread in turn, and by eight host threads at once, each of
// which converts every manual once (starting at a different one, so that the threads are busy
// together to the end), with the clean-up pass (flag 0x10) and without it (flag 0). The clean-up
// pass parses and rewrites the whole Markdown of a document: eight threads gain over one only while
// no lock makes them wait for each other, and spend about the CPU one thread spends only while the
// pass does not make and drop memory of the document's size at every step (the system then maps,
// faults in and unmaps pages, and flushes every processor's address cache of the process).
//
// Each run is timed in real time and in the CPU time of the whole process (all its threads); after
// the runs a summary gives, per flag, the eight threads' CPU time over one thread's and their
// speed-up.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tavlo.h"

namespace {

namespace fs = std::filesystem;

constexpr uint32_t kCleanup = 0x10;
constexpr size_t kConversions = 64;  // each manual eight times

struct DocumentDeleter {
  void operator()(TavloDocument* doc) const { tavlo_free_document(doc); }
};
using Document = std::unique_ptr<TavloDocument, DocumentDeleter>;

const char* const kManuals[] = {
    "/usr/share/doc/octave/octave.pdf",
    "/usr/share/R/doc/manual/R-FAQ.pdf",
    "/usr/share/R/doc/manual/R-admin.pdf",
    "/usr/share/R/doc/manual/R-data.pdf",
    "/usr/share/R/doc/manual/R-exts.pdf",
    "/usr/share/R/doc/manual/R-intro.pdf",
    "/usr/local/share/tavlo-bench/texnegar-doc.pdf",
    "/usr/local/share/tavlo-bench/texnegar-luatex-glyph.pdf",
};

// Parsed once for every benchmark; empty when a manual is missing or does not parse.
const std::vector<Document>& documents() {
  static const std::vector<Document> docs = [] {
    std::vector<Document> out;
    for (const char* path : kManuals) {
      if (!fs::exists(path)) return std::vector<Document>();
      Document doc(tavlo_parse_file(path));
      if (!doc) return std::vector<Document>();
      out.push_back(std::move(doc));
    }
    return out;
  }();
  return docs;
}

bool convert(const TavloDocument* doc, uint32_t flags) {
  char* md = tavlo_to_markdown(doc, flags);
  const bool ok = md != nullptr;
  tavlo_free_string(md);
  return ok;
}

double process_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double real_seconds() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

struct Best {
  double cpu = 0;
  double real = 0;
};
// Per (flags, threads): the least CPU and real time of one round, for the summary.
std::map<std::pair<uint32_t, int>, Best>& best_rounds() {
  static std::map<std::pair<uint32_t, int>, Best> rounds;
  return rounds;
}

// Arguments: the flag word, and the number of threads that share the conversions.
void BM_Markdown(benchmark::State& state) {
  const auto flags = static_cast<uint32_t>(state.range(0));
  const auto thread_count = static_cast<size_t>(state.range(1));
  const auto& docs = documents();
  if (docs.empty()) {
    state.SkipWithError(
        "a bench manual is missing or does not parse (scripts/install-deps --bench)");
    return;
  }
  Best& best = best_rounds()[{flags, static_cast<int>(thread_count)}];
  double cpu_total = 0;
  for (auto _ : state) {
    const double cpu_start = process_cpu_seconds();
    const double real_start = real_seconds();
    // Thread t converts manuals t, t + 1, ... of its share of the rotation.
    std::vector<char> ok(kConversions, 0);
    const auto share = [&](size_t t) {
      for (size_t n = t; n < kConversions; n += thread_count) {
        ok[n] = convert(docs[(n / docs.size() + n) % docs.size()].get(), flags);
      }
    };
    std::vector<std::thread> threads;
    for (size_t t = 1; t < thread_count; ++t) threads.emplace_back(share, t);
    share(0);
    for (auto& thread : threads) thread.join();
    const double cpu = process_cpu_seconds() - cpu_start;
    const double real = real_seconds() - real_start;
    cpu_total += cpu;
    if (best.cpu == 0 || cpu < best.cpu) best.cpu = cpu;
    if (best.real == 0 || real < best.real) best.real = real;
    if (std::count(ok.begin(), ok.end(), 0) != 0) state.SkipWithError("a conversion failed");
  }
  state.counters["process_cpu_ms"] =
      benchmark::Counter(cpu_total * 1e3 / static_cast<double>(state.iterations()));
}

BENCHMARK(BM_Markdown)
    ->ArgNames({"flags", "threads"})
    ->ArgsProduct({{0, kCleanup}, {1, 8}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(2);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // From the best round of each: how the eight threads compare with the one.
  const auto& rounds = best_rounds();
  for (const uint32_t flags : {0u, kCleanup}) {
    const auto one = rounds.find({flags, 1});
    const auto eight = rounds.find({flags, 8});
    if (one == rounds.end() || eight == rounds.end() || one->second.cpu == 0) continue;
    std::printf(
        "flags %#x: 8 threads spend %.2fx the CPU of 1 thread (%.0f ms vs %.0f ms), %.2fx its "
        "speed\n",
        flags, eight->second.cpu / one->second.cpu, eight->second.cpu * 1e3, one->second.cpu * 1e3,
        one->second.real / eight->second.real);
  }
  return 0;
}
