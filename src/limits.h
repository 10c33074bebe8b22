// Every bound the library keeps against hostile input, in one place so they can be read and
// tuned together. Each value says why it is what it is.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tavlo::limits {

// (Each reading subsystem adds its bounds here.)

// PDF object syntax and stream filters.
// Recursive nesting of arrays/dictionaries/wrappers: real files stay under 100; 256 fits any stack.
inline constexpr size_t kMaxObjectNesting = 256;
// Bytes one stream's filters may produce over all stages and deflate retries: stops bombs.
inline constexpr size_t kMaxStreamOutput = size_t{256} << 20;

// Cross-reference reader and document loader.
// Sections read along a /Prev chain: real files have a few dozen updates; stops quadratic chains.
inline constexpr size_t kMaxXrefSections = 1024;

}  // namespace tavlo::limits
