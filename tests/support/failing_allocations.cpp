#include "support/failing_allocations.h"

#include <cstdlib>
#include <new>

namespace {

// Constant-initialised, so it is usable from the first allocation of every thread.
thread_local bool t_failing = false;
thread_local bool t_counting = false;
thread_local std::size_t t_counted = 0;

void* allocate(std::size_t size) {
  if (t_failing) throw std::bad_alloc();
  if (t_counting) t_counted += size;
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}

void* allocate_or_null(std::size_t size) noexcept {
  if (t_failing) return nullptr;
  if (t_counting) t_counted += size;
  return std::malloc(size == 0 ? 1 : size);
}

}  // namespace

namespace tavlo_test {

FailingAllocations::FailingAllocations() { t_failing = true; }
FailingAllocations::~FailingAllocations() { t_failing = false; }

CountedAllocations::CountedAllocations() {
  t_counting = true;
  t_counted = 0;
}
CountedAllocations::~CountedAllocations() { t_counting = false; }
std::size_t CountedAllocations::bytes() const { return t_counted; }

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
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
