// Document JSON throughput: a synthetic 1,000-page document written compact and pretty.
#include <benchmark/benchmark.h>

#include "tavlo/render/json.h"

namespace {

using namespace tavlo::model;

// Builds a document in memory and times turning it into JSON, in compact and in pretty form. Both
// benchmarks go through the same helper and differ only in the flag they pass. The document is
// built before the timed loop, so the rate covers the conversion alone, and the size of the last
// output is scaled by the iteration count to give that rate.
Document synthetic_document(uint32_t pages) {
  Document d;
  d.metadata.title = "Synthetic";
  d.metadata.pdf_version = "1.7";
  d.metadata.page_count = pages;
  for (uint32_t n = 1; n <= pages; ++n) {
    Page page;
    page.number = n;
    page.width = 612.0f;
    page.height = 792.0f;
    page.text_op_count = 120;
    page.image_coverage = 0.125f;
    Paragraph heading = Paragraph::with_text("Section " + std::to_string(n));
    heading.style.heading_level = 2;
    page.elements.emplace_back(heading);
    for (int p = 0; p < 12; ++p) {
      // The quotes and the tab must be escaped in a JSON string, so the running text also
      // exercises escaping.
      Paragraph para = Paragraph::with_text(
          "Lorem ipsum dolor sit amet, consectetur \"adipiscing\" elit, sed do eiusmod tempor "
          "incididunt ut labore et dolore magna aliqua.\tUt enim ad minim veniam.");
      // std::get throws if the first content item is not a TextRun, so this relies on with_text
      // putting one there.
      std::get<TextRun>(para.content[0].value).style.font_size = 10.5f;
      std::get<TextRun>(para.content[0].value).style.font_name = "Times-Roman";
      para.style.line_spacing = 12.1f;
      page.elements.emplace_back(para);
    }
    Table table;
    for (int r = 0; r < 6; ++r) {
      TableRow row;
      for (int c = 0; c < 4; ++c) row.cells.push_back(TableCell::text("cell " + std::to_string(c)));
      table.rows.push_back(row);
    }
    // 100.5, 80.25 and 60 are exact in binary and 0.1 is not, so number formatting meets both
    // kinds.
    table.column_widths = std::vector<float>{100.5f, 80.25f, 60.0f, 0.1f};
    page.elements.emplace_back(table);
    d.pages.push_back(std::move(page));
  }
  return d;
}

void write_json(benchmark::State& state, bool compact) {
  const Document document = synthetic_document(1000);
  size_t bytes = 0;
  for (auto _ : state) {
    auto json = tavlo::render::json::to_json(document, compact);
    // A failed conversion counts as 0 bytes.
    bytes = json.ok() ? json->size() : 0;
    benchmark::DoNotOptimize(json);
  }
  // Reported as output bytes per second (MB/s in the counters).
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
  state.counters["output_bytes"] = static_cast<double>(bytes);
}

void BM_DocumentJsonCompact(benchmark::State& state) { write_json(state, true); }
void BM_DocumentJsonPretty(benchmark::State& state) { write_json(state, false); }

BENCHMARK(BM_DocumentJsonCompact)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DocumentJsonPretty)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
