// Inflate throughput of the FlateDecode path against plain zlib `uncompress` on the same 50 MB
// of page-content-like text. Prints the ratio of the two times (target: at most 1.1).
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <zlib.h>

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "tavlo/parser/raw/stream.h"

namespace {

using tavlo::parser::raw::PdfDict;
using tavlo::parser::raw::PdfObject;

constexpr size_t kPlainSize = 50u << 20;

const std::vector<uint8_t>& plain() {
  static const std::vector<uint8_t> data = [] {
    std::vector<uint8_t> out;
    out.reserve(kPlainSize + 256);
    std::mt19937 rng(42);
    while (out.size() < kPlainSize) {
      const auto line =
          fmt::format("BT /F{} {} Tf {} {} Td ({}) Tj ET {} {} {} {} re f\n", rng() % 8,
                      6 + rng() % 12, rng() % 600, rng() % 800,
                      std::string(1 + rng() % 30, static_cast<char>('a' + rng() % 26)), rng() % 600,
                      rng() % 800, rng() % 100, rng() % 40);
      out.insert(out.end(), line.begin(), line.end());
    }
    out.resize(kPlainSize);
    return out;
  }();
  return data;
}

const std::vector<uint8_t>& compressed() {
  static const std::vector<uint8_t> data = [] {
    const auto& p = plain();
    uLongf len = compressBound(p.size());
    std::vector<uint8_t> out(len);
    compress2(out.data(), &len, p.data(), p.size(), 6);
    out.resize(len);
    return out;
  }();
  return data;
}

// uncompress into a fresh buffer of the known size, as a caller decoding one stream would.
void BM_ZlibUncompress(benchmark::State& state) {
  const auto& in = compressed();
  for (auto _ : state) {
    std::vector<uint8_t> out(kPlainSize);
    uLongf len = out.size();
    if (uncompress(out.data(), &len, in.data(), in.size()) != Z_OK) state.SkipWithError("zlib");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPlainSize));
}

// The inflate work alone: the output buffer is allocated and touched once, outside the loop.
void BM_ZlibUncompressReusedBuffer(benchmark::State& state) {
  const auto& in = compressed();
  std::vector<uint8_t> out(kPlainSize);
  for (auto _ : state) {
    uLongf len = out.size();
    if (uncompress(out.data(), &len, in.data(), in.size()) != Z_OK) state.SkipWithError("zlib");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPlainSize));
}

void BM_FlateDecode(benchmark::State& state) {
  const auto& in = compressed();
  PdfDict dict;
  dict.entries["Filter"] = PdfObject::name("FlateDecode");
  for (auto _ : state) {
    tavlo::parser::raw::stream::OutputBudget budget;
    auto out = tavlo::parser::raw::stream::decompress(in, dict, budget);
    if (!out.ok() || out->size() != kPlainSize) state.SkipWithError("FlateDecode");
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPlainSize));
}

BENCHMARK(BM_ZlibUncompress)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ZlibUncompressReusedBuffer)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_FlateDecode)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Keeps each benchmark's time per iteration so the ratio can be printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) times_[run.benchmark_name()] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  double time(const std::string& prefix) const {
    for (const auto& [name, t] : times_) {
      if (name.rfind(prefix, 0) == 0) return t;
    }
    return 0;
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double zlib = reporter.time("BM_ZlibUncompress/");
  const double reused = reporter.time("BM_ZlibUncompressReusedBuffer");
  const double ours = reporter.time("BM_FlateDecode");
  if (zlib > 0 && reused > 0 && ours > 0) {
    fmt::print("FlateDecode / zlib uncompress time ratio: {:.3f} (target <= 1.1)\n", ours / zlib);
    fmt::print("FlateDecode / zlib uncompress into a reused buffer: {:.3f}\n", ours / reused);
  }
  benchmark::Shutdown();
  return 0;
}
