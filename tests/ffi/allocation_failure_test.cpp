// A whole parse of a multi-page file, its Markdown (plain and refined) and a rendered page, with
// one allocation made to fail at points spread over the run, on whichever thread asks for it:
// each call ends with its result (the failure absorbed) or with a library error, never with a fault
// escaping, a page waited for forever or memory left behind (LeakSanitizer checks the process at
// exit), and the shared pool serves the next parse as before.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/failing_allocations.h"
#include "tavlo.h"

namespace {

// The outcome of each call: its last-error kind, and whether it gave its result.
struct Call {
  int32_t kind = -1;
  bool ok = false;
};
struct Outcomes {
  Call parse;
  Call markdown;
  Call refined;
  Call render;
  size_t markdown_hash = 0;
  size_t refined_hash = 0;
};

size_t hash_of(const char* text) {
  size_t h = 14695981039346656037u;
  for (const char* p = text; *p != '\0'; ++p)
    h = (h ^ static_cast<unsigned char>(*p)) * 1099511628211u;
  return h;
}

// Parses the fixture, converts it to Markdown with and without the refinement pass (whose parser,
// cmark-gfm, has an allocator of its own) and renders its second page, releasing everything.
// Allocates nothing of its own, so that every allocation it counts is the library's.
Outcomes run_once(const char* path, const char* options) {
  Outcomes run;
  TavloDocument* doc = tavlo_parse_file_with_options(path, options);
  run.parse = {tavlo_last_error_kind(), doc != nullptr};
  if (doc == nullptr) return run;
  char* markdown = tavlo_to_markdown(doc, 0);
  run.markdown = {tavlo_last_error_kind(), markdown != nullptr};
  if (markdown != nullptr) run.markdown_hash = hash_of(markdown);
  tavlo_free_string(markdown);
  char* refined = tavlo_to_markdown(doc, 0x10);
  run.refined = {tavlo_last_error_kind(), refined != nullptr};
  if (refined != nullptr) run.refined_hash = hash_of(refined);
  tavlo_free_string(refined);
  size_t len = 0;
  uint8_t* png = tavlo_render_page(doc, 2, R"({"dpi": 36})", &len, nullptr);
  run.render = {tavlo_last_error_kind(), png != nullptr && len > 0};
  tavlo_free_bytes(png, len);
  tavlo_free_document(doc);
  return run;
}

// A call either gave its result with the slot cleared, or failed with a library error.
void expect_clean(const Call& call, const char* what, const std::string& where) {
  if (call.ok) {
    EXPECT_EQ(call.kind, 0) << what << " succeeded with an error set; " << where;
  } else {
    EXPECT_GT(call.kind, 0) << what << " failed without an error; " << where;
  }
}

// Points spread over a run of `total` allocations: every one of the first few, a geometric spread
// over the whole run, an even one, and the last few.
std::vector<size_t> spread(size_t total) {
  std::vector<size_t> points = {1, 2, 3, 4, 5, 7, 10};
  for (size_t n = 16; n < total; n = n * 5 / 2) points.push_back(n);
  for (size_t k = 1; k < 10; ++k) points.push_back(total * k / 10);
  for (size_t back : {size_t{3}, size_t{1}, size_t{0}}) {
    if (total > back) points.push_back(total - back);
  }
  std::sort(points.begin(), points.end());
  points.erase(std::unique(points.begin(), points.end()), points.end());
  points.erase(std::remove(points.begin(), points.end(), size_t{0}), points.end());
  return points;
}

TEST(AllocationFailure, WholeParseMarkdownAndRenderEndCleanly) {
  const std::string path = std::string(TAVLO_FIXTURES_DIR) + "/ffi/pages10.pdf";
  using After = tavlo_test::FailNthAllocation::After;
  struct Case {
    const char* what;
    const char* options;
    After after;
  };
  const Case cases[] = {
      {"parallel, one allocation failing", R"({"parallel":true})", After::Succeed},
      {"one after another, one allocation failing", R"({"parallel":false})", After::Succeed},
      {"parallel, memory gone for good", R"({"parallel":true})", After::Fail},
      {"one after another, memory gone for good", R"({"parallel":false})", After::Fail},
  };
  // The thread's error slot exists before memory runs out.
  (void)tavlo_last_error_kind();
  for (const Case& c : cases) {
    size_t total = 0;
    Outcomes baseline;
    {
      tavlo_test::FailNthAllocation counting(0);
      baseline = run_once(path.c_str(), c.options);
      total = counting.count();
    }
    ASSERT_TRUE(baseline.parse.ok && baseline.markdown.ok && baseline.refined.ok &&
                baseline.render.ok)
        << c.what;
    size_t failed_calls = 0;
    for (const size_t n : spread(total)) {
      const std::string where = std::string(c.what) + ", allocation " + std::to_string(n) +
                                " of about " + std::to_string(total);
      Outcomes run;
      bool failed = false;
      {
        tavlo_test::FailNthAllocation failing(n, c.after);
        run = run_once(path.c_str(), c.options);
        failed = failing.failed();
      }
      expect_clean(run.parse, "the parse", where);
      if (run.parse.ok) {
        expect_clean(run.markdown, "the Markdown", where);
        expect_clean(run.refined, "the refined Markdown", where);
        expect_clean(run.render, "the render", where);
      }
      if (run.parse.ok && run.markdown.ok) {
        EXPECT_EQ(run.markdown_hash, baseline.markdown_hash)
            << "an absorbed failure changed the Markdown; " << where;
      }
      if (run.parse.ok && run.refined.ok) {
        EXPECT_EQ(run.refined_hash, baseline.refined_hash)
            << "an absorbed failure changed the refined Markdown; " << where;
      }
      if (!run.parse.ok || !run.markdown.ok || !run.refined.ok || !run.render.ok) {
        ++failed_calls;
        EXPECT_TRUE(failed) << "a call failed with no allocation failing; " << where;
      }
      // The failure left nothing behind: the next parse gives what the first one gave.
      const Outcomes next = run_once(path.c_str(), c.options);
      ASSERT_TRUE(next.parse.ok && next.markdown.ok && next.refined.ok && next.render.ok) << where;
      EXPECT_EQ(next.markdown_hash, baseline.markdown_hash) << where;
      EXPECT_EQ(next.refined_hash, baseline.refined_hash) << where;
    }
    // The failures reached the library: most points fail a call.
    EXPECT_GT(failed_calls, 0u) << c.what;
  }
}

}  // namespace
