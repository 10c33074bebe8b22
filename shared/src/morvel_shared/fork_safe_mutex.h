// A process-wide lock that the child of a fork() finds free, with what it guards whole.
//
// fork() copies the whole memory of a process but only the thread that called it: a lock that
// another thread held at that moment stays held in the child for good, and the first call there
// that takes it never returns. Each of these locks is taken by the forking thread just before
// the fork (pthread_atfork) and released on both sides after it, so the fork waits until no
// other thread is inside, and the child finds it free and the data it guards not half-changed.
//
// The forking thread waits here while holding glibc's lock of the fork handlers, so a holder must
// not need that lock: while holding one, only move data or read the loader's list of objects,
// never load a library (its constructors may register fork handlers), call a host's code, wait
// for another thread or take another of these locks. Each one lives until the process ends (or
// the library is unloaded, which unregisters the fork handlers): a function-local or
// namespace-scope static, or a block never freed.
#pragma once

#include <atomic>
#include <mutex>

namespace morvel_shared {

class ForkSafeMutex {
 public:
  // Runs in a child of fork() once the lock is free again, before the child's own code runs on;
  // it must not throw.
  using ChildHook = void (*)() noexcept;

  // Constant-initialised: a namespace-scope or function-local one runs no code before its first
  // use, and none when the library is loaded or unloaded.
  constexpr ForkSafeMutex() noexcept = default;
  constexpr explicit ForkSafeMutex(ChildHook in_child) noexcept : in_child_(in_child) {}
  ForkSafeMutex(const ForkSafeMutex&) = delete;
  ForkSafeMutex& operator=(const ForkSafeMutex&) = delete;

  // The first lock of each one enlists it with the fork handlers, which are themselves
  // registered by the first of all; when the system had no memory for that registration, every
  // lock works without them.
  void lock();
  void unlock() noexcept { mutex_.unlock(); }

 private:
  friend struct ForkHandlers;
  void enlist() noexcept;

  std::mutex mutex_;
  std::atomic<bool> enlisted_{false};
  ChildHook in_child_ = nullptr;
  ForkSafeMutex* next_ = nullptr;  // the one enlisted before it
};

}  // namespace morvel_shared
