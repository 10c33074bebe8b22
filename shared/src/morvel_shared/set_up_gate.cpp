#include "morvel_shared/set_up_gate.h"

#include <pthread.h>
#include <time.h>

#include <atomic>

namespace morvel_shared::set_up_gate {
namespace {

constexpr int kKinds = 3;

// Set-ups under way, and for each kind whether this process was forked past one.
constinit std::atomic<int> g_under_way[kKinds] = {0, 0, 0};
constinit std::atomic<bool> g_forked_midway[kKinds] = {false, false, false};
pthread_once_t g_registration = PTHREAD_ONCE_INIT;

int index_of(SetUp kind) noexcept { return static_cast<int>(kind); }

long long now_ns() noexcept {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long long>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

bool any_under_way() noexcept {
  for (const auto& count : g_under_way) {
    if (count.load(std::memory_order_acquire) != 0) return true;
  }
  return false;
}

void wait_for_set_ups() noexcept {
  if (!any_under_way()) return;
  const long long until = now_ns() + kSetUpWaitNs;
  const timespec pause{0, 1'000'000};
  while (any_under_way() && now_ns() < until) nanosleep(&pause, nullptr);
}

// The threads making the set-ups are not the child's: what they left half done stays so.
void no_set_ups_in_child() noexcept {
  for (int k = 0; k < kKinds; ++k) {
    if (g_under_way[k].load(std::memory_order_relaxed) != 0) {
      g_forked_midway[k].store(true, std::memory_order_relaxed);
    }
    g_under_way[k].store(0, std::memory_order_relaxed);
  }
}

// Registered before the first set-up, so that no fork misses one.
void register_handlers() noexcept {
  // Fails only for want of memory: forks then do not wait for a set-up.
  (void)pthread_atfork(&wait_for_set_ups, nullptr, &no_set_ups_in_child);
}

}  // namespace

void begin(SetUp kind) noexcept {
  (void)pthread_once(&g_registration, &register_handlers);
  g_under_way[index_of(kind)].fetch_add(1, std::memory_order_acq_rel);
}

void end(SetUp kind) noexcept {
  g_under_way[index_of(kind)].fetch_sub(1, std::memory_order_acq_rel);
}

bool forked_midway(SetUp kind) noexcept {
  return g_forked_midway[index_of(kind)].load(std::memory_order_relaxed);
}

}  // namespace morvel_shared::set_up_gate
