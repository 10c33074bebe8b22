// What a new thread costs in address space, for a process that may run under an address-space
// limit (RLIMIT_AS, which `ulimit -v` on a shared machine sets).
//
// glibc's malloc gives each new thread an arena of its own at the thread's first allocation,
// reserving 64 MiB of address space for it (after briefly reserving 128 MiB to align it). When
// that reservation fails the thread is left without an arena, and from then on every allocation
// it makes is a system call of its own (two failing reservations and a one-page mapping, and an
// unmapping for each release), all under the process's mapping lock: such a thread runs many
// times slower, slows every other thread of the process, and fills the address space a page per
// allocation. A thread of the library must therefore find out that it has an arena before it
// runs any library code, and the library must not start more threads than the limit leaves room
// for.
#pragma once

#include <cstddef>
#include <optional>

namespace morvel_shared::address_space {

// The address space the process may still map before its RLIMIT_AS limit: the limit less what it
// maps now. None when there is no limit. Reads /proc without allocating.
std::optional<size_t> headroom() noexcept;

// Whether the process's malloc is glibc's own, whose arenas arena_check below can see into (not a
// sanitizer's, nor an allocator a host brought, like jemalloc). Decided once; call it on a thread
// that already runs library code before the first arena_check.
bool glibc_malloc() noexcept;

// Whether the calling thread allocates from an arena: false when its first small allocation had
// to be mapped on its own, which glibc does only for a thread it could give no arena (see above),
// or when no memory was left for it at all. Where the process's malloc is not glibc's, true: how
// another allocator serves threads is its own concern. Allocates and frees one small block
// through malloc, so it is meant for a thread's first steps.
bool arena_check() noexcept;

}  // namespace morvel_shared::address_space
