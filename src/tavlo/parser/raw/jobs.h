// How the loader spreads work over threads without starting any itself: the caller hands it a
// runner (the pipeline's is built on the library's worker pool), or none to keep the load on its
// own thread.
#pragma once

#include <cstddef>
#include <functional>

namespace tavlo::parser::raw {

// Runs job(0) .. job(count - 1), each exactly once, and returns when every one has run. The jobs
// may run at the same time on other threads and in any order. No job throws; the runner
// guarantees only that all of them have finished, and what they wrote is visible, on return.
using JobRunner = std::function<void(size_t count, const std::function<void(size_t)>& job)>;

}  // namespace tavlo::parser::raw
