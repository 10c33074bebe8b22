#include "morvel_shared/thread_storage.h"

#include <gtest/gtest.h>

#include <thread>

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

}  // namespace
}  // namespace morvel_shared::thread_storage
