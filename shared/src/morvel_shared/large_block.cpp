#include "morvel_shared/large_block.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

// ThreadSanitizer does not follow mremap: it would read the moved pages at their new address with
// the history of whatever it last saw there. Under it, a mapped block grows by copying.
#if defined(__SANITIZE_THREAD__)
#define MORVEL_LARGE_BLOCK_REMAP 0
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define MORVEL_LARGE_BLOCK_REMAP 0
#endif
#endif
#if !defined(MORVEL_LARGE_BLOCK_REMAP) && defined(__linux__)
#define MORVEL_LARGE_BLOCK_REMAP 1
#endif

namespace morvel_shared::large_block {
namespace {

bool is_mapped(size_t bytes) { return bytes >= kMappedBytes; }

void* map(size_t bytes) {
  void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

}  // namespace

void* resize(void* block, size_t old_bytes, size_t new_bytes) {
  if (block == nullptr) old_bytes = 0;
  const bool was_mapped = old_bytes > 0 && is_mapped(old_bytes);
  if (!was_mapped && !is_mapped(new_bytes)) {
    void* p = std::realloc(block, new_bytes);
    if (p == nullptr) throw std::bad_alloc();
    return p;
  }
#if MORVEL_LARGE_BLOCK_REMAP
  if (was_mapped && is_mapped(new_bytes)) {
    void* p = mremap(block, old_bytes, new_bytes, MREMAP_MAYMOVE);
    if (p == MAP_FAILED) throw std::bad_alloc();
    return p;
  }
#endif
  // Between the two kinds (or without mremap): a fresh block, the contents copied over.
  void* p = is_mapped(new_bytes) ? map(new_bytes) : std::malloc(new_bytes);
  if (p == nullptr) throw std::bad_alloc();
  if (old_bytes > 0) std::memcpy(p, block, std::min(old_bytes, new_bytes));
  release(block, old_bytes);
  return p;
}

void release(void* block, size_t bytes) noexcept {
  if (block == nullptr) return;
  if (is_mapped(bytes)) {
    munmap(block, bytes);
  } else {
    std::free(block);
  }
}

}  // namespace morvel_shared::large_block
