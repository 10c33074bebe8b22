// A value built on its first use and kept for the life of the process, that a fork() can never
// catch half made.
//
// A function-local static holds a guard while its initialiser runs: the child of a fork() taken
// meanwhile by another thread finds the guard held by a thread it does not have, and its first use
// there waits for good. Here each thread that finds the value missing builds one of its own,
// outside any lock; the first one published is every caller's and the others are dropped. A child
// forked while one was being built finds none published and builds its own. So a builder has no
// effect beyond its result, and is cheap enough to run more than once.
#pragma once

#include <atomic>
#include <memory>

namespace morvel_shared {

template <class T>
class FirstUse {
 public:
  // Constant-initialised: a function-local or namespace-scope one has no guard of its own.
  constexpr FirstUse() noexcept = default;
  FirstUse(const FirstUse&) = delete;
  FirstUse& operator=(const FirstUse&) = delete;

  // The published value, or the one `build` makes now (a std::unique_ptr<T>; null when it could
  // not be made, which publishes nothing and is returned as null).
  template <class Build>
  T* get(Build&& build) noexcept(noexcept(build())) {
    if (T* const value = value_.load(std::memory_order_acquire)) return value;
    std::unique_ptr<T> made = build();
    if (!made) return nullptr;
    T* published = nullptr;
    if (value_.compare_exchange_strong(published, made.get(), std::memory_order_acq_rel,
                                       std::memory_order_acquire)) {
      return made.release();
    }
    return published;
  }

 private:
  std::atomic<T*> value_{nullptr};
};

}  // namespace morvel_shared
