#include "morvel_shared/ai/curl_library.h"

#include <dlfcn.h>
#include <fmt/format.h>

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

}  // namespace

Expected<CurlLibrary, std::string> load(const char* file) {
  // RTLD_LOCAL: libcurl's symbols stay out of the process's global scope, where a host's own
  // libcurl could otherwise meet them.
  void* handle = dlopen(file, RTLD_NOW | RTLD_LOCAL);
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
    dlclose(handle);
    return fmt::format("{} ({})", error, file);
  }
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
