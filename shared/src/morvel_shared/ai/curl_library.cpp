#include "morvel_shared/ai/curl_library.h"

#include <dlfcn.h>
#include <fmt/format.h>
#include <openssl/crypto.h>
#include <pthread.h>
#include <time.h>

#include <atomic>
#include <memory>
#include <mutex>

#include "morvel_shared/fork_safe_mutex.h"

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

// Loads and unloads of libraries, and OpenSSL's set-up, under way. A fork() during a load would
// give a child the objects half relocated: the loader's lock is reset in the child, but its dlopen
// of the same file finds the object there and returns it as it is, and the child's first call
// through an address not yet filled in jumps to 0. One during an unload leaves the objects half
// taken apart, and one during OpenSSL's set-up leaves a lock of OpenSSL's held for good in the
// child. The fork waits for them instead, in a handler of its own rather than under a
// ForkSafeMutex: the constructors a load runs (OpenSSL's set-up may load modules its configuration
// names) may register fork handlers (GnuTLS, which libcurl brings, does), and a registration waits
// for the fork that waits for the load. So the wait is bounded: past kSetUpWaitNs the fork goes on,
// normally caught in such a constructor, and the child, which may hold those objects or locks half
// done, does not use libcurl at all (forked_midway).
constinit std::atomic<int> g_set_ups{0};
constexpr long long kSetUpWaitNs = 1'000'000'000;
pthread_once_t g_set_up_gate = PTHREAD_ONCE_INIT;
// Set in a child of a fork that went ahead while a set-up was under way.
constinit std::atomic<bool> g_forked_midway{false};

long long now_ns() noexcept {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<long long>(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

void wait_for_set_ups() noexcept {
  if (g_set_ups.load(std::memory_order_acquire) == 0) return;
  const long long until = now_ns() + kSetUpWaitNs;
  const timespec pause{0, 1'000'000};
  while (g_set_ups.load(std::memory_order_acquire) != 0 && now_ns() < until)
    nanosleep(&pause, nullptr);
}

// The threads making the set-ups are not the child's: what they left half done stays so.
void no_set_ups_in_child() noexcept {
  if (g_set_ups.load(std::memory_order_relaxed) != 0) {
    g_forked_midway.store(true, std::memory_order_relaxed);
  }
  g_set_ups.store(0, std::memory_order_relaxed);
}

// Registered before the first set-up, so that no fork misses one.
void register_set_up_gate() noexcept {
  // Fails only for want of memory: forks then do not wait for a set-up.
  (void)pthread_atfork(&wait_for_set_ups, nullptr, &no_set_ups_in_child);
}

// `step`, with every fork meanwhile waiting for it (a while). Counted before the step begins and
// until it has ended.
template <class Step>
auto while_forks_wait(Step&& step) {
  (void)pthread_once(&g_set_up_gate, &register_set_up_gate);
  g_set_ups.fetch_add(1, std::memory_order_acq_rel);
  struct Done {
    ~Done() { g_set_ups.fetch_sub(1, std::memory_order_acq_rel); }
  } done;
  return step();
}

void* open_library(const char* file, int mode) {
  return while_forks_wait([&] { return dlopen(file, mode); });
}

void close_library(void* handle) {
  while_forks_wait([&] { return dlclose(handle); });
}

// Taken around curl_global_init and each curl_easy_init. libcurl guards both with a spin lock of
// its own, which a fork() taken while another thread is inside leaves held in the child, whose
// first request would then spin for good; and a child forked midway through the set-up would find
// it half done. Under this lock no fork lands there. libcurl's set-up loads no library once the TLS
// library's own set-up, which reads its configuration file and may load what that names, has been
// done before the lock is taken (prepare_tls).
constinit ForkSafeMutex g_curl_setup;

// curl_global_init's outcome plus one; 0 until it has run, and in a child forked before it ended.
constinit std::atomic<int> g_global_init{0};

// The first step of curl_global_init when libcurl runs over OpenSSL, with the options libcurl
// gives it: done here, outside the lock, so that the configuration it reads loads nothing under
// the lock. OpenSSL runs it once per process.
void prepare_tls(const CurlLibrary& lib) {
  if (lib.tls_init == nullptr) return;
  while_forks_wait([&] {
    return lib.tls_init(OPENSSL_INIT_ENGINE_ALL_BUILTIN | OPENSSL_INIT_LOAD_CONFIG, nullptr);
  });
}

}  // namespace

const char* forked_midway() noexcept {
  if (!g_forked_midway.load(std::memory_order_relaxed)) return nullptr;
  return "libcurl cannot be used in this process: it was forked while another thread was loading "
         "or setting up the HTTPS libraries, which the fork did not wait to end";
}

CURLcode global_init(const CurlLibrary& lib) {
  if (const int done = g_global_init.load(std::memory_order_acquire); done != 0) {
    return static_cast<CURLcode>(done - 1);
  }
  prepare_tls(lib);
  const std::lock_guard lock(g_curl_setup);
  if (const int done = g_global_init.load(std::memory_order_relaxed); done != 0) {
    return static_cast<CURLcode>(done - 1);
  }
  const CURLcode code = lib.global_init(CURL_GLOBAL_DEFAULT);
  g_global_init.store(static_cast<int>(code) + 1, std::memory_order_release);
  return code;
}

CURL* new_handle(const CurlLibrary& lib) {
  const std::lock_guard lock(g_curl_setup);
  return lib.easy_init();
}

Expected<CurlLibrary, std::string> load(const char* file) {
  // The object may be here half loaded, and its dlopen would return it as it is.
  if (const char* why = forked_midway()) return fmt::format("{} ({})", why, file);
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
