// Test helper: while an object of this class lives, every allocation through operator new on its
// thread throws std::bad_alloc, so a test can show what an export does when memory runs out.
// The replaced operators (failing_allocations.cpp) use malloc and free otherwise.
#pragma once

namespace tavlo_test {

class FailingAllocations {
 public:
  FailingAllocations();
  ~FailingAllocations();
  FailingAllocations(const FailingAllocations&) = delete;
  FailingAllocations& operator=(const FailingAllocations&) = delete;
};

}  // namespace tavlo_test
