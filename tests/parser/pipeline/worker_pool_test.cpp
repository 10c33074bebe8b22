#include "tavlo/parser/pipeline/worker_pool.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "support/child_process.h"

namespace tavlo::parser {
namespace {

using namespace std::chrono_literals;

// Waits up to 10 s for the flag.
bool wait_for(const std::atomic<bool>& flag) {
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!flag.load()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// A fault a job throws, and how the caller recognises it.
struct Fault {
  const char* what;
  std::function<void()> raise;
  std::function<bool(std::exception_ptr)> is_it;
};

template <class E>
bool holds(std::exception_ptr fault, const char* message = nullptr) {
  try {
    std::rethrow_exception(fault);
  } catch (const E& e) {
    return message == nullptr || std::string(e.what()) == message;
  } catch (...) {
    return false;
  }
}

std::vector<Fault> faults() {
  return {
      {"std::bad_alloc", [] { throw std::bad_alloc(); },
       [](std::exception_ptr f) { return holds<std::bad_alloc>(f); }},
      {"std::runtime_error", [] { throw std::runtime_error("a job's own fault"); },
       [](std::exception_ptr f) { return holds<std::runtime_error>(f, "a job's own fault"); }},
      {"std::system_error",
       [] {
         throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
       },
       [](std::exception_ptr f) { return holds<std::system_error>(f); }},
      {"not an exception class", [] { throw 7; },
       [](std::exception_ptr f) {
         try {
           std::rethrow_exception(f);
         } catch (int n) {
           return n == 7;
         } catch (...) {
           return false;
         }
       }},
  };
}

// Runs `count` jobs, of which those that land on a worker call `on_worker`; the caller holds its
// jobs until a worker has taken one, so that workers take part whatever the timing. Returns
// what run_jobs threw (none when nothing), and counts the runs of each job and those on workers.
std::exception_ptr run_with_workers(size_t count, const std::function<void()>& on_worker,
                                    std::vector<std::atomic<int>>& runs,
                                    std::atomic<size_t>& on_workers) {
  const auto caller = std::this_thread::get_id();
  std::atomic<bool> worker_started{false};
  try {
    worker_pool::run_jobs(count, [&](size_t i) {
      runs[i].fetch_add(1);
      if (std::this_thread::get_id() == caller) {
        (void)wait_for(worker_started);
        return;
      }
      on_workers.fetch_add(1);
      worker_started = true;
      on_worker();
    });
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

// What goes wrong when jobs throw on workers, described; empty when all is well. Each fault
// thrown by the jobs that run on workers reaches the caller of run_jobs once every job has run,
// and the workers go on to take the next jobs.
std::string faults_on_workers_reach_the_caller() {
  constexpr size_t kJobs = 64;
  std::string problems;
  for (const Fault& fault : faults()) {
    std::vector<std::atomic<int>> runs(kJobs);
    std::atomic<size_t> on_workers{0};
    const std::exception_ptr caught = run_with_workers(kJobs, fault.raise, runs, on_workers);
    if (on_workers.load() == 0) problems += std::string(fault.what) + ": no worker took a job\n";
    if (!caught) {
      problems += std::string(fault.what) + ": run_jobs returned as if no job had failed\n";
    } else if (!fault.is_it(caught)) {
      problems += std::string(fault.what) + ": run_jobs threw another fault\n";
    }
    for (size_t i = 0; i < kJobs; ++i) {
      if (runs[i].load() != 1) {
        problems += std::string(fault.what) + ": job " + std::to_string(i) + " ran " +
                    std::to_string(runs[i].load()) + " times\n";
      }
    }
  }
  // The workers that met those faults take the next jobs.
  std::vector<std::atomic<int>> runs(1000);
  std::atomic<size_t> on_workers{0};
  if (run_with_workers(
          runs.size(), [] {}, runs, on_workers)) {
    problems += "the jobs after the faults failed\n";
  }
  if (on_workers.load() == 0) problems += "after the faults, no worker took a job\n";
  for (size_t i = 0; i < runs.size(); ++i) {
    if (runs[i].load() != 1) {
      problems += "after the faults, job " + std::to_string(i) + " ran " +
                  std::to_string(runs[i].load()) + " times\n";
    }
  }
  return problems;
}

// A job handed to submit that throws anyway is dropped, and its worker goes on to the next jobs.
std::string workers_outlive_a_submitted_job_that_throws() {
  std::string problems;
  const size_t workers = worker_pool::worker_count();
  for (const Fault& fault : faults()) {
    // As many throwing jobs as workers, then as many that count: each worker meets a fault
    // unless another took its job first.
    std::atomic<size_t> done{0};
    for (size_t i = 0; i < workers; ++i) worker_pool::submit(fault.raise);
    for (size_t i = 0; i < workers; ++i) worker_pool::submit([&done] { done.fetch_add(1); });
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (done.load() < workers && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(1ms);
    }
    if (done.load() < workers) {
      problems += std::string(fault.what) + ": the jobs after the throwing ones did not all run\n";
      return problems;  // the counter must outlive the jobs still queued
    }
  }
  return problems;
}

// In a process of its own, started afresh: a fault that ends a worker's thread ends the process
// (std::terminate), which the test then reports, and the pool there has started no worker yet.
void expect_in_own_process(const std::function<std::string()>& check) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        // A caller left waiting for a job is a failure too.
        signal(SIGALRM, [](int) {
          constexpr char kStuck[] = "still waiting after 30 s\n";
          (void)!write(STDERR_FILENO, kStuck, sizeof kStuck - 1);
          _exit(2);
        });
        alarm(30);
        const std::string problems = check();
        if (!problems.empty()) {
          std::fputs(problems.c_str(), stderr);
          std::fflush(stderr);
          std::_Exit(1);
        }
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(WorkerPoolDeathTest, FaultsOfJobsOnWorkersReachTheCallerOfRunJobs) {
  if (worker_pool::worker_count() < 2)
    GTEST_SKIP() << "a single processor: run_jobs uses no worker";
  expect_in_own_process(&faults_on_workers_reach_the_caller);
}

TEST(WorkerPoolDeathTest, WorkersOutliveASubmittedJobThatThrows) {
  expect_in_own_process(&workers_outlive_a_submitted_job_that_throws);
}

// A child of fork() inherits the pool's count of started workers and its lock, but none of its
// threads: the child's jobs run on workers started in the child.
TEST(WorkerPool, AChildOfForkRunsItsJobsOnWorkersOfItsOwn) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer cannot start threads in the child of a multi-threaded fork";
#endif
  // Each submit starts a worker while fewer than worker_count() run: all of them run after this.
  const size_t workers = worker_pool::worker_count();
  std::atomic<size_t> done{0};
  for (size_t i = 0; i < workers; ++i) worker_pool::submit([&done] { done.fetch_add(1); });
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (done.load() < workers && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_EQ(done.load(), workers);
  EXPECT_EQ(tavlo_test::run_in_child([] {
              if (!worker_pool::ensure_worker()) return 1;
              std::atomic<bool> ran{false};
              worker_pool::submit([&ran] { ran = true; });
              if (!wait_for(ran)) return 2;
              std::atomic<size_t> runs{0};
              worker_pool::run_jobs(64, [&runs](size_t) { runs.fetch_add(1); });
              return runs.load() == 64 ? 0 : 3;
            }),
            "ok");
}

// Threads of this process.
size_t thread_count() {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry :
       std::filesystem::directory_iterator("/proc/self/task")) {
    ++count;
  }
  return count;
}

std::atomic<int> g_first_callers{0};

// Two callers that both find no pool, and both go on to start one only once the other has found
// none too: the second to take the lock finds the first one's pool and starts no other.
TEST(WorkerPool, TwoRacingFirstCallersShareOnePool) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer cannot start threads in the child of a multi-threaded fork";
#endif
  // In a child, where no pool was started yet (its parent's is left in the fork).
  EXPECT_EQ(tavlo_test::run_in_child(
                [] {
                  worker_pool::testing::before_pool_start([] {
                    g_first_callers.fetch_add(1);
                    while (g_first_callers.load() < 2) std::this_thread::yield();
                  });
                  const size_t before = thread_count();
                  std::thread a([] { (void)worker_pool::ensure_worker(); });
                  std::thread b([] { (void)worker_pool::ensure_worker(); });
                  a.join();
                  b.join();
                  worker_pool::testing::before_pool_start(nullptr);
                  // One pool's first worker; two pools would have started one each.
                  const size_t workers = thread_count() - before;
                  if (workers == 1) return 0;
                  std::fprintf(stderr, "%zu workers started by two first callers\n", workers);
                  return 1;
                },
                std::chrono::seconds(20)),
            "ok");
}

}  // namespace
}  // namespace tavlo::parser
