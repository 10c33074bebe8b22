#include "tavlo/parser/pipeline/worker_pool.h"

#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/info.h>
#include <oneapi/tbb/task_arena.h>

#include <algorithm>
#include <memory>
#include <utility>

// oneTBB is not built with ThreadSanitizer, so the hand-over of a job from the submitting thread
// to a worker happens in code the sanitizer cannot see. Under ThreadSanitizer the hand-over is
// annotated: the job is published with a release and taken with an acquire, and the queue's own
// writes of the task record are hidden from the race detector.
#if defined(__SANITIZE_THREAD__)
#define TAVLO_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TAVLO_TSAN 1
#endif
#endif

#ifdef TAVLO_TSAN
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
extern "C" void AnnotateIgnoreWritesBegin(const char* file, int line);
extern "C" void AnnotateIgnoreWritesEnd(const char* file, int line);
#endif

namespace tavlo::parser::worker_pool {
namespace {

struct Pool {
  explicit Pool(int workers)
      // oneTBB starts one worker fewer than the machine has processors by default, keeping a
      // processor for the thread that waits in an arena; our arena reserves no slot for such a
      // thread (the one scheduling jobs only waits on channels), so the process-wide limit is
      // raised by one. A host that set a lower limit of its own keeps it: the lowest one wins.
      : limit(tbb::global_control::max_allowed_parallelism, static_cast<size_t>(workers) + 1),
        arena(workers, 0) {
    arena.initialize();
  }
  tbb::global_control limit;
  tbb::task_arena arena;
};

Pool& shared_pool() {
  // Never destroyed: workers may still be finishing a job's last instructions while the process
  // exits, and the pool outlives every parse by design.
  static Pool* const pool = new Pool(std::max(1, tbb::info::default_concurrency()));
  return *pool;
}

#ifdef TAVLO_TSAN
struct HiddenHandOver {
  explicit HiddenHandOver(void* job) {
    __tsan_release(job);
    AnnotateIgnoreWritesBegin(__FILE__, __LINE__);
  }
  ~HiddenHandOver() { AnnotateIgnoreWritesEnd(__FILE__, __LINE__); }
  HiddenHandOver(const HiddenHandOver&) = delete;
  HiddenHandOver& operator=(const HiddenHandOver&) = delete;
};
void taken_over(void* job) { __tsan_acquire(job); }
#else
struct HiddenHandOver {
  explicit HiddenHandOver(void*) {}
};
void taken_over(void*) {}
#endif

}  // namespace

size_t worker_count() {
  return static_cast<size_t>(std::max(1, shared_pool().arena.max_concurrency()));
}

void submit(std::function<void()> job) {
  Pool& pool = shared_pool();
  auto owned = std::make_unique<std::function<void()>>(std::move(job));
  std::function<void()>* raw = owned.get();
  {
    HiddenHandOver hidden(raw);
    pool.arena.enqueue([raw] {
      taken_over(raw);
      std::unique_ptr<std::function<void()>> run(raw);
      (*run)();
    });
  }
  // From here on the worker owns the job (and may already have finished and freed it).
  static_cast<void>(owned.release());
}

}  // namespace tavlo::parser::worker_pool
