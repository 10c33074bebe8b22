// Markdown with the clean-up pass (flag 0x10) of eight parsed manuals (four R-exts, four R-intro,
// from r-doc-pdf, which `scripts/install-deps --bench` installs), by one host thread converting
// them in turn and by eight host threads converting one each at once. The clean-up pass parses
// the Markdown with cmark-gfm: the eight threads gain over the one only while no lock in the
// process makes those parses wait for each other. Compare the two real times.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tavlo.h"

namespace {

namespace fs = std::filesystem;

constexpr int kDocuments = 8;
constexpr uint32_t kCleanup = 0x10;

struct DocumentDeleter {
  void operator()(TavloDocument* doc) const { tavlo_free_document(doc); }
};
using Document = std::unique_ptr<TavloDocument, DocumentDeleter>;

fs::path manual(const char* name) {
  for (const char* dir : {"/usr/share/doc/r-doc-pdf/manual", "/usr/share/R/doc/manual"}) {
    const fs::path path = fs::path(dir) / name;
    if (fs::exists(path)) return path;
  }
  return {};
}

// Parsed once for both benchmarks; empty when a manual is missing or does not parse.
const std::vector<Document>& documents() {
  static const std::vector<Document> docs = [] {
    std::vector<Document> out;
    const fs::path exts = manual("R-exts.pdf");
    const fs::path intro = manual("R-intro.pdf");
    if (exts.empty() || intro.empty()) return out;
    for (int i = 0; i < kDocuments; ++i) {
      Document doc(tavlo_parse_file((i % 2 == 0 ? exts : intro).c_str()));
      if (!doc) return std::vector<Document>();
      out.push_back(std::move(doc));
    }
    return out;
  }();
  return docs;
}

bool convert(const TavloDocument* doc) {
  char* md = tavlo_to_markdown(doc, kCleanup);
  const bool ok = md != nullptr;
  tavlo_free_string(md);
  return ok;
}

void BM_CleanupOneThread(benchmark::State& state) {
  const auto& docs = documents();
  if (docs.empty()) {
    state.SkipWithError("R-exts.pdf and R-intro.pdf not found (scripts/install-deps --bench)");
    return;
  }
  for (auto _ : state) {
    for (const Document& doc : docs) {
      if (!convert(doc.get())) state.SkipWithError(tavlo_last_error());
    }
  }
}

void BM_CleanupEightThreads(benchmark::State& state) {
  const auto& docs = documents();
  if (docs.empty()) {
    state.SkipWithError("R-exts.pdf and R-intro.pdf not found (scripts/install-deps --bench)");
    return;
  }
  for (auto _ : state) {
    std::vector<char> ok(docs.size(), 0);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < docs.size(); ++i) {
      threads.emplace_back([&, i] { ok[i] = convert(docs[i].get()); });
    }
    for (auto& thread : threads) thread.join();
    for (const char converted : ok) {
      if (!converted) state.SkipWithError("a conversion failed");
    }
  }
}

BENCHMARK(BM_CleanupOneThread)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CleanupEightThreads)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
