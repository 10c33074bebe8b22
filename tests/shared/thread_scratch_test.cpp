/*
 * Checks that a thread gets one scratch value of its own, kept between uses and released when the
 * thread ends. Fresh threads start without a value, and join() marks the point after which a
 * release can be counted. Probe counts its constructions and destructions in atomics shared by the
 * tests, so they compare differences, not totals.
 */
#include "morvel_shared/thread_scratch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "support/failing_allocations.h"
#include "support/thread_exit_registrations.h"

namespace morvel_shared {
namespace {

std::atomic<int> g_made{0};
std::atomic<int> g_released{0};

struct Probe {
  Probe() noexcept { ++g_made; }
  ~Probe() { ++g_released; }
};

TEST(ThreadScratch, OnePerThreadReleasedWhenTheThreadEnds) {
  const int made = g_made, released = g_released;
  Probe* first = nullptr;
  Probe* again = nullptr;
  // Starts at 1 so that the check for 0 passes only if the thread stored its reading.
  size_t registrations = 1;
  std::thread([&] {
    first = thread_scratch<Probe>();
    again = thread_scratch<Probe>();
    registrations = tavlo_test::thread_exit_registrations_here();
  }).join();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, again) << "kept from one use to the next";
  EXPECT_EQ(registrations, 0u) << "the C++ runtime keeps no record of the thread's value";
  EXPECT_EQ(g_made - made, 1);
  EXPECT_EQ(g_released - released, 1) << "released when its thread ended";

  Probe* mine = thread_scratch<Probe>();
  ASSERT_NE(mine, nullptr);
  Probe* other = nullptr;
  // The value behind `mine` is alive throughout, so its address cannot be handed out again;
  // `other` is only compared, since its thread has ended.
  std::thread([&] { other = thread_scratch<Probe>(); }).join();
  EXPECT_NE(other, mine);
  EXPECT_EQ(thread_scratch<Probe>(), mine);
}

TEST(ThreadScratch, NoMemoryGivesNothingAndALaterUseTriesAgain) {
  std::thread([] {
    {
      // The inner block ends this object's life before the same thread asks again.
      tavlo_test::FailingAllocations failing;
      EXPECT_EQ(thread_scratch<Probe>(), nullptr);
    }
    Probe* kept = thread_scratch<Probe>();
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(thread_scratch<Probe>(), kept);
  }).join();
}

// Looking for a thread's value makes none: a thread that never used it has none to find.
TEST(ThreadScratch, LookingForTheValueMakesNone) {
  std::thread([] {
    const int made = g_made;
    EXPECT_EQ(thread_scratch_if_made<Probe>(), nullptr);
    EXPECT_EQ(g_made, made);
    Probe* kept = thread_scratch<Probe>();
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(thread_scratch_if_made<Probe>(), kept);
  }).join();
}

}  // namespace
}  // namespace morvel_shared
