// Test helper: where cairo keeps the flags of its one-time set-up of the image compositors.
//
// cairo 1.16 builds its image compositors at the process's first image surface, each behind a
// word of its own: 0 before, 1 while one thread builds (every other thread's first surface spins
// until it changes), 2 once built. The words are private to cairo; they are found as the words of
// cairo's writable data that a first image surface, made in a child process, moves from 0 to 2.
// The fork hosts watch them to fork while a first render is inside that set-up.
#pragma once

#include <vector>

namespace tavlo_test {

// The flags in this process, where cairo has made no image surface yet; empty when they could
// not be found.
std::vector<const int*> cairo_set_up_flags();

// 1 while any of `flags` is being built, 2 once all are built, else 0 (each read atomically).
int cairo_set_up_state(const std::vector<const int*>& flags);

}  // namespace tavlo_test
