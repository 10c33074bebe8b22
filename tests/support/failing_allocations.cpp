#include "support/failing_allocations.h"

#include <malloc.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace {

// Constant-initialised, so it is usable from the first allocation of every thread.
thread_local bool t_failing = false;
thread_local bool t_counting = false;
thread_local std::size_t t_counted = 0;
thread_local std::size_t t_large = SIZE_MAX;
thread_local std::size_t t_large_blocks = 0;
// Bytes held beyond what was held when counting began (below zero once older blocks go), and the
// most of it.
thread_local std::ptrdiff_t t_held = 0;
thread_local std::ptrdiff_t t_peak = 0;

// FailNthAllocation's state, shared by every thread; constant-initialised like the above.
std::atomic<bool> g_nth_armed{false};
std::atomic<std::size_t> g_nth_seen{0};
std::atomic<std::size_t> g_nth_target{0};
std::atomic<bool> g_nth_and_after{false};

// Counts the allocation while a FailNthAllocation lives; true for one that must fail.
bool nth_fails() {
  if (!g_nth_armed.load(std::memory_order_acquire)) return false;
  const std::size_t k = g_nth_seen.fetch_add(1, std::memory_order_relaxed) + 1;
  const std::size_t n = g_nth_target.load(std::memory_order_relaxed);
  if (n == 0) return false;
  return g_nth_and_after.load(std::memory_order_relaxed) ? k >= n : k == n;
}

void count(std::size_t size) {
  if (!t_counting) return;
  t_counted += size;
  if (size >= t_large) ++t_large_blocks;
}

void count_held(void* p, bool got) {
  if (!t_counting || p == nullptr) return;
  const auto size = static_cast<std::ptrdiff_t>(malloc_usable_size(p));
  t_held += got ? size : -size;
  if (t_held > t_peak) t_peak = t_held;
}

void* allocate(std::size_t size) {
  if (t_failing) throw std::bad_alloc();
  if (nth_fails()) throw std::bad_alloc();
  count(size);
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  count_held(p, true);
  return p;
}

void* allocate_or_null(std::size_t size) noexcept {
  if (t_failing) return nullptr;
  if (nth_fails()) return nullptr;
  count(size);
  void* p = std::malloc(size == 0 ? 1 : size);
  count_held(p, true);
  return p;
}

void release(void* p) noexcept {
  count_held(p, false);
  std::free(p);
}

}  // namespace

namespace tavlo_test {

FailingAllocations::FailingAllocations() { t_failing = true; }
FailingAllocations::~FailingAllocations() { t_failing = false; }

CountedAllocations::CountedAllocations(std::size_t large) {
  t_counting = true;
  t_counted = 0;
  t_large = large;
  t_large_blocks = 0;
  t_held = 0;
  t_peak = 0;
}
CountedAllocations::~CountedAllocations() { t_counting = false; }
std::size_t CountedAllocations::bytes() const { return t_counted; }
std::size_t CountedAllocations::large_blocks() const { return t_large_blocks; }
std::ptrdiff_t CountedAllocations::held_bytes() const { return t_held; }
std::size_t CountedAllocations::peak() const { return static_cast<std::size_t>(t_peak); }

FailNthAllocation::FailNthAllocation(std::size_t n, After after) {
  g_nth_seen.store(0, std::memory_order_relaxed);
  g_nth_target.store(n, std::memory_order_relaxed);
  g_nth_and_after.store(after == After::Fail, std::memory_order_relaxed);
  g_nth_armed.store(true, std::memory_order_release);
}
FailNthAllocation::~FailNthAllocation() { g_nth_armed.store(false, std::memory_order_release); }
std::size_t FailNthAllocation::count() const { return g_nth_seen.load(std::memory_order_relaxed); }
bool FailNthAllocation::failed() const {
  const std::size_t n = g_nth_target.load(std::memory_order_relaxed);
  return n != 0 && g_nth_seen.load(std::memory_order_relaxed) >= n;
}

}  // namespace tavlo_test

// The plain forms only: the aligned ones keep the runtime's own pair. Every delete that can meet
// memory from the forms above is replaced too, so allocation and release always match.
void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return allocate_or_null(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return allocate_or_null(size);
}
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }
