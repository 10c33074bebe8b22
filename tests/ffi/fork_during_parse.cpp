// A fork() while another thread of the host is inside a parse: its page workers and its producer
// at work, the pool's lock and the loader's list possibly held. Each child parses a document of
// its own with the default options, converts it to Markdown with the clean-up pass and renders a
// page, under a deadline: a child left waiting for a thread or a lock of its parent fails. A third
// thread converts with the clean-up pass meanwhile, so forks also land while the Markdown parser's
// process-wide lock is held.
//
// Built without sanitizers only: AddressSanitizer's allocator keeps no lock across a fork, so a
// child forked while another thread allocates may wait in it for good, whatever the library does.
//
//   fork_during_parse
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/pdf_builder.h"
#include "tavlo.h"

namespace {

TavloDocument* parse(const std::string& pdf) {
  return tavlo_parse_bytes_with_options(reinterpret_cast<const uint8_t*>(pdf.data()), pdf.size(),
                                        nullptr);
}

int failed(int step, const char* what) {
  const char* error = tavlo_last_error();
  std::fprintf(stderr, "child step %d failed: %s (%s)\n", step, what,
               error != nullptr ? error : "no library error");
  return step;
}

int parse_convert_render(const std::string& pdf) {
  TavloDocument* doc = parse(pdf);
  if (doc == nullptr) return failed(1, "parse with the default options");
  char* markdown = tavlo_to_markdown(doc, 0x10);
  const bool has_text =
      markdown != nullptr && std::string(markdown).find("Page 2 line 1") != std::string::npos;
  tavlo_free_string(markdown);
  if (!has_text) return failed(2, "Markdown with the clean-up pass");
  size_t len = 0;
  uint8_t* png = tavlo_render_page(doc, 1, "{\"dpi\":36}", &len, nullptr);
  if (png == nullptr) return failed(3, "render of page 1");
  tavlo_free_bytes(png, len);
  tavlo_free_document(doc);
  return 0;
}

}  // namespace

int main() {
  // More pages than the pool has workers, so that every worker runs.
  const size_t pages = std::max<size_t>(32, 2 * std::thread::hardware_concurrency());
  // Long enough that the forks land inside its parses.
  const std::string large = tavlo_test::text_pages(8 * pages, 48);
  const std::string small = tavlo_test::text_pages(pages, 4);

  std::atomic<bool> parsing{false};
  std::atomic<bool> stop{false};
  std::atomic<size_t> parses{0};
  std::thread other([&] {
    while (!stop.load()) {
      parsing.store(true);
      TavloDocument* doc = parse(large);
      parsing.store(false);
      if (doc != nullptr) parses.fetch_add(1);
      tavlo_free_document(doc);
    }
  });
  std::atomic<size_t> refinements{0};
  std::atomic<bool> refining_ended{false};
  std::thread refining([&] {
    TavloDocument* doc = parse(small);
    while (doc != nullptr && !stop.load()) {
      char* markdown = tavlo_to_markdown(doc, 0x10);
      if (markdown != nullptr) refinements.fetch_add(1);
      tavlo_free_string(markdown);
    }
    tavlo_free_document(doc);
    refining_ended.store(true);
  });
  while (refinements.load() == 0 && !refining_ended.load()) std::this_thread::yield();
  int failures = 0;
  size_t inside = 0;
  for (int attempt = 0; attempt < 200 && inside < 20; ++attempt) {
    while (!parsing.load()) std::this_thread::yield();
    const size_t before = parses.load();
    const std::string outcome = tavlo_test::run_in_child(
        [&] { return parse_convert_render(small); }, std::chrono::seconds(30));
    // Inside one parse when that parse was still the same one after the child ended.
    if (parsing.load() && parses.load() == before) ++inside;
    if (outcome != "ok") {
      std::printf("FAILED: child %d: %s\n", attempt, outcome.c_str());
      ++failures;
      break;
    }
  }
  stop.store(true);
  other.join();
  refining.join();
  if (inside == 0) {
    std::printf("FAILED: no fork landed inside the other thread's parse\n");
    ++failures;
  }
  if (refinements.load() == 0) {
    std::printf("FAILED: the clean-up pass beside the forks gave no Markdown\n");
    ++failures;
  }
  if (parses.load() == 0) {
    std::printf("FAILED: the other thread's parse gave no document\n");
    ++failures;
  }
  std::printf("%zu fork(s) inside another thread's parse, %zu parse(s) there\n", inside,
              parses.load());
  return failures == 0 ? 0 : 1;
}
