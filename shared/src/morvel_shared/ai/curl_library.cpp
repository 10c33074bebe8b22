#include "morvel_shared/ai/curl_library.h"

#include <dlfcn.h>
#include <fmt/format.h>
#include <pthread.h>
#include <time.h>

#include <atomic>
#include <memory>

namespace morvel_shared::ai::curl_library {
namespace {

// dlerror's text for the last failure on this thread, or a fallback.
std::string last_dl_error() {
  const char* text = dlerror();
  return text != nullptr ? std::string(text) : std::string("unknown error");
}

template <class Fn>
bool find(void* handle, const char* name, Fn& out, std::string& error) {
  (void)dlerror();
  void* symbol = dlsym(handle, name);
  if (symbol == nullptr) {
    error = fmt::format("libcurl has no function {}: {}", name, last_dl_error());
    return false;
  }
  out = reinterpret_cast<Fn>(symbol);
  return true;
}

// Loads (and unloads) under way. A fork() during one would give a child the objects half relocated:
// the loader's lock is reset in the child, but its dlopen of the same file finds the object there
// and returns it as it is, and the child's first call through an address not yet filled in jumps to
// 0. The fork waits for the loads instead, in a handler of its own rather than under a
// ForkSafeMutex: the constructors a load runs may register fork handlers (GnuTLS, which libcurl
// brings, does), and a registration waits for the fork that waits for the load. So the wait is
// bounded: past kLoadWaitNs the fork goes on, by then normally caught in such a constructor, with
// every object relocated; the child's own load then runs the constructors still to run.
constinit std::atomic<int> g_loads{0};
constexpr long long kLoadWaitNs = 1'000'000'000;
pthread_once_t g_load_gate = PTHREAD_ONCE_INIT;

long long now_ns() noexcept {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long long>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

void wait_for_loads() noexcept {
  if (g_loads.load(std::memory_order_acquire) == 0) return;
  const long long until = now_ns() + kLoadWaitNs;
  const timespec pause{0, 1'000'000};
  while (g_loads.load(std::memory_order_acquire) != 0 && now_ns() < until)
    nanosleep(&pause, nullptr);
}

// The loading threads are not the child's.
void no_loads_in_child() noexcept { g_loads.store(0, std::memory_order_relaxed); }

// Registered before the first load, so that no fork misses one.
void register_load_gate() noexcept {
  // Fails only for want of memory: forks then do not wait for a load.
  (void)pthread_atfork(&wait_for_loads, nullptr, &no_loads_in_child);
}

// dlopen, with every fork meanwhile waiting for it.
void* open_library(const char* file, int mode) {
  (void)pthread_once(&g_load_gate, &register_load_gate);
  g_loads.fetch_add(1, std::memory_order_acq_rel);
  void* const handle = dlopen(file, mode);
  g_loads.fetch_sub(1, std::memory_order_acq_rel);
  return handle;
}

// dlclose, likewise: a child forked midway would find the objects half taken apart.
void close_library(void* handle) {
  g_loads.fetch_add(1, std::memory_order_acq_rel);
  dlclose(handle);
  g_loads.fetch_sub(1, std::memory_order_acq_rel);
}

}  // namespace

Expected<CurlLibrary, std::string> load(const char* file) {
  // RTLD_LOCAL: libcurl's symbols stay out of the process's global scope, where a host's own
  // libcurl could otherwise meet them.
  void* handle = open_library(file, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    return fmt::format("libcurl could not be loaded from {}: {}", file, last_dl_error());
  }
  CurlLibrary lib;
  std::string error;
  const bool found = find(handle, "curl_global_init", lib.global_init, error) &&
                     find(handle, "curl_easy_init", lib.easy_init, error) &&
                     find(handle, "curl_easy_setopt", lib.easy_setopt, error) &&
                     find(handle, "curl_easy_perform", lib.easy_perform, error) &&
                     find(handle, "curl_easy_getinfo", lib.easy_getinfo, error) &&
                     find(handle, "curl_easy_strerror", lib.easy_strerror, error) &&
                     find(handle, "curl_easy_cleanup", lib.easy_cleanup, error) &&
                     find(handle, "curl_url", lib.url, error) &&
                     find(handle, "curl_url_get", lib.url_get, error) &&
                     find(handle, "curl_url_set", lib.url_set, error) &&
                     find(handle, "curl_url_strerror", lib.url_strerror, error) &&
                     find(handle, "curl_url_cleanup", lib.url_cleanup, error) &&
                     find(handle, "curl_slist_append", lib.slist_append, error) &&
                     find(handle, "curl_slist_free_all", lib.slist_free_all, error) &&
                     find(handle, "curl_free", lib.free, error);
  if (!found) {
    close_library(handle);
    return fmt::format("{} ({})", error, file);
  }
  // Searched in libcurl and what it depends on; absent under another TLS library.
  lib.tls_init = reinterpret_cast<decltype(lib.tls_init)>(dlsym(handle, "OPENSSL_init_ssl"));
  return lib;
}

const Expected<CurlLibrary, std::string>& system_library() {
  // Not a function-local static: the thread that loads it would hold that static's guard for the
  // whole load, and the child of a fork() taken meanwhile would wait on the guard for good. Two
  // threads that both find it missing both load it (the system loads the object once; only the
  // count of its uses grows), and the outcome published first is every caller's.
  static constinit std::atomic<const Expected<CurlLibrary, std::string>*> published{nullptr};
  if (const auto* library = published.load(std::memory_order_acquire)) return *library;
  auto loaded = std::make_unique<const Expected<CurlLibrary, std::string>>(load(kLibraryFile));
  const Expected<CurlLibrary, std::string>* expected = nullptr;
  if (published.compare_exchange_strong(expected, loaded.get(), std::memory_order_acq_rel,
                                        std::memory_order_acquire)) {
    return *loaded.release();
  }
  return *expected;
}

}  // namespace morvel_shared::ai::curl_library
