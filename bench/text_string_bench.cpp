// Cost of decoding one text string by the road it takes: the marked and standard forms are a scan
// or two, the unmarked legacy text runs a charset detector per candidate encoding.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tavlo/parser/fonts/sanitize.h"
#include "tavlo/parser/fonts/text_string.h"

namespace {

std::vector<uint8_t> bytes_of(const std::string& s) { return {s.begin(), s.end()}; }

void decode(benchmark::State& state, const std::vector<uint8_t>& input) {
  for (auto _ : state) {
    auto text = tavlo::parser::text_string::decode_text_string(input);
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
}

void BM_Ascii(benchmark::State& state) {
  decode(state, bytes_of("Quarterly report of the board of directors, 2024"));
}
void BM_Utf16Marked(benchmark::State& state) {
  decode(state, bytes_of(std::string("\xFE\xFF\x00Q\x00u\x00"
                                     "a\x00r\x00t\x00"
                                     "e\x00r",
                                     16)));
}
void BM_Utf8(benchmark::State& state) {
  decode(state, bytes_of("R\xC3\xA9sum\xC3\xA9 annuel \xE2\x80\x93 \xC3\xA9t\xC3\xA9 2024"));
}
void BM_LegacyEucKr(benchmark::State& state) {
  // An unmarked EUC-KR title: the legacy trial with its detector runs.
  decode(state, bytes_of("\xBC\xAD\xBF\xEF\xB4\xEB\xC7\xD0\xB1\xB3 \xBF\xAC\xB1\xB8 \xBA\xB8"
                         "\xB0\xED\xBC\xAD \xC3\xCA\xBE\xC8"));
}
void BM_Latin1Fallback(benchmark::State& state) {
  decode(state, bytes_of("Caf\xE9 cr\xE8me br\xFBl\xE9"
                         "e"));
}

void BM_SanitizeClean(benchmark::State& state) {
  const std::string text(static_cast<size_t>(state.range(0)), 'x');
  for (auto _ : state) {
    std::string copy = text;
    benchmark::DoNotOptimize(tavlo::parser::sanitize::sanitize_extracted_text(std::move(copy)));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

}  // namespace

BENCHMARK(BM_Ascii);
BENCHMARK(BM_Utf16Marked);
BENCHMARK(BM_Utf8);
BENCHMARK(BM_LegacyEucKr);
BENCHMARK(BM_Latin1Fallback);
BENCHMARK(BM_SanitizeClean)->Arg(64)->Arg(4096);

BENCHMARK_MAIN();
