#include "tavlo/parser/pipeline/worker_pool.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>

#include "morvel_shared/address_space.h"
#include "morvel_shared/fork_safe_mutex.h"
#include "morvel_shared/log.h"
#include "morvel_shared/thread_storage.h"
#include "tavlo/limits.h"

namespace tavlo::parser::worker_pool {
namespace {

constexpr std::string_view kLogTarget = "tavlo::parser::worker_pool";

// Calls that go on as usual, then calls that fail; both 0 when the seam is off.
struct Refusal {
  size_t allowed = 0;
  size_t refused = 0;

  // Whether this call must fail.
  bool refuse() {
    if (allowed > 0) {
      --allowed;
      return false;
    }
    if (refused == 0) return false;
    --refused;
    return true;
  }
};

struct Seams {
  morvel_shared::ForkSafeMutex mutex;
  Refusal thread_starts;
  Refusal submits;
  std::atomic<void (*)()> before_pool_start{nullptr};
};

// Constant-initialised and trivially destructible: no guard to take on first use, nothing run at
// exit while detached workers may still submit.
constinit Seams g_seams;

Seams& seams() { return g_seams; }

void check_submit() {
  Seams& s = seams();
  std::lock_guard lock(s.mutex);
  if (s.submits.refuse()) throw std::bad_alloc();
}

}  // namespace

void check_thread_start() {
  Seams& s = seams();
  std::lock_guard lock(s.mutex);
  if (!s.thread_starts.refuse()) return;
  throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                          "thread start refused");
}

namespace {

std::atomic<bool> g_ignore_address_space_limit{false};

// What a starting thread tells its starter: whether its thread-local storage is in place.
struct Launch {
  std::mutex mutex;
  std::condition_variable settled;
  enum class State : uint8_t { kStarting, kReady, kShort } state = State::kStarting;
  std::function<void()> body;
};

// Throws std::system_error when an address-space limit leaves less room than `threads` more
// threads and the parse need (limits.h). A thread the parse has no room for is not started: its
// arena would be kept for the life of the process, and the parse goes on with the threads it has,
// down to the caller's alone.
void check_room(size_t threads) {
  if (g_ignore_address_space_limit.load(std::memory_order_relaxed)) return;
  const std::optional<size_t> headroom = morvel_shared::address_space::headroom();
  if (!headroom) return;
  const size_t need = limits::kParseAddressSpaceReserve + threads * limits::kThreadAddressSpace;
  if (*headroom >= need) return;
  throw std::system_error(std::make_error_code(std::errc::not_enough_memory),
                          "the address-space limit leaves no room for another thread");
}

std::thread launch_with_room(std::function<void()> body, size_t room_threads) {
  check_room(room_threads);
  // Decided here, so that the new thread only reads the answer.
  (void)morvel_shared::address_space::glibc_malloc();
  auto launch = std::make_shared<Launch>();
  launch->body = std::move(body);
  std::thread thread([launch]() noexcept {
    // Nothing here may throw or touch another library's thread-local storage before it is in place.
    // A thread that got no malloc arena of its own would make a system call of every allocation
    // (morvel_shared/address_space.h), and the block thread_storage frees for glibc's own use
    // would be unmapped at once instead of kept: it runs nothing.
    const bool ready = morvel_shared::address_space::arena_check() &&
                       morvel_shared::thread_storage::ensure_prepared();
    std::function<void()> run;
    if (ready) run = std::move(launch->body);
    {
      std::lock_guard lock(launch->mutex);
      launch->state = ready ? Launch::State::kReady : Launch::State::kShort;
    }
    launch->settled.notify_one();
    if (run) run();
  });
  std::unique_lock lock(launch->mutex);
  launch->settled.wait(lock, [&] { return launch->state != Launch::State::kStarting; });
  if (launch->state == Launch::State::kReady) return thread;
  lock.unlock();
  thread.join();
  throw std::system_error(std::make_error_code(std::errc::not_enough_memory),
                          "no malloc arena or thread-local storage for a new thread");
}

}  // namespace

