// The process-wide pool of worker threads that extracts pages: up to one worker per available
// processor, each started when a job first needs it and kept until the process ends; under an
// address-space limit, only as many as the limit leaves room for (launch_thread).
//
// The workers are the library's own threads, so that a thread the system refuses to start (an
// exhausted address space, a process thread limit) is an error the caller sees and can work
// around, never an exception escaping some thread of a third-party scheduler and ending the
// process.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <thread>
#include <type_traits>
#include <utility>

namespace tavlo::parser::worker_pool {

// Number of worker threads the shared pool may run: one per processor this process may use.
size_t worker_count();

// Runs the job later on a worker of the shared pool, never on the calling thread, so a thread
// that schedules work and then waits for it can never end up running it. The job must not
// throw (a worker drops what escapes one, and its submitter would wait for nothing); whoever
// submits it waits for it by its own means. Throws std::system_error when the pool has no worker
// and none can be started, and std::bad_alloc when memory runs out; either way the job is not
// queued, and a job not queued is destroyed without running.
void submit(std::function<void()> job);

// Whether the shared pool has a worker, starting its first one when it has none yet: false when
// none runs and none can start (an address-space limit without room for one, a thread the system
// refuses). A caller that would start a thread of its own only to hand work to the pool asks first.
bool ensure_worker();

// Runs job(0) .. job(count - 1), each once, on the calling thread and on up to worker_count() - 1
// workers of the shared pool, and returns when all have run. The caller takes jobs too, so it
// never waits for workers busy elsewhere: a worker that starts late finds nothing left, and one
// the pool cannot start (or cannot be handed its share) leaves its share to the caller. A job
// that throws counts as run; the first fault caught is thrown again here once all have run.
void run_jobs(size_t count, const std::function<void(size_t)>& job);

// Throws std::system_error when the test seam below refuses the next thread start.
void check_thread_start();

// Starts a thread that puts every loaded library's thread-local storage in place
// (morvel_shared/thread_storage.h) and then runs `body`, which must not throw. Throws
// std::system_error when the system refuses the thread, as std::thread does; when an
// address-space limit leaves less room than the thread and the parse need (limits.h), without
// starting it; and when the new thread finds it got no malloc arena of its own
// (morvel_shared/address_space.h) or memory too short for that storage (it then ends without
// running `body`). Every thread the library starts goes through here.
std::thread launch_thread(std::function<void()> body);

// launch_thread behind the test seam below; `body` may be move-only.
template <class Body>
std::thread start_thread(Body&& body) {
  check_thread_start();
  auto held = std::make_shared<std::decay_t<Body>>(std::forward<Body>(body));
  return launch_thread([held] { (*held)(); });
}

namespace testing {
// Makes thread start fail on demand, as an exhausted address space does: of the next calls of
// start_thread and submit, `allowed` go on as usual and the `refused` after them fail with
// std::system_error (submit then queues nothing). Both 0 ends the refusal.
void refuse_thread_starts(size_t allowed, size_t refused);
// Makes submit fail as memory exhaustion does: of the next calls of submit, `allowed` go on as
// usual and the `failed` after them throw std::bad_alloc with nothing queued. Both 0 ends it.
void fail_submits(size_t allowed, size_t failed);
// While on, launch_thread starts threads whatever room an address-space limit leaves, so that a
// test can watch what the new thread itself finds.
void ignore_address_space_limit(bool ignore);
// Runs `hook` (nullptr: nothing) in each caller that finds no pool started, just before it takes
// the lock under which one pool is started.
void before_pool_start(void (*hook)());
}  // namespace testing

}  // namespace tavlo::parser::worker_pool
