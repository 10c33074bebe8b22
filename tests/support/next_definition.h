// For a test program's own definition of a library's function, which counts or holds the calls
// that reach it and hands them on.
#pragma once

#include <dlfcn.h>

#include <atomic>

namespace tavlo_test {

// The next definition of `name` after this program's, found on first use and kept in `cache`
// (constant-initialised, so usable from calls made by the C library's own start-up before main).
template <class Fn>
Fn next_definition(std::atomic<Fn>& cache, const char* name) {
  Fn fn = cache.load(std::memory_order_acquire);
  if (fn == nullptr) {
    fn = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
    cache.store(fn, std::memory_order_release);
  }
  return fn;
}

}  // namespace tavlo_test
