// Parses whose memory runs out inside cmark-gfm: the wrapper reports it instead of the process
// aborting, and releasing the arena frees whatever the parse had built (LeakSanitizer checks the
// process at exit).
#include "morvel_shared/refine/cmark_guard.h"

#include <cmark-gfm-extension_api.h>
#include <cmark-gfm/registry.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <iterator>
#include <mutex>
#include <new>
#include <string>
#include <thread>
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
struct GuardReading {
  morvel_cmark_status status = MORVEL_CMARK_OK;
  std::vector<std::string> items;
};

GuardReading read_tree(morvel_cmark_arena* arena, cmark_node* root) {
  GuardReading r;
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
  GuardReading baseline;
  {
    morvel_cmark_arena arena;
    morvel_cmark_arena_init(&arena);
    // Other tests read Markdown with cmark-gfm directly, which takes strikethrough's characters
    // out of cmark's tables; the first parse after them puts them back, with allocations of its
    // own that the parses counted below do not make.
    cmark_node* warm = nullptr;
    ASSERT_EQ(parse(&arena, &warm), MORVEL_CMARK_OK);
    morvel_cmark_arena_release(&arena);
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
      GuardReading reading;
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
      const GuardReading again = read_tree(&arena, root);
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

// An extension of the test's own that holds up the parse it is attached to where an inline starts
// with "Z", until the test lets it go on.
std::atomic<bool> g_pause_armed{false};
std::promise<void>* g_paused = nullptr;
std::shared_future<void> g_resume;

cmark_node* pause_at_z(cmark_syntax_extension*, cmark_parser*, cmark_node*, unsigned char c,
                       cmark_inline_parser*) {
  if (c == 'Z' && g_pause_armed.exchange(false)) {
    g_paused->set_value();
    // Bounded, so that a parse that cannot go on fails the test instead of hanging it.
    g_resume.wait_for(std::chrono::seconds(60));
  }
  return nullptr;
}

int register_pause(cmark_plugin* plugin) {
  cmark_syntax_extension* ext = cmark_syntax_extension_new("test_pause");
  cmark_syntax_extension_set_match_inline_func(ext, pause_at_z);
  return cmark_plugin_register_syntax_extension(plugin, ext);
}

// The texts of the strikethrough spans of a parse with the given extensions.
std::vector<std::string> struck(const std::string& text, std::vector<const char*> extensions) {
  morvel_cmark_arena arena;
  morvel_cmark_arena_init(&arena);
  cmark_node* root = nullptr;
  std::vector<std::string> out;
  if (morvel_cmark_parse(&arena, text.data(), text.size(), 0, extensions.data(), extensions.size(),
                         &root) != MORVEL_CMARK_OK) {
    out.emplace_back("<failed>");
  } else {
    const GuardReading reading = read_tree(&arena, root);
    for (size_t i = 0; i + 2 < reading.items.size(); ++i) {
      if (reading.items[i] == "strikethrough" && reading.items[i + 1] == "text") {
        out.push_back(reading.items[i + 2]);
      }
    }
  }
  morvel_cmark_arena_release(&arena);
  return out;
}

// cmark-gfm keeps the characters that start an inline ("~" of strikethrough among them) in
// process-wide tables. A parse must neither wait for another one nor change what another reads:
// a whole parse runs while another is held up in the middle of its inlines, and the held one
// still reads "~~y~~" after it as strikethrough. The other parse's text may or may not give its
// strikethrough copy a delimiter: a copy that named "~" as its character until it met one would
// take "~" out of the tables at the end of a parse without any.
TEST(CmarkGuard, ParsesRunSideBySideWithoutChangingWhatOthersRead) {
  ASSERT_EQ(morvel_cmark_register_extensions(), MORVEL_CMARK_OK);
  static std::once_flag registered;
  std::call_once(registered, [] { cmark_register_plugin(register_pause); });
  ASSERT_NE(cmark_find_syntax_extension("test_pause"), nullptr);

  struct Case {
    const char* other_text;
    std::vector<std::string> other_struck;
  };
  const Case cases[] = {
      {"~~w~~ and ~v~\n", {"w", "v"}},
      {"no tilde at all\n", {}},
      {"a ~ b\n", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.other_text);
    std::promise<void> paused;
    std::promise<void> resume;
    g_paused = &paused;
    g_resume = resume.get_future().share();
    g_pause_armed = true;
    std::vector<std::string> held_struck;
    std::thread held([&] {
      held_struck = struck("a ~~x~~\n\nZ ~~y~~\n", {"table", "strikethrough", "test_pause"});
    });
    const bool held_up =
        paused.get_future().wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    std::promise<void> other_done;
    std::vector<std::string> other_struck;
    std::thread other([&] {
      other_struck = struck(c.other_text, {"table", "strikethrough"});
      other_done.set_value();
    });
    const bool other_ended =
        other_done.get_future().wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    resume.set_value();
    held.join();
    other.join();
    g_pause_armed = false;

    ASSERT_TRUE(held_up);
    EXPECT_TRUE(other_ended) << "a parse waited for another one to end";
    EXPECT_EQ(other_struck, c.other_struck);
    EXPECT_EQ(held_struck, (std::vector<std::string>{"x", "y"}));
  }
}

TEST(CmarkGuard, ExtensionWithCharactersOfItsOwnIsNotAttached) {
  // Registration prepares the core extensions that parses here attach; autolink's ":" and "w"
  // would be set and cleared in cmark's tables by every parse that attached it.
  ASSERT_EQ(morvel_cmark_register_extensions(), MORVEL_CMARK_OK);
  morvel_cmark_arena arena;
  morvel_cmark_arena_init(&arena);
  const char* const names[] = {"strikethrough", "autolink"};
  cmark_node* root = nullptr;
  EXPECT_EQ(morvel_cmark_parse(&arena, "a", 1, 0, names, 2, &root), MORVEL_CMARK_NO_EXTENSION);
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
