// A value built on its first use and kept for the life of the process, that a fork() can never
// catch half made.
//
// A function-local static holds a guard while its initialiser runs: the child of a fork() taken
// meanwhile by another thread finds the guard held by a thread it does not have, and its first use
// there waits for good. Building again in the child is no way out either when the build takes a
// lock of another library (PCRE2's JIT allocator, ICU's one-time set-up): the parent's builder may
// have held it at the fork. Here the one build runs under a ForkSafeMutex, so a fork waits until it
// has ended (and costs no more than that wait), and a child finds either the value published or
// nothing begun. A thread that finds the value missing while another builds it waits for that
// build, then takes its value.
//
// A build therefore follows ForkSafeMutex's rules: it may allocate and call into a library that
// loads nothing and calls no host code (a lock such a library takes briefly inside is fine), but it
// must not load a library, take another ForkSafeMutex or use another FirstUse, and a FirstUse is
// never used under a ForkSafeMutex.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "morvel_shared/fork_safe_mutex.h"

namespace morvel_shared {

template <class T>
class FirstUse {
 public:
  // Constant-initialised: a function-local or namespace-scope one has no guard of its own.
  constexpr FirstUse() noexcept = default;
  FirstUse(const FirstUse&) = delete;
  FirstUse& operator=(const FirstUse&) = delete;

  // The published value, or the one `build` makes now (a std::unique_ptr<T>; null when it could
  // not be made, which publishes nothing and is returned as null: a later call builds again).
  template <class Build>
  T* get(Build&& build) noexcept(noexcept(build())) {
    if (T* const value = value_.load(std::memory_order_acquire)) return value;
    const std::lock_guard lock(building_);
    // Built by the thread this one waited for.
    if (T* const value = value_.load(std::memory_order_relaxed)) return value;
    std::unique_ptr<T> made = build();
    value_.store(made.get(), std::memory_order_release);
    return made.release();
  }

  // The published value, or null: never waits and never builds.
  T* published() const noexcept { return value_.load(std::memory_order_acquire); }

 private:
  std::atomic<T*> value_{nullptr};
  ForkSafeMutex building_;
};

}  // namespace morvel_shared
