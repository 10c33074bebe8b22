#include "morvel_shared/address_space.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace morvel_shared::address_space {
namespace {

// Small enough to come from an arena's free space, never big enough to be mapped on its own for
// its size.
constexpr size_t kProbeBytes = 32;

#ifdef __GLIBC__
// The flag in a glibc chunk's size word (just before the block) that marks a chunk mapped on its
// own rather than carved from an arena; stable in every glibc since mmap'd chunks exist.
constexpr size_t kChunkIsMapped = 0x2;
#endif

}  // namespace

std::optional<size_t> headroom() noexcept {
  rlimit limit{};
  if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::nullopt;
  // The first field of statm is the size of every mapping, in pages: what RLIMIT_AS counts.
  const int fd = open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char text[64];
  const ssize_t got = read(fd, text, sizeof text);
  close(fd);
  if (got <= 0) return std::nullopt;
  uint64_t pages = 0;
  ssize_t i = 0;
  for (; i < got && text[i] >= '0' && text[i] <= '9'; ++i) {
    if (pages > UINT64_MAX / 10) return std::nullopt;
    pages = pages * 10 + static_cast<uint64_t>(text[i] - '0');
  }
  if (i == 0) return std::nullopt;
  const long page_size = sysconf(_SC_PAGESIZE);
  if (page_size <= 0 || pages > UINT64_MAX / static_cast<uint64_t>(page_size)) return std::nullopt;
  const uint64_t mapped = pages * static_cast<uint64_t>(page_size);
  const auto cap = static_cast<uint64_t>(limit.rlim_cur);
  const uint64_t left = cap > mapped ? cap - mapped : 0;
  return static_cast<size_t>(left > SIZE_MAX ? SIZE_MAX : left);
}

bool glibc_malloc() noexcept {
#ifdef __GLIBC__
  // 0 until found out, then 1 or 2; not a function-local static, whose guard a fork() taken while
  // another thread looks it up would leave held in the child. Threads that find it unknown at once
  // each look, and find the same.
  static constinit std::atomic<int> is_glibc{0};
  if (const int known = is_glibc.load(std::memory_order_relaxed); known != 0) return known == 1;
  // The object that defines the malloc every call resolves to: a sanitizer's interceptor or a
  // preloaded allocator comes first in the global scope. Looked up without loading or unloading
  // anything.
  const bool found = [] {
    void* const used = dlsym(RTLD_DEFAULT, "malloc");
    Dl_info info{};
    if (used == nullptr || dladdr(used, &info) == 0 || info.dli_fname == nullptr) return false;
    const char* const slash = std::strrchr(info.dli_fname, '/');
    const char* const name = slash != nullptr ? slash + 1 : info.dli_fname;
    return std::strncmp(name, "libc.so", 7) == 0;
  }();
  is_glibc.store(found ? 1 : 2, std::memory_order_relaxed);
  return found;
#else
  return false;
#endif
}

bool arena_check() noexcept {
  if (!glibc_malloc()) return true;
  void* probe = std::malloc(kProbeBytes);
  if (probe == nullptr) return false;
  // The compiler must neither drop the pair of calls nor reason about the bytes before the block.
  __asm__ __volatile__("" : "+r"(probe) : : "memory");
  bool mapped = false;
#ifdef __GLIBC__
  size_t size_word = 0;
  std::memcpy(&size_word, static_cast<const char*>(probe) - sizeof size_word, sizeof size_word);
  mapped = (size_word & kChunkIsMapped) != 0;
#endif
  std::free(probe);
  return !mapped;
}

}  // namespace morvel_shared::address_space
