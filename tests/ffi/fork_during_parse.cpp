// A fork() while another thread of the host is inside a parse: its page workers and its producer
// at work, the pool's lock and the loader's list possibly held. Each child parses a document of
// its own with the default options, converts it to Markdown with the clean-up pass and renders a
// page, under a deadline: a child left waiting for a thread or a lock of its parent fails. A third
// thread converts with the clean-up pass meanwhile, so forks also land while the Markdown parser's
// process-wide lock is held.
//
// First, a fork while other threads of a process make its first renders, repeated in fresh
// processes (each forked from this one before it has rendered): the child renders a page under a
// deadline. Nothing holds the renders; the fork is aimed by watching, without changing anything,
// cairo's flags of its one-time set-up of the image compositors (the first image surface's, which
// takes no lock), so that many forks land while one is set, where the child would spin for good.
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
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "support/cairo_set_up_flags.h"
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

int render_first_page(const std::string& pdf) {
  TavloDocument* doc = parse(pdf);
  if (doc == nullptr) return failed(1, "parse of the page to render");
  size_t len = 0;
  uint8_t* png = tavlo_render_page(doc, 1, "{\"dpi\":36}", &len, nullptr);
  tavlo_free_document(doc);
  if (png == nullptr) return failed(2, "render of page 1");
  tavlo_free_bytes(png, len);
  return 0;
}

// Fresh processes, each forking once while two threads make its first renders. Many forks are
// seen inside cairo's set-up, but the set-up is over within microseconds: on two processors, where
// nothing makes the fork wait for it, about one process in a hundred copies it half done into its
// child. This many make that all but certain.
constexpr int kFirstRenderProcesses = 300;
constexpr int kFirstRenderThreads = 2;
// The exit status of a process whose fork landed inside cairo's set-up and whose child rendered.
constexpr int kForkedInside = 3;

// The failures of the first-render forks.
int fork_during_first_renders(const std::string& pdf) {
  const std::vector<const int*> flags = tavlo_test::cairo_set_up_flags();
  if (flags.empty()) {
    std::printf("FAILED: cairo's set-up flags were not found\n");
    return 1;
  }
  int inside = 0;
  for (int process = 0; process < kFirstRenderProcesses; ++process) {
    const std::string outcome = tavlo_test::run_in_child(
        [&] {
          std::atomic<int> ended{0};
          std::vector<std::thread> renders;
          for (int i = 0; i < kFirstRenderThreads; ++i) {
            renders.emplace_back([&] {
              (void)render_first_page(pdf);
              ended.fetch_add(1);
            });
          }
          // The fork comes as soon as a set-up is seen under way, or once all are done.
          int state = 0;
          while ((state = tavlo_test::cairo_set_up_state(flags)) == 0 &&
                 ended.load() < kFirstRenderThreads) {
          }
          const std::string child = tavlo_test::run_in_child([&] { return render_first_page(pdf); },
                                                             std::chrono::seconds(20));
          for (std::thread& render : renders) render.join();
          if (child != "ok") {
            std::fprintf(stderr, "the child forked during a first render%s: %s\n",
                         state == 1 ? ", inside cairo's set-up" : "", child.c_str());
            return 1;
          }
          return state == 1 ? kForkedInside : 0;
        },
        std::chrono::seconds(60));
    if (outcome == "exit status " + std::to_string(kForkedInside)) {
      ++inside;
    } else if (outcome != "ok") {
      std::printf("FAILED: first render %d: %s\n", process, outcome.c_str());
      return 1;
    }
  }
  std::printf("%d of %d fork(s) during a first render inside cairo's set-up\n", inside,
              kFirstRenderProcesses);
  if (inside == 0) {
    std::printf("FAILED: no fork landed inside cairo's set-up\n");
    return 1;
  }
  return 0;
}

}  // namespace

int main() {
  std::ifstream in(TAVLO_FIXTURES_DIR "/raster/text_truetype.pdf", std::ios::binary);
  const std::string truetype{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // Before any thread of this process starts.
  int failures = fork_during_first_renders(truetype);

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
