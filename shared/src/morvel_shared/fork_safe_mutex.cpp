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
  static inline pthread_once_t registration = PTHREAD_ONCE_INIT;
  static inline bool registered = false;

  // Done before the list's lock is first taken, or a fork while a thread holds it for the first
  // time would run no handler to wait for it. pthread_once, unlike a function-local static, starts
  // over in a child forked while another thread was inside it.
  static void register_handlers() noexcept {
    // pthread_atfork fails only for want of memory; the locks then work without the handlers.
    registered = pthread_atfork(&before_fork, &after_fork_in_parent, &after_fork_in_child) == 0;
  }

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
  (void)pthread_once(&ForkHandlers::registration, &ForkHandlers::register_handlers);
  if (!ForkHandlers::registered) return;
  std::lock_guard lock(ForkHandlers::list_mutex());
  if (enlisted_.load(std::memory_order_relaxed)) return;
  next_ = ForkHandlers::enlisted;
  ForkHandlers::enlisted = this;
  enlisted_.store(true, std::memory_order_release);
}

}  // namespace morvel_shared
