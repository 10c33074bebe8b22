// Cost of reading character maps once per font and of decoding shown strings with them.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "tavlo/parser/fonts/cmap.h"
#include "tavlo/parser/fonts/font.h"

namespace {

namespace font = tavlo::parser::font;
namespace cmap = tavlo::parser::cmap;

// A ToUnicode map of a subset font: a few hundred single codes and ranges.
std::string to_unicode_text() {
  std::string text = "begincodespacerange <0000> <FFFF> endcodespacerange\n100 beginbfchar\n";
  char line[64];
  for (int i = 0; i < 300; ++i) {
    // Codes run from 0003 to 012E, but their targets step by 7 (4E00, 4E07, 4E0E), so neighbouring
    // entries cannot be joined into one range.
    snprintf(line, sizeof line, "<%04X> <%04X>\n", i + 3, 0x4E00 + i * 7);
    text += line;
  }
  text += "endbfchar\nbeginbfrange\n";
  for (int i = 0; i < 100; ++i) {
    // Each range covers 16 codes and starts where the last one ended: 1000 to 100F maps from 3000,
    // 1010 to 101F from 3010.
    snprintf(line, sizeof line, "<%04X> <%04X> <%04X>\n", 0x1000 + i * 16, 0x100F + i * 16,
             0x3000 + i * 16);
    text += line;
  }
  return text + "endbfrange\n";
}

void BM_ParseToUnicode(benchmark::State& state) {
  const std::string text = to_unicode_text();
  for (auto _ : state) benchmark::DoNotOptimize(font::parse_to_unicode_cmap(text));
}
BENCHMARK(BM_ParseToUnicode);

void BM_DecodeToUnicode(benchmark::State& state) {
  const auto map = *font::parse_to_unicode_cmap(to_unicode_text());
  std::vector<uint8_t> shown;
  for (int i = 0; i < 40; ++i) {
    // High byte first: the codes 1000 to 1027 fall in the first three ranges of the map.
    shown.push_back(0x10);
    shown.push_back(static_cast<uint8_t>(i));
  }
  for (auto _ : state) benchmark::DoNotOptimize(map.decode(shown));
}
BENCHMARK(BM_DecodeToUnicode);

void BM_CMapCodes(benchmark::State& state) {
  std::string text =
      "begincodespacerange <00> <80> <8140> <9FFC> <E040> <FCFC> endcodespacerange\n"
      "begincidrange\n";
  char line[64];
  for (int lead = 0x81; lead <= 0x9F; ++lead) {
    // A row from 40 to FC holds 189 codes, so stepping by 189 leaves no gap between rows: 8140
    // starts at 633, 8240 at 822.
    snprintf(line, sizeof line, "<%02X40> <%02XFC> %d\n", lead, lead, 633 + (lead - 0x81) * 189);
    text += line;
  }
  text += "endcidrange\n";
  cmap::CMap map(*cmap::parse(text), cmap::PredefinedParent{"90ms-RKSJ-H"});
  std::vector<uint8_t> shown;
  for (int i = 0; i < 40; ++i) {
    // Leads cycle through 88 to 8F, so consecutive codes land in different ranges; 889F is 633 + 7
    // * 189 + 95 = 2051.
    shown.push_back(static_cast<uint8_t>(0x88 + i % 8));
    shown.push_back(static_cast<uint8_t>(0x9F + i));
  }
  for (auto _ : state) benchmark::DoNotOptimize(map.codes("Japan1", shown));
}
BENCHMARK(BM_CMapCodes);

}  // namespace

BENCHMARK_MAIN();
