// The library in a child of fork(), as every pre-fork server and Python's multiprocessing use it:
// the child inherits the memory of the parent's worker pool, its locks and its AI state, but none
// of its threads. Each child runs under a deadline, so a call that waits for a thread of the
// parent fails the test instead of hanging it. A fork while another thread parses is checked by
// fork_during_parse, built without sanitizers: AddressSanitizer's allocator keeps no lock across a
// fork, so a child forked while another thread allocates may wait in it for good.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include "ffi/held.h"
#include "support/child_process.h"
#include "support/mock_ai_server.h"
#include "support/pdf_builder.h"
#include "tavlo.h"

namespace tavlo::ffi::testing {
namespace {

// More pages than the pool has workers, so that a parallel parse of it starts every one of them:
// the child of a process whose pool has all its workers cannot be given a worker by starting one.
size_t more_pages_than_workers() {
  return std::max<size_t>(32, 2 * std::thread::hardware_concurrency());
}

Handle parse(const std::string& pdf, const char* options) {
  return Handle(tavlo_parse_bytes_with_options(reinterpret_cast<const uint8_t*>(pdf.data()),
                                               pdf.size(), options));
}

// A child's step that went wrong: its message on standard error, its number as the exit status.
int failed(int step, std::string_view what) {
  const char* error = tavlo_last_error();
  std::fprintf(stderr, "child step %d failed: %.*s (%s)\n", step, static_cast<int>(what.size()),
               what.data(), error != nullptr ? error : "no library error");
  return step;
}

// What a child does: parses with the default options, converts the result to Markdown with the
// clean-up pass and renders its first page. 0 when all went well.
int parse_convert_render(const std::string& pdf, std::string_view expected_text) {
  const Handle doc = parse(pdf, nullptr);
  if (!doc) return failed(1, "parse with the default options");
  const std::optional<std::string> markdown = take(tavlo_to_markdown(doc.get(), 0x10));
  if (!markdown) return failed(2, "Markdown with the clean-up pass");
  if (markdown->find(expected_text) == std::string::npos) return failed(3, "the text in Markdown");
  size_t len = 0;
  char* report = nullptr;
  uint8_t* png = tavlo_render_page(doc.get(), 1, R"({"dpi":36})", &len, &report);
  if (png == nullptr) return failed(4, "render of page 1");
  tavlo_free_bytes(png, len);
  tavlo_free_string(report);
  return 0;
}

TEST(ForkedChild, WorksAfterTheParentsCalls) {
  const tavlo_test::ScopedProxyFreeEnvironment no_proxy;
  const tavlo_test::MockAiServer server(
      {tavlo_test::completion(R"({"kind":"description","text":"A grey square"})"),
       tavlo_test::completion(R"({"kind":"description","text":"A grey square"})")});
  ASSERT_NE(server.port(), 0);
  const std::string ai_options = fmt::format(
      R"({{"ai_base_url": "{}", "ai_api_key": "sk-test", "ai_model": "vision", "min_image_dimension": 0}})",
      server.base_url());
  const std::string many_pages = tavlo_test::text_pages(more_pages_than_workers(), 8);
  const std::string pictures = tavlo_test::text_pages(2, 2, true);
  Handle inherited;

  struct Case {
    const char* name;
    // What the parent does before the fork.
    std::function<void()> parent;
    // What the child does after it; 0 when all went well.
    std::function<int()> child;
  };
  const Case cases[] = {
      // The pool has started all its workers, none of which runs in the child.
      {"parse, convert and render", [] {},
       [&] { return parse_convert_render(many_pages, "Page 3 line 1"); }},
      // The parent's document, read and rendered by the child.
      {"use the parent's document",
       [&] {
         inherited = parse(many_pages, nullptr);
         ASSERT_NE(inherited, nullptr) << last_error().message;
       },
       [&] {
         const std::optional<std::string> markdown = take(tavlo_to_markdown(inherited.get(), 0x10));
         if (!markdown || markdown->find("Page 2 line 1") == std::string::npos) {
           return failed(1, "Markdown of the parent's document");
         }
         size_t len = 0;
         uint8_t* png = tavlo_render_page(inherited.get(), 2, nullptr, &len, nullptr);
         if (png == nullptr) return failed(2, "render of the parent's document");
         tavlo_free_bytes(png, len);
         return 10 * parse_convert_render(many_pages, "Page 1 line 1");
       }},
      // The AI step's threads and its HTTPS client in use in the parent, then in the child.
      {"parse with AI enrichment, then again",
       [&] {
         const Handle doc = parse(pictures, ai_options.c_str());
         ASSERT_NE(doc, nullptr) << last_error().message;
         const std::optional<std::string> markdown = take(tavlo_to_markdown(doc.get(), 0));
         ASSERT_TRUE(markdown);
         EXPECT_NE(markdown->find("A grey square"), std::string::npos) << *markdown;
       },
       [&] {
         const Handle doc = parse(pictures, ai_options.c_str());
         if (!doc) return failed(1, "parse with AI enrichment");
         const std::optional<std::string> markdown = take(tavlo_to_markdown(doc.get(), 0));
         if (!markdown || markdown->find("A grey square") == std::string::npos) {
           return failed(2, "the endpoint's reading in Markdown");
         }
         return 0;
       }},
  };
  // The report's case: every case forks after a parse that started all the pool's workers.
  ASSERT_NE(parse(many_pages, nullptr), nullptr) << last_error().message;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.parent();
    EXPECT_EQ(tavlo_test::run_in_child(c.child), "ok");
  }
}

}  // namespace
}  // namespace tavlo::ffi::testing
