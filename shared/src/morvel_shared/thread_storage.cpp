#include "morvel_shared/thread_storage.h"

#include <link.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <mutex>

#include "morvel_shared/fork_safe_mutex.h"

#if defined(__GLIBC__) && defined(__x86_64__)
// glibc's accessor of dynamic thread-local storage (the x86-64 TLS ABI): the address of a
// module's variable for the calling thread, allocating the module's block on first use.
struct TlsIndex {
  unsigned long module;
  unsigned long offset;
};
extern "C" void* __tls_get_addr(TlsIndex* index);
#define MORVEL_TOUCH_EVERY_MODULE 1
#endif

namespace morvel_shared::thread_storage {
namespace {

thread_local bool t_prepared MORVEL_STATIC_TLS = false;

std::atomic<bool> g_refuse_memory{false};

#ifdef MORVEL_TOUCH_EVERY_MODULE

// A process loads a few dozen libraries, of which a handful have thread-local storage; more than
// this are prepared by further passes.
constexpr size_t kModulesPerPass = 64;

struct Missing {
  unsigned long module = 0;
  size_t bytes = 0;  // what glibc asks of malloc for the block, alignment included
};

struct Scan {
  Missing missing[kModulesPerPass];
  size_t count = 0;
  bool more = false;
};

// Held around the walk of the loader's list. glibc's own lock of that list is not released in
// the child of a fork(), so a fork during a walk would leave every later walk in the child, and
// with it the start of every thread of the library there, waiting for good: the fork waits for
// the walk instead.
constinit ForkSafeMutex g_walk;

// Lists the modules with thread-local storage that the calling thread has no block for yet.
int collect(dl_phdr_info* info, size_t, void* data) {
  auto& scan = *static_cast<Scan*>(data);
  if (info->dlpi_tls_modid == 0 || info->dlpi_tls_data != nullptr) return 0;
  size_t bytes = 0;
  for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& header = info->dlpi_phdr[i];
    if (header.p_type != PT_TLS) continue;
    // glibc over-allocates by the alignment only where malloc's own does not suffice.
    bytes = header.p_memsz;
    if (header.p_align > alignof(std::max_align_t)) bytes += header.p_align;
  }
  if (bytes == 0) return 0;
  if (scan.count == kModulesPerPass) {
    scan.more = true;
    return 1;
  }
  scan.missing[scan.count++] = {info->dlpi_tls_modid, bytes};
  return 0;
}

#endif

}  // namespace

bool prepare() noexcept {
#ifdef MORVEL_TOUCH_EVERY_MODULE
  for (;;) {
    // Collected first and touched after: the loader's lock is held during the walk. A module
    // touched has its block, so the next pass lists only the ones left. Touched under the same
    // lock: glibc updates the thread's table of blocks there (growing it, freeing what an unloaded
    // module left), and a child forked midway would free again what the table still names when
    // it reuses this thread's stack.
    Scan scan;
    std::lock_guard walking(g_walk);
    dl_iterate_phdr(&collect, &scan);
    for (size_t i = 0; i < scan.count; ++i) {
      // glibc ends the process when it cannot allocate a block, so the memory is asked for first;
      // the chunk freed here is the one malloc hands back to this thread for the block. Not
      // operator new: its nothrow form throws and catches inside, and a throw is what needs the
      // block in the first place. On a thread that glibc could give no malloc arena the chunk is
      // mapped on its own and unmapped by free, so nothing is kept for the block: the library's
      // own threads check for their arena first (address_space.h), and a host thread's malloc is
      // the host's.
      void* room = g_refuse_memory.load(std::memory_order_relaxed)
                       ? nullptr
                       : std::malloc(scan.missing[i].bytes);
      if (room == nullptr) return false;
      std::free(room);
      TlsIndex index{scan.missing[i].module, 0};
      (void)__tls_get_addr(&index);
    }
    if (!scan.more) break;
  }
#endif
  // libstdc++'s exception state, whatever the platform's way of reaching it.
  (void)std::uncaught_exceptions();
  return true;
}

bool ensure_prepared() noexcept {
  if (t_prepared) return true;
  t_prepared = prepare();
  return t_prepared;
}

namespace testing {
void refuse_memory(bool refuse) { g_refuse_memory.store(refuse, std::memory_order_relaxed); }
}  // namespace testing

}  // namespace morvel_shared::thread_storage
