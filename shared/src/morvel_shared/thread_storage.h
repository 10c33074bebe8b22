// The thread-local storage of every loaded library, put in place for the calling thread before it
// runs library code.
//
// A library loaded with dlopen (as Python, Java or Node load this one, and with it libstdc++ and
// the libraries it depends on) gets its thread-local variables in a block that glibc allocates on
// each thread's first use, and glibc ends the process when that allocation fails. The first use
// is often the first C++ exception a thread throws, which under memory pressure is the
// std::bad_alloc itself. So every thread that runs library code has those blocks allocated when it
// starts, or when a host thread first calls in, while a failure can still be reported; and the
// library's own thread-local variables live in the static block made with each thread
// (MORVEL_STATIC_TLS), which glibc never allocates later.
#pragma once

// For every thread_local variable of the library: initial-exec model, so it sits in the static
// block and is never allocated on first use. They are a few bytes; glibc keeps room there for
// libraries loaded after start.
#define MORVEL_STATIC_TLS __attribute__((tls_model("initial-exec")))

namespace morvel_shared::thread_storage {

// Allocates now, for the calling thread, the thread-local block of every loaded library that does
// not have one yet. False when memory is too short to do so safely: the thread must then run no
// library code that could touch those blocks, and the caller reports memory running out.
bool prepare() noexcept;

// prepare() once per thread: true when it succeeded on this thread before or does now. A library
// loaded later (libcurl, at the first AI request) needs prepare() again on the threads that use it.
bool ensure_prepared() noexcept;

namespace testing {
// While on, every thread finds memory too short for blocks it does not have yet, as when the
// address space is used up.
void refuse_memory(bool refuse);
}  // namespace testing

}  // namespace morvel_shared::thread_storage