std::thread launch_thread(std::function<void()> body) {
  return launch_with_room(std::move(body), 1);
}

namespace {

// The workers: up to `target`, each started by the submit that finds fewer running. Under an
// address-space limit the ones the limit leaves no room for are refused (launch_thread), so the
// pool runs with those it has, down to none (the callers then run their jobs themselves).
struct Pool {
  explicit Pool(size_t processors) : target(processors) {}

  const size_t target;
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::function<void()>> jobs;
  size_t started = 0;
  bool start_failure_logged = false;
  // Once a child of fork() has left it: the pool left before it.
  Pool* left_before = nullptr;
};

// The pool of this process. Never destroyed: workers wait for jobs until the process exits, and
// the pool outlives every parse by design.
std::atomic<Pool*> g_pool{nullptr};
// The pools a child of fork() inherited: counts of workers that do not run in it, jobs none of
// its threads will take, and a lock and a condition variable that threads gone with the fork may
// hold or wait on for good. Kept, so that what they hold stays reachable, and never touched again.
Pool* g_left_pools = nullptr;

// The child leaves its parent's pool, and its first call that needs a worker starts a pool of its
// own. Runs in the child's only thread.
void leave_parents_pool() noexcept {
  Pool* const inherited = g_pool.load(std::memory_order_relaxed);
  if (inherited == nullptr) return;
  inherited->left_before = g_left_pools;
  g_left_pools = inherited;
  g_pool.store(nullptr, std::memory_order_relaxed);
}

// Taken to start the pool, so that it is started once. Its first lock comes before the first pool
// is published: no child can inherit a pool without leaving it.
constinit morvel_shared::ForkSafeMutex g_pool_start(&leave_parents_pool);

// The most processors an affinity mask is read for; a larger machine counts as this many.
constexpr size_t kMaxAffinityProcessors = size_t{1} << 16;

// The processors this process may run on: its affinity mask, read anew by each caller. Not asked of
// oneTBB, which keeps the count in a function-local static of its own: a fork() taken while
// another thread's first parse fills it leaves its guard held in the child, whose first parse then
// waits for good.
size_t processor_count() noexcept {
  for (size_t processors = CPU_SETSIZE; processors <= kMaxAffinityProcessors; processors *= 2) {
    cpu_set_t* const set = CPU_ALLOC(processors);
    if (set == nullptr) break;
    const size_t bytes = CPU_ALLOC_SIZE(processors);
    const int read = sched_getaffinity(0, bytes, set);
    const int error = errno;
    const int count = read == 0 ? CPU_COUNT_S(bytes, set) : 0;
    CPU_FREE(set);
    if (read == 0) return static_cast<size_t>(std::max(1, count));
    // Only a mask too small for the kernel's is worth a larger try.
    if (error != EINVAL) break;
  }
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<size_t>(online) : 1;
}

Pool& shared_pool() {
  if (Pool* const pool = g_pool.load(std::memory_order_acquire)) return *pool;
  // Counted before taking the lock, whose holder must not call into another library.
  const size_t processors = processor_count();
  if (auto* const hook = seams().before_pool_start.load(std::memory_order_acquire)) hook();
  std::lock_guard lock(g_pool_start);
  if (Pool* const pool = g_pool.load(std::memory_order_relaxed)) return *pool;
  auto* const pool = new Pool(processors);
  g_pool.store(pool, std::memory_order_release);
  return *pool;
}

void work(Pool& pool) noexcept {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(pool.mutex);
      pool.wake.wait(lock, [&] { return !pool.jobs.empty(); });
      job = std::move(pool.jobs.front());
      pool.jobs.pop_front();
    }
    // A job may not throw; one that does anyway (its own fault) costs the worker nothing, since
    // the pool outlives every parse and the next jobs need it.
    try {
      job();
    } catch (...) {
      try {
        TAVLO_LOG_ERROR(kLogTarget, "a pool job ended with an exception");
      } catch (...) {
      }
    }
  }
}

}  // namespace

size_t worker_count() { return shared_pool().target; }

