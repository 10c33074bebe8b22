// Markdown throughput: a synthetic 1,000-page document rendered without clean-up and with the
// standard clean-up set.
#include <benchmark/benchmark.h>

#include "tavlo/render/markdown.h"

namespace {

using namespace tavlo::model;
using tavlo::render::markdown::MarkdownRenderer;
using tavlo::render::options::CleanupOptions;
using tavlo::render::options::RenderOptions;

// Builds a document in memory and times rendering it to Markdown, with the argument choosing
// whether the clean-up options are dropped. Each page mixes a heading, styled paragraphs, a
// numbered list, a table and a closing page number, so the renderer meets several element kinds.
// The document is built outside the timed loop, and the last output's size gives the byte rate.
Document synthetic_document(uint32_t pages) {
  Document d;
  d.metadata.title = "Synthetic";
  d.metadata.page_count = pages;
  for (uint32_t n = 1; n <= pages; ++n) {
    Page page;
    page.number = n;
    Paragraph heading = Paragraph::with_text("Section " + std::to_string(n));
    heading.style.heading_level = 2;
    page.elements.emplace_back(heading);
    for (int p = 0; p < 10; ++p) {
      Paragraph para;
      para.content.emplace_back(
          TextRun{"Lorem ipsum dolor sit amet, consectetur adipiscing "
                  "elit, sed do e\uFB03cient tempor incididunt ",
                  {}});
      TextStyle bold;
      bold.bold = true;
      // The underscore is also Markdown emphasis syntax, here inside a bold run.
      para.content.emplace_back(TextRun{"ut labore_et", bold});
      para.content.emplace_back(LineBreak{});
      para.content.emplace_back(TextRun{"dolore magna aliqua [1].", {}});
      page.elements.emplace_back(para);
    }
    for (uint32_t i = 1; i <= 4; ++i) {
      Paragraph item = Paragraph::with_text("list item " + std::to_string(i));
      // The last value runs from 1 to 4 and starts over on each page.
      item.style.list_info = ListInfo{OrderedList{1, NumberStyle::Decimal}, 0, i};
      page.elements.emplace_back(item);
    }
    Table table;
    for (int r = 0; r < 5; ++r) {
      TableRow row;
      for (int c = 0; c < 4; ++c) row.cells.push_back(TableCell::text("cell " + std::to_string(c)));
      table.rows.push_back(row);
    }
    page.elements.emplace_back(table);
    page.elements.emplace_back(Paragraph::with_text(std::to_string(n)));
    d.pages.push_back(std::move(page));
  }
  return d;
}

void BM_Markdown(benchmark::State& state) {
  const Document document = synthetic_document(1000);
  RenderOptions options;
  // Argument 1 leaves the options as default-constructed, so its meaning follows the defaults of
  // RenderOptions.
  if (state.range(0) == 0) options.cleanup.reset();
  size_t bytes = 0;
  for (auto _ : state) {
    // A new renderer for each iteration carries no state over, and its construction is part of the
    // measured time.
    MarkdownRenderer renderer(options);
    auto md = renderer.render_internal(document);
    // A failed render counts as 0 bytes.
    bytes = md.ok() ? md->size() : 0;
    benchmark::DoNotOptimize(md);
  }
  // Output bytes per second (the MB/s figure).
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
  state.counters["output_bytes"] = static_cast<double>(bytes);
}

// 0: no clean-up, 1: the standard clean-up set.
BENCHMARK(BM_Markdown)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
