#include "morvel_shared/fork_safe_mutex.h"

#include <pthread.h>

namespace morvel_shared {

struct ForkHandlers {
  // Guards the list and the registration. Held by the forking thread from before the fork to
  // after it, so a lock enlisted meanwhile waits for the fork and is never missed by it.
  static std::mutex& list_mutex() {
    static constinit std::mutex m;
    return m;
  }
  static inline ForkSafeMutex* enlisted = nullptr;
  static inline bool registered = false;

  static void before_fork() noexcept {
    list_mutex().lock();
    for (ForkSafeMutex* m = enlisted; m != nullptr; m = m->next_) m->mutex_.lock();
  }
  static void after_fork_in_parent() noexcept {
    for (ForkSafeMutex* m = enlisted; m != nullptr; m = m->next_) m->mutex_.unlock();
    list_mutex().unlock();
  }
  // The child's only thread is the one that took the locks, so it may release them.
  static void after_fork_in_child() noexcept {
    for (ForkSafeMutex* m = enlisted; m != nullptr; m = m->next_) {
      m->mutex_.unlock();
      if (m->in_child_ != nullptr) m->in_child_();
    }
    list_mutex().unlock();
  }
};

void ForkSafeMutex::lock() {
  if (!enlisted_.load(std::memory_order_acquire)) enlist();
  mutex_.lock();
}

void ForkSafeMutex::enlist() noexcept {
  std::lock_guard lock(ForkHandlers::list_mutex());
  if (enlisted_.load(std::memory_order_relaxed)) return;
  if (!ForkHandlers::registered) {
    // pthread_atfork fails only for want of memory.
    if (pthread_atfork(&ForkHandlers::before_fork, &ForkHandlers::after_fork_in_parent,
                       &ForkHandlers::after_fork_in_child) != 0) {
      return;
    }
    ForkHandlers::registered = true;
  }
  next_ = ForkHandlers::enlisted;
  ForkHandlers::enlisted = this;
  enlisted_.store(true, std::memory_order_release);
}

}  // namespace morvel_shared
