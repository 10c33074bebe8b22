// Storage for growable arrays of trivially copyable records that may grow large, such as decoded
// streams and content operations. Blocks of kMappedBytes and more are mapped from the system,
// grow by remapping and go back to the system when freed; smaller ones come from malloc.
//
// Once a process has freed a few large blocks, malloc serves blocks of that size from its heap,
// and a heap block that doubles leaves each old copy behind as a hole. A page of a few hundred
// thousand operations then leaves the process several times their size resident.
#pragma once

#include <cstddef>

namespace morvel_shared::large_block {

inline constexpr size_t kMappedBytes = size_t{1} << 20;

// Resizes `block`, of `old_bytes` (the size last given for it; null with 0 for none), to
// `new_bytes` (more than 0), keeping the first min(old_bytes, new_bytes) bytes. Throws
// std::bad_alloc and leaves the block as it was when there is no memory.
void* resize(void* block, size_t old_bytes, size_t new_bytes);

// Frees a block of `bytes` (the size last given for it); null is ignored.
void release(void* block, size_t bytes) noexcept;

}  // namespace morvel_shared::large_block
