// A render under a budget of heap bytes, as when an address-space limit leaves a host little
// room: the program's own malloc family counts the bytes every block holds, and once armed fails
// any allocation that would take them past the budget until the render returns, as memory that is
// gone does. For each budget of a sweep a child process parses a fixture without a budget, arms
// it at the bytes then held plus the budget and renders a page: the render must give its PNG or
// fail with a library error, never end the process. Every run of the program makes the same
// allocations, so the same budgets meet the same allocations: no limit of the process's address
// space, whose layout varies between hosts, decides where a run fails.
//
// Built without sanitizers only: they replace the malloc family themselves.
//
//   render_memory_budget FILE PAGE DPI FROM_KB TO_KB STEP_BYTES
#include <malloc.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tavlo.h"

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* p, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* p);
}

namespace {

// Bytes held by live blocks, as malloc_usable_size counts them.
std::atomic<size_t> g_held{0};
// Past this many held bytes every allocation fails; none while unarmed.
std::atomic<size_t> g_budget{SIZE_MAX};

bool admits(size_t size) {
  const size_t budget = g_budget.load(std::memory_order_relaxed);
  return budget == SIZE_MAX || g_held.load(std::memory_order_relaxed) + size <= budget;
}

void* counted(void* p) {
  if (p != nullptr) g_held.fetch_add(malloc_usable_size(p), std::memory_order_relaxed);
  return p;
}

void uncount(void* p) {
  if (p != nullptr) g_held.fetch_sub(malloc_usable_size(p), std::memory_order_relaxed);
}

}  // namespace

extern "C" {

void* malloc(size_t size) {
  if (!admits(size)) return nullptr;
  return counted(__libc_malloc(size));
}

void* calloc(size_t count, size_t size) {
  if (size != 0 && count > SIZE_MAX / size) return nullptr;
  if (!admits(count * size)) return nullptr;
  return counted(__libc_calloc(count, size));
}

void* realloc(void* p, size_t size) {
  if (p == nullptr) return malloc(size);
  if (size == 0) {
    free(p);
    return nullptr;
  }
  const size_t old = malloc_usable_size(p);
  if (size > old && !admits(size - old)) return nullptr;
  void* q = __libc_realloc(p, size);
  if (q == nullptr) return nullptr;
  g_held.fetch_sub(old, std::memory_order_relaxed);
  return counted(q);
}

void free(void* p) {
  uncount(p);
  __libc_free(p);
}

void* memalign(size_t alignment, size_t size) {
  if (!admits(size)) return nullptr;
  return counted(__libc_memalign(alignment, size));
}

void* aligned_alloc(size_t alignment, size_t size) { return memalign(alignment, size); }

int posix_memalign(void** out, size_t alignment, size_t size) {
  void* p = memalign(alignment, size);
  if (p == nullptr) return ENOMEM;
  *out = p;
  return 0;
}

void* valloc(size_t size) { return memalign(static_cast<size_t>(sysconf(_SC_PAGESIZE)), size); }

void* pvalloc(size_t size) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return memalign(page, (size + page - 1) / page * page);
}

}  // extern "C"

namespace {

enum Outcome { kRendered = 0, kLibraryError = 10, kBadFailure = 20, kNoDocument = 30 };

// In the child: parses without a budget, then renders with one.
int render_with_budget(const char* path, int32_t page, const std::string& options, size_t budget) {
  TavloDocument* doc = tavlo_parse_file_with_options(path, "{\"parallel\":false}");
  if (doc == nullptr) return kNoDocument;
  size_t len = 0;
  g_budget.store(g_held.load() + budget);
  uint8_t* png = tavlo_render_page(doc, page, options.c_str(), &len, nullptr);
  const int32_t kind = tavlo_last_error_kind();
  const char* message = tavlo_last_error();
  g_budget.store(SIZE_MAX);
  if (png != nullptr) {
    tavlo_free_bytes(png, len);
    return kRendered;
  }
  return kind > 0 && message != nullptr && message[0] != '\0' ? kLibraryError : kBadFailure;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7) {
    std::fprintf(stderr, "usage: %s FILE PAGE DPI FROM_KB TO_KB STEP_BYTES\n", argv[0]);
    return 2;
  }
  const char* path = argv[1];
  const int32_t page = static_cast<int32_t>(std::atoi(argv[2]));
  const std::string options = std::string("{\"dpi\":") + argv[3] + "}";
  const size_t from = std::strtoull(argv[4], nullptr, 10) << 10;
  const size_t to = std::strtoull(argv[5], nullptr, 10) << 10;
  const size_t step = std::strtoull(argv[6], nullptr, 10);
  if (step == 0 || from > to) return 2;

  size_t rendered = 0, errors = 0, bad = 0;
  for (size_t budget = from; budget <= to; budget += step) {
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
      std::perror("fork");
      return 1;
    }
    if (pid == 0) {
      alarm(60);  // a child that never ends is a failure too
      _exit(render_with_budget(path, page, options, budget));
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) {
      std::perror("waitpid");
      return 1;
    }
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (code == kRendered) {
      ++rendered;
    } else if (code == kLibraryError) {
      ++errors;
    } else {
      ++bad;
      if (WIFSIGNALED(status)) {
        std::printf("budget %zu bytes: killed by signal %d\n", budget, WTERMSIG(status));
      } else {
        std::printf("budget %zu bytes: exit status %d\n", budget, code);
      }
    }
  }
  std::printf(
      "%zu budgets from %zu to %zu bytes by %zu: %zu rendered, %zu ended with library "
      "errors, %zu ended otherwise\n",
      rendered + errors + bad, from, to, step, rendered, errors, bad);
  return bad == 0 && rendered > 0 ? 0 : 1;
}
