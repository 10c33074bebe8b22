#include "morvel_shared/thread_storage.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "support/child_process.h"
#include "support/tls_module_loader.h"

namespace morvel_shared::thread_storage {
namespace {

TEST(ThreadStorage, PreparingAThreadAllocatesTheBlocksOfLibrariesLoadedAtRunTime) {
  const tavlo_test::TlsModule module;
  ASSERT_TRUE(module.loaded());
  std::thread([&] {
    ASSERT_EQ(module.block(), nullptr) << "a new thread has no block of a dlopen'd module";
    EXPECT_TRUE(prepare());
    ASSERT_NE(module.block(), nullptr);
    EXPECT_EQ(module.variable(), module.block()) << "the block the module then uses";
    EXPECT_TRUE(prepare()) << "nothing left to do";
  }).join();
}

TEST(ThreadStorage, MemoryTooShortLeavesTheBlocksAloneAndSaysSo) {
  const tavlo_test::TlsModule module;
  ASSERT_TRUE(module.loaded());
  std::thread([&] {
    testing::refuse_memory(true);
    EXPECT_FALSE(prepare());
    EXPECT_FALSE(ensure_prepared());
    testing::refuse_memory(false);
    EXPECT_EQ(module.block(), nullptr);
    EXPECT_TRUE(ensure_prepared()) << "a failed preparation is tried again";
    EXPECT_NE(module.block(), nullptr);
  }).join();
}

// Every thread the library starts prepares itself, walking the loader's list of objects under a
// lock of glibc's that a child of fork() never finds released: a fork during another thread's
// walk must not leave the child's threads unable to start.
TEST(ThreadStorage, AForkDuringAnotherThreadsPreparationLeavesTheChildAbleToPrepare) {
  std::atomic<bool> stop{false};
  std::atomic<bool> walking{false};
  std::thread other([&] {
    while (!stop.load()) {
      EXPECT_TRUE(prepare());
      walking.store(true);
    }
  });
  while (!walking.load()) std::this_thread::yield();
  for (int child = 0; child < 5; ++child) {
    SCOPED_TRACE(child);
    EXPECT_EQ(tavlo_test::run_in_child([] { return prepare() ? 0 : 1; }), "ok");
  }
  stop.store(true);
  other.join();
}

}  // namespace
}  // namespace morvel_shared::thread_storage
