// Counts the C++ runtime's registrations of thread_local destructors (thread_exit_registrations.cpp
// replaces the runtime's entry point and forwards to glibc). glibc ends the process when such a
// registration cannot allocate, so code a host thread or a pool worker runs must make none.
#pragma once

#include <cstddef>

namespace tavlo_test {

// Made on the calling thread so far.
size_t thread_exit_registrations_here();
// Made on any thread so far.
size_t thread_exit_registrations_anywhere();

}  // namespace tavlo_test
