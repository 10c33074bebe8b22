// Every bound the library keeps against hostile input, in one place so they can be read and
// tuned together. Each value says why it is what it is.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tavlo::limits {

// (Each reading subsystem adds its bounds here.)

// Content-stream lexer.
// Text-showing arrays are flat; only hostile streams nest deeper, and each level is a stack frame.
constexpr size_t kMaxContentArrayDepth = 64;

// Markdown refinement.
// Blocks and inlines nested deeper than this (">>>>…", "*****…") are rare in any real text; the
// writer recurses once per level, so deeper text is handed back unrefined.
inline constexpr size_t kMaxRefineNestingDepth = 256;

}  // namespace tavlo::limits
