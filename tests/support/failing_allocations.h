// Test helpers over the replaced operator new (failing_allocations.cpp), which uses malloc and free
// otherwise.
// - While a FailingAllocations lives, every allocation through operator new on its thread throws
//   std::bad_alloc, so a test can show what an export does when memory runs out.
// - While a CountedAllocations lives, the bytes asked of operator new on its thread are summed,
//   and the blocks of at least a given size counted, so a test can pin what a structure costs;
//   and the bytes its thread gets less those it gives back, so a test can pin what stays held, and
//   the most it held at once, so a test can pin what a step needs beside its input.
// - While a FailNthAllocation lives, the allocations through operator new of every thread (pool
//   workers included) are counted, and the Nth of them fails, so a test can end a whole run at
//   any point where it asks for memory.
#pragma once

#include <cstddef>
#include <cstdint>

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
  // Blocks of `large` bytes or more are also counted one by one.
  explicit CountedAllocations(size_t large = SIZE_MAX);
  ~CountedAllocations();
  CountedAllocations(const CountedAllocations&) = delete;
  CountedAllocations& operator=(const CountedAllocations&) = delete;

  // Bytes asked for since construction, whether or not released since.
  size_t bytes() const;
  // Blocks of at least `large` bytes asked for since construction.
  size_t large_blocks() const;
  // Bytes of the blocks the thread got through operator new since construction less those of
  // the blocks it released through operator delete since (whenever they were got), each block
  // as large as the allocator made it: what a piece of work left held on the thread's account.
  ptrdiff_t held_bytes() const;
  // The most bytes held at once since construction beyond what was held then: blocks of this
  // thread's operator new less those it released through operator delete, as the allocator
  // sizes them (malloc_usable_size). Releasing a block from before construction lowers what is
  // held, so a step that frees its input as it builds its output peaks below the output's size.
  size_t peak() const;
};

// One at a time. A failing allocation throws std::bad_alloc (the nothrow forms return null).
class FailNthAllocation {
 public:
  // What the allocations after the Nth do: go on as usual, or fail too, as when memory is gone
  // for good.
  enum class After : unsigned char { Succeed, Fail };

  // n = 0: none fails, the allocations are only counted.
  explicit FailNthAllocation(size_t n, After after = After::Succeed);
  ~FailNthAllocation();
  FailNthAllocation(const FailNthAllocation&) = delete;
  FailNthAllocation& operator=(const FailNthAllocation&) = delete;

  // Allocations counted since construction, the failed one included.
  size_t count() const;
  // Whether the Nth allocation has been asked for (and failed).
  bool failed() const;
};

}  // namespace tavlo_test
