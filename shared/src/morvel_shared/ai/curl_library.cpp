#include "morvel_shared/ai/curl_library.h"

#include <dlfcn.h>
#include <fmt/format.h>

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
  static const Expected<CurlLibrary, std::string> library = load(kLibraryFile);
  return library;
}

}  // namespace morvel_shared::ai::curl_library
