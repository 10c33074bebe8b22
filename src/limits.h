// Every bound the library keeps against hostile input, in one place so they can be read and
// tuned together. Each value says why it is what it is.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tavlo::limits {

// (Each reading subsystem adds its bounds here.)

// Type 1 and CFF font programs.
// Nested charstring levels (subroutine calls, accent components); real glyphs use three or four.
inline constexpr uint32_t kType1MaxCallDepth = 17;
// Tokens one Type 1 glyph may execute: real glyphs use < 5,000; stops exponential subr fan-out.
inline constexpr uint64_t kType1MaxTokensPerGlyph = 100000;
// Content-stream lexer.
// Text-showing arrays are flat; only hostile streams nest deeper, and each level is a stack frame.
constexpr size_t kMaxContentArrayDepth = 64;

// Image sample conversion.
// A 600 dpi A3 scan has about 70 million pixels; beyond 100 million (300 MB of RGB output) an
// image is refused rather than converted, since page workers convert images in parallel.
constexpr uint64_t kMaxImagePixels = 100'000'000;

// Clean-up pipeline over rendered text (regular expressions).
// Backtracking steps allowed per match call: a base for short texts plus a share per byte left to
// scan, so a long document passes while a pathological line (dots and blanks) gives up early.
inline constexpr uint64_t kCleanupRegexMatchLimitBase = 100'000;
inline constexpr uint64_t kCleanupRegexMatchLimitPerByte = 64;
// Nested backtracking frames of the interpreter; the patterns nest at most a few groups deep.
inline constexpr uint32_t kCleanupRegexDepthLimit = 10'000;
// JIT matching stack; the patterns need a few KB, this leaves room without growing per text.
inline constexpr size_t kCleanupRegexJitStackBytes = 1 << 20;

}  // namespace tavlo::limits
