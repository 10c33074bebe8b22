#include "morvel_shared/fork_safe_mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "support/child_process.h"

namespace morvel_shared {
namespace {

using namespace std::chrono_literals;

constinit ForkSafeMutex g_held;

std::atomic<int> g_child_hook_runs{0};
void count_child_hook() noexcept { g_child_hook_runs.fetch_add(1); }
constinit ForkSafeMutex g_hooked(&count_child_hook);

TEST(ForkSafeMutex, AForkWhileAnotherThreadHoldsItLeavesItFreeInTheChild) {
  std::atomic<bool> holding{false};
  std::atomic<bool> forking{false};
  std::thread holder([&] {
    const std::lock_guard lock(g_held);
    holding.store(true);
    while (!forking.load()) std::this_thread::yield();
    // Still held when fork() is called: the fork has to wait for this.
    std::this_thread::sleep_for(100ms);
  });
  while (!holding.load()) std::this_thread::yield();
  forking.store(true);
  const std::string outcome = tavlo_test::run_in_child([] {
    const std::lock_guard lock(g_held);
    return 0;
  });
  holder.join();
  EXPECT_EQ(outcome, "ok");
  // And the parent's is free again.
  EXPECT_TRUE([] {
    const std::lock_guard lock(g_held);
    return true;
  }());
}

// Never locked before this test, and first locked while a fork is under way: it is enlisted with
// the fork handlers before it is taken, so the fork waits for its first holder or comes before it.
constinit ForkSafeMutex g_first_locked_during_a_fork;
constinit ForkSafeMutex g_slows_the_fork;

TEST(ForkSafeMutex, AFirstLockTakenWhileAForkIsUnderWayIsFreeInTheChild) {
  { const std::lock_guard lock(g_slows_the_fork); }
  std::atomic<bool> holding{false};
  std::atomic<bool> forking{false};
  std::thread slow([&] {
    const std::lock_guard lock(g_slows_the_fork);
    holding.store(true);
    while (!forking.load()) std::this_thread::yield();
    // The fork waits here for this lock, with the list of enlisted locks in its hands.
    std::this_thread::sleep_for(300ms);
  });
  std::thread first([&] {
    while (!forking.load()) std::this_thread::yield();
    // By now the fork waits for the lock above.
    std::this_thread::sleep_for(100ms);
    const std::lock_guard lock(g_first_locked_during_a_fork);
  });
  while (!holding.load()) std::this_thread::yield();
  forking.store(true);
  const std::string outcome = tavlo_test::run_in_child(
      [] {
        const std::lock_guard lock(g_first_locked_during_a_fork);
        return 0;
      },
      std::chrono::seconds(10));
  slow.join();
  first.join();
  EXPECT_EQ(outcome, "ok");
}

TEST(ForkSafeMutex, ItsChildHookRunsInTheChildOnly) {
  { const std::lock_guard lock(g_hooked); }
  const int before = g_child_hook_runs.load();
  const std::string outcome = tavlo_test::run_in_child([before] {
    if (g_child_hook_runs.load() != before + 1) return 1;
    const std::lock_guard lock(g_hooked);
    return 0;
  });
  EXPECT_EQ(outcome, "ok");
  EXPECT_EQ(g_child_hook_runs.load(), before);
}

}  // namespace
}  // namespace morvel_shared
