// Inflate throughput of the FlateDecode path against plain zlib `uncompress` on the same 50 MB
// of page-content-like text, into a fresh buffer (an owned result) and into a reused one (a
// StreamDecoder against a buffer uncompress has filled before); prints the ratios of the times
// (target: at most 1.1 into a reused buffer). Also the throughput of LZW, ASCII85 and the PNG
// predictor, in decoded bytes per second.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <random>
#include <span>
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

// Stream after stream into the decoder's own memory, as a page worker decodes content. Like the
// buffer uncompress reuses, the decoder's memory has been written once before the timing starts.
void BM_FlateDecodeReusedBuffer(benchmark::State& state) {
  const auto& in = compressed();
  PdfDict dict;
  dict.entries["Filter"] = PdfObject::name("FlateDecode");
  tavlo::parser::raw::stream::StreamDecoder decoder;
  tavlo::parser::raw::stream::OutputBudget warm_up;
  (void)decoder.decompress(in, dict, warm_up);
  for (auto _ : state) {
    tavlo::parser::raw::stream::OutputBudget budget;
    auto out = decoder.decompress(in, dict, budget);
    if (!out.ok() || out->size() != kPlainSize) state.SkipWithError("FlateDecode");
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPlainSize));
}

BENCHMARK(BM_ZlibUncompress)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ZlibUncompressReusedBuffer)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_FlateDecode)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_FlateDecodeReusedBuffer)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The other filters, on 8 MB of the same text (random bytes for the predictor).
constexpr size_t kSmallSize = 8u << 20;

std::span<const uint8_t> small_plain() { return std::span(plain()).first(kSmallSize); }

// LZW as PDF writes it: codes most significant bit first, 9 to 12 bits wide, EarlyChange 1, a
// clear code first and whenever the table is nearly full.
std::vector<uint8_t> lzw_encode(std::span<const uint8_t> in) {
  std::vector<uint8_t> out;
  uint32_t bits = 0;
  unsigned nbits = 0;
  auto put = [&](unsigned code, unsigned width) {
    bits = (bits << width) | code;
    nbits += width;
    while (nbits >= 8) {
      out.push_back(static_cast<uint8_t>(bits >> (nbits - 8)));
      nbits -= 8;
    }
    bits &= (1u << nbits) - 1;
  };
  auto width_for = [](unsigned next) {
    return next >= 2048 ? 12u : next >= 1024 ? 11u : next >= 512 ? 10u : 9u;
  };
  std::vector<uint16_t> table(4096 * 256, 0);  // (prefix code, byte) to code; 0 is no code
  unsigned next = 258;
  put(256, 9);
  unsigned w = in[0];
  for (size_t i = 1; i < in.size(); ++i) {
    const unsigned c = in[i];
    if (const uint16_t known = table[w * 256 + c]) {
      w = known;
      continue;
    }
    put(w, width_for(next));
    table[w * 256 + c] = static_cast<uint16_t>(next++);
    if (next >= 4000) {
      put(256, width_for(next));
      std::fill(table.begin(), table.end(), 0);
      next = 258;
    }
    w = c;
  }
  put(w, width_for(next));
  ++next;
  put(257, width_for(next));
  if (nbits > 0) out.push_back(static_cast<uint8_t>(bits << (8 - nbits)));
  return out;
}

std::vector<uint8_t> ascii85_encode(std::span<const uint8_t> in) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < in.size(); i += 4) {
    const size_t n = std::min<size_t>(4, in.size() - i);
    uint32_t group = 0;
    for (size_t k = 0; k < 4; ++k) group = group << 8 | (k < n ? in[i + k] : 0);
    if (group == 0 && n == 4) {
      out.push_back('z');
      continue;
    }
    char digits[5];
    for (int k = 4; k >= 0; --k) {
      digits[k] = static_cast<char>('!' + group % 85);
      group /= 85;
    }
    out.insert(out.end(), digits, digits + n + 1);
  }
  out.push_back('~');
  out.push_back('>');
  return out;
}

void bench_filter(benchmark::State& state, const char* filter, const std::vector<uint8_t>& in) {
  PdfDict dict;
  dict.entries["Filter"] = PdfObject::name(filter);
  tavlo::parser::raw::stream::StreamDecoder decoder;
  for (auto _ : state) {
    tavlo::parser::raw::stream::OutputBudget budget;
    auto out = decoder.decompress(in, dict, budget);
    if (!out.ok() ||
        !std::equal(out->begin(), out->end(), small_plain().begin(), small_plain().end())) {
      state.SkipWithError(filter);
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSmallSize));
}

void BM_LZWDecode(benchmark::State& state) {
  static const auto in = lzw_encode(small_plain());
  bench_filter(state, "LZWDecode", in);
}

void BM_ASCII85Decode(benchmark::State& state) {
  static const auto in = ascii85_encode(small_plain());
  bench_filter(state, "ASCII85Decode", in);
}

