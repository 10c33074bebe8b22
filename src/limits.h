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

// Image sample conversion.
// A 600 dpi A3 scan has about 70 million pixels; beyond 100 million (300 MB of RGB output) an
// image is refused rather than converted, since page workers convert images in parallel.
constexpr uint64_t kMaxImagePixels = 100'000'000;

// Document back end.
// Page attributes and resources are inherited through /Parent links; a page and 63 ancestors
// cover any real page tree, and the bound ends /Parent loops and endless chains.
constexpr size_t kMaxPageTreeAncestry = 64;
// Indexed bases and ICC /Alternate entries lead from one colour space to the next; real files
// need one or two steps, hostile ones could loop.
constexpr int kMaxColorSpaceDepth = 4;
// Form XObjects entered while collecting a page's images: deeper nesting than this is not met in
// real files, and each level is a stack frame.
constexpr size_t kMaxImageFormDepth = 31;

}  // namespace tavlo::limits
