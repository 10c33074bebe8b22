// Memory a thread keeps from one call to the next (decoder buffers, lookup memos, match data),
// reached through a process-wide pthread key instead of a thread_local object with a destructor.
// glibc registers such an object's destructor when a thread first uses it and ends the process when
// that registration cannot allocate; a pthread key's destructor is registered once, when the key
// is made, and storing a thread's value fails with an error code at worst. So every failure here
// (no key, no memory for the value or for storing it) gives nullptr, and the caller does without.
#pragma once

#include <pthread.h>

#include <memory>
#include <new>
#include <type_traits>

#include "morvel_shared/first_use.h"

namespace morvel_shared {

// A key made on first use (FirstUse) and then kept as long as the process: never deleted, so a
// thread that ends after static destruction still has its value freed.
class ThreadKey {
 public:
  explicit ThreadKey(void (*at_thread_exit)(void*)) noexcept
      : made_(pthread_key_create(&key_, at_thread_exit) == 0) {}
  ThreadKey(const ThreadKey&) = delete;
  ThreadKey& operator=(const ThreadKey&) = delete;
  ~ThreadKey() {
    if (made_) pthread_key_delete(key_);
  }
  void* get() const noexcept { return made_ ? pthread_getspecific(key_) : nullptr; }
  // False when the key could not be made or the value cannot be stored.
  bool set(void* value) const noexcept { return made_ && pthread_setspecific(key_, value) == 0; }

 private:
  pthread_key_t key_{};
  bool made_;
};

// The key of the threads' T values; nullptr when it cannot be made.
template <class T>
const ThreadKey* thread_scratch_key() noexcept {
  static constinit FirstUse<const ThreadKey> first_key;
  return first_key.get([]() noexcept {
    return std::unique_ptr<const ThreadKey>(
        new (std::nothrow) const ThreadKey([](void* value) { delete static_cast<T*>(value); }));
  });
}

// The calling thread's T, made at its first use on the thread and deleted when the thread ends;
// nullptr when it cannot be had.
template <class T>
T* thread_scratch() noexcept {
  static_assert(std::is_nothrow_default_constructible_v<T>);
  const ThreadKey* const key = thread_scratch_key<T>();
  if (key == nullptr) return nullptr;
  if (void* held = key->get()) return static_cast<T*>(held);
  T* made = new (std::nothrow) T();
  if (made == nullptr) return nullptr;
  if (!key->set(made)) {
    delete made;
    return nullptr;
  }
  return made;
}

// The calling thread's T when thread_scratch made it already; never makes one.
template <class T>
T* thread_scratch_if_made() noexcept {
  const ThreadKey* const key = thread_scratch_key<T>();
  return key == nullptr ? nullptr : static_cast<T*>(key->get());
}

}  // namespace morvel_shared