bool ensure_worker() {
  Pool& pool = shared_pool();
  std::lock_guard lock(pool.mutex);
  if (pool.started > 0) return true;
  try {
    launch_with_room([&pool] { work(pool); }, 2).detach();
  } catch (const std::exception&) {
    return false;
  }
  ++pool.started;
  return true;
}

void submit(std::function<void()> job) {
  check_submit();
  Pool& pool = shared_pool();
  std::unique_lock lock(pool.mutex);
  check_thread_start();
  if (pool.started < pool.target) {
    try {
      // Room is kept for one more thread: the producer of the page stream that hands this worker
      // pages, so that the workers a document's load starts never leave its pages to the caller
      // alone.
      launch_with_room([&pool] { work(pool); }, 2).detach();
      ++pool.started;
    } catch (const std::exception& e) {
      // Refused by the system, or no memory for the thread's start: the workers already running
      // take the job, and fewer pages run at once.
      if (pool.started == 0) throw;
      if (!pool.start_failure_logged) {
        pool.start_failure_logged = true;
        TAVLO_LOG_WARN(kLogTarget, "could not start worker thread {} of {}: {}", pool.started + 1,
                       pool.target, e.what());
      }
    }
  }
  // Strong guarantee: when the node cannot be allocated, nothing is queued and the job is intact.
  pool.jobs.push_back(std::move(job));
  lock.unlock();
  pool.wake.notify_one();
}

namespace {

// One call of run_jobs. Held by every job handed to the pool, so that a worker that gets to its
// job after the caller has returned still finds the counters; it runs none of the jobs then.
struct JobSet {
  const std::function<void(size_t)>* job = nullptr;
  size_t count = 0;
  std::atomic<size_t> next{0};
  std::mutex mutex;
  std::condition_variable all_done;
  size_t done = 0;
  std::exception_ptr fault;  // the first one caught

  void drain() noexcept {
    size_t ran = 0;
    std::exception_ptr caught;
    for (size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) {
      // A job that escapes still counts as run, or the caller would wait for it forever.
      try {
        (*job)(i);
      } catch (...) {
        if (!caught) caught = std::current_exception();
      }
      ++ran;
    }
    if (ran == 0) return;
    std::lock_guard lock(mutex);
    if (caught && !fault) fault = std::move(caught);
    done += ran;
    if (done == count) all_done.notify_all();
  }
};

}  // namespace

void run_jobs(size_t count, const std::function<void(size_t)>& job) {
  if (count == 0) return;
  auto set = std::make_shared<JobSet>();
  set->job = &job;
  set->count = count;
  const size_t helpers = std::min(count, worker_count()) - 1;
  for (size_t i = 0; i < helpers; ++i) {
    try {
      submit([set] { set->drain(); });
    } catch (...) {
      // Not queued: the jobs it would have taken are run here.
      break;
    }
  }
  set->drain();
  // The fault is taken out of the set, which a worker may be the last to release: the caller's
  // exception is then the caller's alone, and no worker destroys it while the caller reads it.
  std::exception_ptr fault;
  {
    std::unique_lock lock(set->mutex);
    set->all_done.wait(lock, [&] { return set->done == count; });
    fault = std::move(set->fault);
  }
  if (fault) std::rethrow_exception(std::move(fault));
}

namespace testing {
void refuse_thread_starts(size_t allowed, size_t refused) {
  Seams& s = seams();
  std::lock_guard lock(s.mutex);
  s.thread_starts = Refusal{refused == 0 ? 0 : allowed, refused};
}

void before_pool_start(void (*hook)()) {
  seams().before_pool_start.store(hook, std::memory_order_release);
}

void ignore_address_space_limit(bool ignore) {
  g_ignore_address_space_limit.store(ignore, std::memory_order_relaxed);
}

void fail_submits(size_t allowed, size_t failed) {
  Seams& s = seams();
  std::lock_guard lock(s.mutex);
  s.submits = Refusal{failed == 0 ? 0 : allowed, failed};
}
}  // namespace testing

}  // namespace tavlo::parser::worker_pool
