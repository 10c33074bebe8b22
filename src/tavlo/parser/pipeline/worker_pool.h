// The process-wide pool of worker threads that extracts pages: one worker per available
// processor, started by the first caller (safely when several threads are first at once) and
// kept until the process ends.
#pragma once

#include <cstddef>
#include <functional>

namespace tavlo::parser::worker_pool {

// Number of worker threads of the shared pool; starts the pool when it is not running yet.
size_t worker_count();

// Runs the job later on a worker of the shared pool, never on the calling thread, so a thread
// that schedules work and then waits for it can never end up running it. The job must not
// throw; whoever submits it waits for it by its own means.
void submit(std::function<void()> job);

}  // namespace tavlo::parser::worker_pool