// PNG rows of 1000 RGB pixels, the five row filters by turns.
void BM_PngPredictor(benchmark::State& state) {
  constexpr size_t kRow = 3000;
  static const auto in = [] {
    std::vector<uint8_t> data;
    std::mt19937 rng(1);
    for (size_t r = 0; data.size() + kRow + 1 <= kSmallSize; ++r) {
      data.push_back(static_cast<uint8_t>(r % 5));
      for (size_t i = 0; i < kRow; ++i) data.push_back(static_cast<uint8_t>(rng()));
    }
    return data;
  }();
  size_t rows = in.size() / (kRow + 1);
  for (auto _ : state) {
    auto out = tavlo::parser::raw::stream::apply_png_predictor_raw(in, kRow, 3);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * rows * kRow));
}

BENCHMARK(BM_LZWDecode)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_ASCII85Decode)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_PngPredictor)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Keeps each benchmark's time per iteration so the ratio can be printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      times_[run.benchmark_name()] = run.GetAdjustedRealTime();
      if (auto it = run.counters.find("bytes_per_second"); it != run.counters.end()) {
        rates_[run.benchmark_name()] = it->second.value;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  double rate(const std::string& prefix) const {
    for (const auto& [name, r] : rates_) {
      if (name.rfind(prefix, 0) == 0) return r;
    }
    return 0;
  }
  double time(const std::string& prefix) const {
    for (const auto& [name, t] : times_) {
      if (name.rfind(prefix, 0) == 0) return t;
    }
    return 0;
  }

 private:
  std::map<std::string, double> times_;
  std::map<std::string, double> rates_;
};

// The ratio of our time to zlib's over rounds that run the two in turns, so that a machine whose
// load drifts during the benchmark weighs on both alike. The first round warms up and is not
// counted.
template <class Zlib, class Ours>
double ratio_in_turns(int rounds, Zlib zlib, Ours ours) {
  double zlib_ms = 0;
  double our_ms = 0;
  for (int i = 0; i <= rounds; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    zlib();
    const auto t1 = std::chrono::steady_clock::now();
    ours();
    const auto t2 = std::chrono::steady_clock::now();
    if (i == 0) continue;
    zlib_ms += std::chrono::duration<double, std::milli>(t1 - t0).count();
    our_ms += std::chrono::duration<double, std::milli>(t2 - t1).count();
  }
  return our_ms / zlib_ms;
}

void print_ratios_in_turns() {
  const auto& in = compressed();
  PdfDict dict;
  dict.entries["Filter"] = PdfObject::name("FlateDecode");
  const double fresh = ratio_in_turns(
      6,
      [&] {
        std::vector<uint8_t> out(kPlainSize);
        uLongf len = out.size();
        uncompress(out.data(), &len, in.data(), in.size());
        benchmark::DoNotOptimize(out.data());
      },
      [&] {
        tavlo::parser::raw::stream::OutputBudget budget;
        auto out = tavlo::parser::raw::stream::decompress(in, dict, budget);
        benchmark::DoNotOptimize(out);
      });
  std::vector<uint8_t> zlib_buffer(kPlainSize);
  tavlo::parser::raw::stream::StreamDecoder decoder;
  const double reused = ratio_in_turns(
      12,
      [&] {
        uLongf len = zlib_buffer.size();
        uncompress(zlib_buffer.data(), &len, in.data(), in.size());
        benchmark::DoNotOptimize(zlib_buffer.data());
      },
      [&] {
        tavlo::parser::raw::stream::OutputBudget budget;
        auto out = decoder.decompress(in, dict, budget);
        benchmark::DoNotOptimize(out);
      });
  fmt::print(
      "timed in turns: FlateDecode / zlib uncompress, fresh buffers {:.3f}, reused buffers "
      "{:.3f} (target <= 1.1)\n",
      fresh, reused);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double zlib = reporter.time("BM_ZlibUncompress/");
  const double zlib_reused = reporter.time("BM_ZlibUncompressReusedBuffer");
  const double ours = reporter.time("BM_FlateDecode/");
  const double ours_reused = reporter.time("BM_FlateDecodeReusedBuffer");
  if (zlib > 0 && ours > 0) {
    fmt::print("FlateDecode / zlib uncompress, fresh buffers: {:.3f}\n", ours / zlib);
  }
  if (zlib_reused > 0 && ours_reused > 0) {
    fmt::print("FlateDecode / zlib uncompress, reused buffers: {:.3f} (target <= 1.1)\n",
               ours_reused / zlib_reused);
  }
  print_ratios_in_turns();
  for (const char* name : {"BM_LZWDecode", "BM_ASCII85Decode", "BM_PngPredictor"}) {
    if (const double r = reporter.rate(name); r > 0)
      fmt::print("{}: {:.0f} MB/s\n", name + 3, r / 1e6);
  }
  benchmark::Shutdown();
  return 0;
}
