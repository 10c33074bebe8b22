#include "support/thread_exit_registrations.h"

#include <cxxabi.h>

#include <atomic>

// glibc's implementation, which the C++ runtime's own entry point calls too.
extern "C" int __cxa_thread_atexit_impl(void (*destructor)(void*), void* object, void* dso);

namespace {

// Trivially destructible, so counting registers nothing itself.
thread_local size_t t_here = 0;
std::atomic<size_t> g_anywhere{0};

}  // namespace

namespace tavlo_test {

size_t thread_exit_registrations_here() { return t_here; }
size_t thread_exit_registrations_anywhere() { return g_anywhere.load(); }

}  // namespace tavlo_test

// The program's definition binds every call the compiler emits for a thread_local object of the
// test binary (the library's static code included) before the runtime's.
namespace __cxxabiv1 {
extern "C" int __cxa_thread_atexit(void (*destructor)(void*), void* object, void* dso) noexcept {
  ++t_here;
  g_anywhere.fetch_add(1);
  return __cxa_thread_atexit_impl(destructor, object, dso);
}
}  // namespace __cxxabiv1
