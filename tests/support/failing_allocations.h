// Test helpers over the replaced operator new (failing_allocations.cpp), which uses malloc and free
// otherwise.
// - While a FailingAllocations lives, every allocation through operator new on its thread throws
//   std::bad_alloc, so a test can show what an export does when memory runs out.
// - While a CountedAllocations lives, the bytes asked of operator new on its thread are summed,
//   so a test can pin what a structure costs.
#pragma once

#include <cstddef>

namespace tavlo_test {

class FailingAllocations {
 public:
  FailingAllocations();
  ~FailingAllocations();
  FailingAllocations(const FailingAllocations&) = delete;
  FailingAllocations& operator=(const FailingAllocations&) = delete;
};

class CountedAllocations {
 public:
  CountedAllocations();
  ~CountedAllocations();
  CountedAllocations(const CountedAllocations&) = delete;
  CountedAllocations& operator=(const CountedAllocations&) = delete;

  // Bytes asked for since construction, whether or not released since.
  size_t bytes() const;
};

}  // namespace tavlo_test
