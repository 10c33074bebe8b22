// A host that uses cmark-gfm itself: its threads parse Markdown with the strikethrough extension
// of the shared library while other threads convert a document to Markdown with the clean-up pass,
// which reads the Markdown back with cmark-gfm too. A host's parse sets and clears strikethrough's
// "~" in cmark-gfm's process-wide tables as it goes; the library's Markdown must come out the same
// bytes as it does with no host parses at all.
//
//   host_cmark_parses
#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "fmt/format.h"
#include "support/pdf_builder.h"
#include "tavlo.h"

namespace {

// Markdown with the clean-up pass and without escaping, so that the text's "~~" reach the
// clean-up's parse as strikethrough.
constexpr uint32_t kCleanupUnescaped = 0x10 | 0x20;
constexpr int kConverters = 4;
constexpr int kConversions = 12;
constexpr int kHostThreads = 3;

// A page of paragraphs, each with struck words in the middle and at the end: long enough that a
// host's parses run many times while the library reads it back.
std::string struck_pages(size_t pages) {
  tavlo_test::PdfBuilder pdf;
  pdf.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
  std::string kids;
  for (size_t i = 0; i < pages; ++i) kids += fmt::format("{} 0 R ", 4 + 2 * i);
  pdf.objects[2] = fmt::format("<< /Type /Pages /Count {} /Kids [{}] >>", pages, kids);
  pdf.objects[3] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
  for (size_t i = 0; i < pages; ++i) {
    std::string content = "BT /F1 9 Tf 56 760 Td\n";
    for (size_t line = 0; line < 30; ++line) {
      content +=
          fmt::format("(Item {}.{}: the plan was ~~cancelled~~ and then ~~dropped~~) Tj 0 -24 Td\n",
                      i + 1, line + 1);
    }
    content += "ET";
    const auto page = static_cast<uint32_t>(4 + 2 * i);
    pdf.objects[page] = fmt::format(
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R "
        ">> >> /Contents {} 0 R >>",
        page + 1);
    pdf.objects[page + 1] =
        fmt::format("<< /Length {} >>\nstream\n{}\nendstream", content.size(), content);
  }
  return pdf.classic();
}

std::string markdown_of(const TavloDocument* doc) {
  char* md = tavlo_to_markdown(doc, kCleanupUnescaped);
  if (md == nullptr) {
    const char* error = tavlo_last_error();
    return fmt::format("<error: {}>", error != nullptr ? error : "none");
  }
  std::string out(md);
  tavlo_free_string(md);
  return out;
}

// What a host of its own does: parse with the registry's strikethrough attached, again and again.
void host_parses(const std::atomic<bool>& stop, std::atomic<long>& parses) {
  static const char kText[] = "Host ~~text~~ with *emphasis* and ~one~ more.\n";
  cmark_syntax_extension* strikethrough = cmark_find_syntax_extension("strikethrough");
  while (!stop.load(std::memory_order_relaxed)) {
    cmark_parser* parser = cmark_parser_new(CMARK_OPT_DEFAULT);
    cmark_parser_attach_syntax_extension(parser, strikethrough);
    cmark_parser_feed(parser, kText, std::strlen(kText));
    cmark_node_free(cmark_parser_finish(parser));
    cmark_parser_free(parser);
    parses.fetch_add(1, std::memory_order_relaxed);
  }
}

}  // namespace

int main() {
  cmark_gfm_core_extensions_ensure_registered();
  if (cmark_find_syntax_extension("strikethrough") == nullptr) {
    std::fprintf(stderr, "cmark-gfm's strikethrough extension is missing\n");
    return 1;
  }
  const std::string pdf = struck_pages(6);
  TavloDocument* doc = tavlo_parse_bytes_with_options(reinterpret_cast<const uint8_t*>(pdf.data()),
                                                      pdf.size(), nullptr);
  if (doc == nullptr) {
    std::fprintf(stderr, "parse failed: %s\n", tavlo_last_error());
    return 1;
  }
  // With no host parse running.
  const std::string expected = markdown_of(doc);
  if (expected.find("~~cancelled~~") == std::string::npos ||
      expected.find("\\~") != std::string::npos) {
    std::fprintf(stderr, "the Markdown holds no strikethrough to check:\n%s\n", expected.c_str());
    return 1;
  }

  std::atomic<bool> stop{false};
  std::atomic<long> host_parses_done{0};
  std::vector<std::thread> hosts;
  for (int i = 0; i < kHostThreads; ++i) {
    hosts.emplace_back([&] { host_parses(stop, host_parses_done); });
  }
  std::atomic<int> differing{0};
  std::vector<std::string> first_wrong(kConverters);
  std::vector<std::thread> converters;
  for (int i = 0; i < kConverters; ++i) {
    converters.emplace_back([&, i] {
      for (int n = 0; n < kConversions; ++n) {
        std::string got = markdown_of(doc);
        if (got == expected) continue;
        differing.fetch_add(1);
        if (first_wrong[i].empty()) first_wrong[i] = std::move(got);
      }
    });
  }
  for (auto& thread : converters) thread.join();
  stop = true;
  for (auto& thread : hosts) thread.join();
  tavlo_free_document(doc);

  const int total = kConverters * kConversions;
  std::printf("%d of %d conversions differ, beside %ld host parses\n", differing.load(), total,
              host_parses_done.load());
  for (const std::string& wrong : first_wrong) {
    if (wrong.empty()) continue;
    size_t at = 0;
    while (at < wrong.size() && at < expected.size() && wrong[at] == expected[at]) ++at;
    const size_t from = at > 40 ? at - 40 : 0;
    std::fprintf(stderr,
                 "first difference at byte %zu:\n  expected ...%s...\n  got      ...%s...\n", at,
                 expected.substr(from, 100).c_str(), wrong.substr(from, 100).c_str());
    break;
  }
  return differing.load() == 0 ? 0 : 1;
}
