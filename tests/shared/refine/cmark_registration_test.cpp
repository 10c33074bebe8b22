// The registration of cmark-gfm's extensions with memory running out at each of its allocations
// in turn: it fails without aborting, leaves cmark's registry empty and nothing allocated
// (LeakSanitizer checks at exit), and the next try registers them. A process of its own (the
// registration happens once per process); the link wraps calloc and realloc so that the test can
// fail those the library's objects make.
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm/registry.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <string>

#include "morvel_shared/refine/cmark_guard.h"

namespace {

std::atomic<size_t> g_seen{0};
std::atomic<size_t> g_fail_at{0};  // 0: none fails

bool fails() {
  const size_t at = g_fail_at.load();
  return at != 0 && g_seen.fetch_add(1) + 1 == at;
}

}  // namespace

extern "C" void* __real_calloc(size_t count, size_t size);
extern "C" void* __real_realloc(void* p, size_t size);
extern "C" void* __wrap_calloc(size_t count, size_t size) {
  return fails() ? nullptr : __real_calloc(count, size);
}
extern "C" void* __wrap_realloc(void* p, size_t size) {
  return fails() ? nullptr : __real_realloc(p, size);
}

namespace {

// Runs before the test below, while nothing is registered. The fork handlers take the
// registration lock before a fork and must release it in the child too: a child forked once the
// handlers are in place (they are set up by the first call, here a failed one) would otherwise wait
// for good at its own registration, the first thing in it to take that lock.
TEST(CmarkRegistration, ChildForkedBeforeRegisteringRegisters) {
  ASSERT_EQ(cmark_find_syntax_extension("table"), nullptr) << "registered before the test";
  g_seen = 0;
  g_fail_at = 1;
  const morvel_cmark_status failed = morvel_cmark_register_extensions();
  g_fail_at = 0;
  ASSERT_EQ(failed, MORVEL_CMARK_OUT_OF_MEMORY);

  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    constexpr int kWaited = 2;
    std::signal(SIGALRM, [](int) { _exit(kWaited); });
    alarm(30);
    const bool registered = morvel_cmark_register_extensions() == MORVEL_CMARK_OK &&
                            cmark_find_syntax_extension("table") != nullptr;
    _exit(registered ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
  EXPECT_NE(WEXITSTATUS(status), 2) << "the child's registration waited on a lock held for good";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the child's registration failed";
  // Nothing of the child's registration reached this process.
  EXPECT_EQ(cmark_find_syntax_extension("table"), nullptr);
}

TEST(CmarkRegistration, FailingAtAnyAllocationLeavesNothingAndIsTriedAgain) {
  ASSERT_EQ(cmark_find_syntax_extension("table"), nullptr) << "registered before the test";
  size_t failures = 0;
  for (size_t n = 1;; ++n) {
    g_seen = 0;
    g_fail_at = n;
    const morvel_cmark_status status = morvel_cmark_register_extensions();
    const size_t seen = g_seen;
    g_fail_at = 0;
    if (seen < n) {
      // The registration needed fewer allocations than n: it went through.
      ASSERT_EQ(status, MORVEL_CMARK_OK) << n;
      break;
    }
    ASSERT_EQ(status, MORVEL_CMARK_OUT_OF_MEMORY) << n;
    ++failures;
    EXPECT_EQ(cmark_find_syntax_extension("table"), nullptr) << n;
    cmark_llist* left = cmark_list_syntax_extensions(cmark_get_default_mem_allocator());
    EXPECT_EQ(left, nullptr) << "the registry kept extensions after failing at " << n;
    cmark_llist_free(cmark_get_default_mem_allocator(), left);
    ASSERT_LT(n, 1000u);
  }
  EXPECT_GT(failures, 10u);

  // Registered once, and usable.
  EXPECT_EQ(morvel_cmark_register_extensions(), MORVEL_CMARK_OK);
  morvel_cmark_arena arena;
  morvel_cmark_arena_init(&arena);
  const std::string text = "| a | b |\n| - | - |\n| 1 | ~~2~~ |\n";
  const char* const names[] = {"table", "strikethrough"};
  cmark_node* root = nullptr;
  ASSERT_EQ(morvel_cmark_parse(&arena, text.data(), text.size(), 0, names, 2, &root),
            MORVEL_CMARK_OK);
  EXPECT_STREQ(cmark_node_get_type_string(cmark_node_first_child(root)), "table");
  morvel_cmark_arena_release(&arena);
}

}  // namespace
