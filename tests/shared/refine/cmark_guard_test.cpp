// Parses whose memory runs out inside cmark-gfm: the wrapper reports it instead of the process
// aborting, and releasing the arena frees whatever the parse had built (LeakSanitizer checks the
// process at exit).
#include "morvel_shared/refine/cmark_guard.h"

#include <gtest/gtest.h>

#include <iterator>
#include <new>
#include <string>
#include <vector>

#include "support/failing_allocations.h"

namespace {

using tavlo_test::FailNthAllocation;

// Tables, links with titles, code with an info string, emphasis, nesting: every part of cmark
// that the refinement reaches allocates somewhere in this text.
const std::string kText =
    "# Title\n\n"
    "Some *text* with a [link](a\\b.md \"a title\") and ~~gone~~ words.\n\n"
    "| a | b |\n| --- | :-: |\n| 1 | 2 |\n| 3 | 4 |\n\n"
    "> quoted\n> * item one\n> * item two\n\n"
    "```c\nint x;\n```\n\n"
    "[ref]: /url \"t\"\n";

const char* const kExtensions[] = {"table", "strikethrough"};

morvel_cmark_status parse(morvel_cmark_arena* arena, cmark_node** root) {
  return morvel_cmark_parse(arena, kText.data(), kText.size(), CMARK_OPT_SOURCEPOS, kExtensions,
                            std::size(kExtensions), root);
}

// The tree's node types in document order and every text field, read through the wrappers.
struct Reading {
  morvel_cmark_status status = MORVEL_CMARK_OK;
  std::vector<std::string> items;
};

Reading read_tree(morvel_cmark_arena* arena, cmark_node* root) {
  Reading r;
  cmark_iter* iter = nullptr;
  if ((r.status = morvel_cmark_iter_new(arena, root, &iter)) != MORVEL_CMARK_OK) return r;
  cmark_event_type ev;
  while ((ev = cmark_iter_next(iter)) != CMARK_EVENT_DONE) {
    if (ev != CMARK_EVENT_ENTER) continue;
    cmark_node* n = cmark_iter_get_node(iter);
    r.items.emplace_back(cmark_node_get_type_string(n));
    for (auto get : {morvel_cmark_get_literal, morvel_cmark_get_url, morvel_cmark_get_title,
                     morvel_cmark_get_fence_info}) {
      const char* value = nullptr;
      if ((r.status = get(arena, n, &value)) != MORVEL_CMARK_OK) break;
      if (value != nullptr) r.items.emplace_back(value);
    }
    if (r.status == MORVEL_CMARK_OK && cmark_node_get_type(n) == CMARK_NODE_LINK) {
      r.status = morvel_cmark_set_url(arena, n, "elsewhere.md");
    }
    if (r.status != MORVEL_CMARK_OK) break;
  }
  cmark_iter_free(iter);
  return r;
}

TEST(CmarkGuard, AllocationFailingAnywhereInParseOrReadingIsReportedAndReleased) {
  ASSERT_EQ(morvel_cmark_register_extensions(), MORVEL_CMARK_OK);
  size_t total = 0;
  Reading baseline;
  {
    morvel_cmark_arena arena;
    morvel_cmark_arena_init(&arena);
    FailNthAllocation counting(0);
    cmark_node* root = nullptr;
    ASSERT_EQ(parse(&arena, &root), MORVEL_CMARK_OK);
    baseline = read_tree(&arena, root);
    total = counting.count();
    morvel_cmark_arena_release(&arena);
  }
  ASSERT_EQ(baseline.status, MORVEL_CMARK_OK);
  ASSERT_GT(baseline.items.size(), 20u);
  ASSERT_GT(total, 50u);
  // The test's own vectors allocate too; those failures only cut the reading short.
  using After = FailNthAllocation::After;
  for (const After after : {After::Succeed, After::Fail}) {
    for (size_t n = 1; n <= total; ++n) {
      morvel_cmark_arena arena;
      morvel_cmark_arena_init(&arena);
      morvel_cmark_status parsed = MORVEL_CMARK_OK;
      Reading reading;
      bool failed = false;
      try {
        FailNthAllocation failing(n, after);
        cmark_node* root = nullptr;
        parsed = parse(&arena, &root);
        if (parsed == MORVEL_CMARK_OK) reading = read_tree(&arena, root);
        failed = failing.failed();
      } catch (const std::bad_alloc&) {
        failed = true;
      }
      EXPECT_TRUE(failed) << n;
      if (parsed == MORVEL_CMARK_OK && reading.status == MORVEL_CMARK_OK && !failed) {
        EXPECT_EQ(reading.items, baseline.items) << n;
      }
      morvel_cmark_arena_release(&arena);
      EXPECT_EQ(morvel_cmark_arena_blocks(&arena), 0u);

      // The next parse is whole again.
      cmark_node* root = nullptr;
      ASSERT_EQ(parse(&arena, &root), MORVEL_CMARK_OK) << n;
      const Reading again = read_tree(&arena, root);
      EXPECT_EQ(again.status, MORVEL_CMARK_OK) << n;
      EXPECT_EQ(again.items, baseline.items) << n;
      morvel_cmark_arena_release(&arena);
    }
  }
}

TEST(CmarkGuard, FailedParseReportsOutOfMemory) {
  ASSERT_EQ(morvel_cmark_register_extensions(), MORVEL_CMARK_OK);
  morvel_cmark_arena arena;
  morvel_cmark_arena_init(&arena);
  cmark_node* root = nullptr;
  {
    FailNthAllocation failing(1, FailNthAllocation::After::Fail);
    EXPECT_EQ(parse(&arena, &root), MORVEL_CMARK_OUT_OF_MEMORY);
  }
  EXPECT_EQ(root, nullptr);
  morvel_cmark_arena_release(&arena);
}

TEST(CmarkGuard, FreeAndReallocKeepTheArenaListWhole) {
  // cmark grows its buffers by realloc and frees nodes as it merges them: the arena's list must
  // hold exactly the blocks still in use, so that a release frees each once.
  ASSERT_EQ(morvel_cmark_register_extensions(), MORVEL_CMARK_OK);
  morvel_cmark_arena arena;
  morvel_cmark_arena_init(&arena);
  const std::string long_text(100'000, 'x');
  cmark_node* root = nullptr;
  ASSERT_EQ(morvel_cmark_parse(&arena, long_text.data(), long_text.size(), 0, nullptr, 0, &root),
            MORVEL_CMARK_OK);
  const size_t held = morvel_cmark_arena_blocks(&arena);
  // The document, its paragraph and text node, and the text's buffers: no parser leftovers.
  EXPECT_GE(held, 3u);
  EXPECT_LE(held, 8u);
  const char* literal = nullptr;
  ASSERT_EQ(morvel_cmark_get_literal(&arena, cmark_node_first_child(cmark_node_first_child(root)),
                                     &literal),
            MORVEL_CMARK_OK);
  EXPECT_EQ(std::string(literal), long_text);
  EXPECT_EQ(morvel_cmark_arena_blocks(&arena), held + 1);
  morvel_cmark_arena_release(&arena);
  EXPECT_EQ(morvel_cmark_arena_blocks(&arena), 0u);
}

TEST(CmarkGuard, UnknownExtensionIsReportedBeforeParsing) {
  morvel_cmark_arena arena;
  morvel_cmark_arena_init(&arena);
  const char* const names[] = {"no such extension"};
  cmark_node* root = nullptr;
  EXPECT_EQ(morvel_cmark_parse(&arena, "a", 1, 0, names, 1, &root), MORVEL_CMARK_NO_EXTENSION);
  EXPECT_EQ(morvel_cmark_arena_blocks(&arena), 0u);
}

}  // namespace
