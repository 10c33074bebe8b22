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
#include "tavlo.h"

namespace {

// Pages of text in one font, `lines` lines each.
std::string text_document(size_t pages, size_t lines) {
  std::vector<std::string> objects;
  objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
  std::string kids;
  for (size_t i = 0; i < pages; ++i) kids += std::to_string(4 + 2 * i) + " 0 R ";
  objects.push_back("<< /Type /Pages /Count " + std::to_string(pages) + " /Kids [" + kids + "] >>");
  objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  for (size_t i = 0; i < pages; ++i) {
    std::string content = "BT /F1 9 Tf 11 TL 56 760 Td\n";
    for (size_t line = 0; line < lines; ++line) {
      content += "(Page " + std::to_string(i + 1) + " line " + std::to_string(line + 1) +
                 ": the quick brown fox jumps over the lazy dog.) '\n";
    }
    content += "ET";
    objects.push_back(
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R "
        ">> >> /Contents " +
        std::to_string(5 + 2 * i) + " 0 R >>");
    objects.push_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content +
                      "\nendstream");
  }
  std::string pdf = "%PDF-1.7\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const size_t xref = pdf.size();
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t offset : offsets) {
    char entry[32];
    std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
    pdf += entry;
  }
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
         " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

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
  const std::string large = text_document(8 * pages, 48);
  const std::string small = text_document(pages, 4);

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
