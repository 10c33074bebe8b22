#include "morvel_shared/first_use.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "support/child_process.h"

namespace morvel_shared {
namespace {

using namespace std::chrono_literals;

// A build that another thread is in the middle of, for as long as `hold` asks.
struct SlowBuild {
  std::atomic<bool> building{false};
  std::atomic<int> builds{0};
  std::chrono::milliseconds hold{200ms};
  std::unique_ptr<const int> operator()() {
    builds.fetch_add(1);
    building.store(true);
    std::this_thread::sleep_for(hold);
    return std::make_unique<const int>(1);
  }
};

void wait_until(const std::atomic<bool>& flag) {
  while (!flag.load()) std::this_thread::yield();
}

constinit FirstUse<const int> g_forked_during_build;

// The fork waits for the build: the child finds its value, neither a lock held for good nor a
// build of its own to make (one that would need the locks of whatever the builder was inside).
TEST(FirstUse, AForkDuringABuildWaitsForItsValue) {
  SlowBuild slow;
  std::thread builder([&] { (void)g_forked_during_build.get(std::ref(slow)); });
  wait_until(slow.building);
  const std::string outcome = tavlo_test::run_in_child(
      [] {
        bool built_again = false;
        const int* value = g_forked_during_build.get([&] {
          built_again = true;
          return std::make_unique<const int>(2);
        });
        return !built_again && value != nullptr && *value == 1 ? 0 : 1;
      },
      10s);
  builder.join();
  EXPECT_EQ(outcome, "ok");
}

constinit FirstUse<const int> g_raced;

TEST(FirstUse, ACallerArrivingDuringABuildTakesItsValue) {
  SlowBuild slow;
  const int* first = nullptr;
  std::thread builder([&] { first = g_raced.get(std::ref(slow)); });
  wait_until(slow.building);
  const int* second = g_raced.get(std::ref(slow));
  builder.join();
  EXPECT_EQ(slow.builds.load(), 1);
  EXPECT_EQ(first, second);
}

}  // namespace
}  // namespace morvel_shared
