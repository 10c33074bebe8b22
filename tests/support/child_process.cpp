/*
 * Forks, runs the body in the child and polls from the parent until the child ends or the deadline
 * passes.
 */
#include "support/child_process.h"

#include <fmt/format.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

namespace tavlo_test {

std::string run_in_child(const std::function<int()>& body, std::chrono::seconds deadline) {
  // Output still buffered at the fork would be written twice, once by each process.
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) return "fork failed";
  if (pid == 0) {
    int status = 100;
    try {
      status = body();
    } catch (...) {
      // An exception must not unwind into the child's copy of the caller, so it becomes exit
      // status 101.
      status = 101;
    }
    std::fflush(nullptr);
    _exit(status);
  }
  const auto end = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    int status = 0;
    const pid_t ended = waitpid(pid, &status, WNOHANG);
    if (ended == pid) {
      if (WIFEXITED(status)) {
        return WEXITSTATUS(status) == 0 ? "ok" : fmt::format("exit status {}", WEXITSTATUS(status));
      }
      return fmt::format("killed by signal {}", WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    }
    if (ended < 0) return "lost the child";
    if (std::chrono::steady_clock::now() >= end) {
      kill(pid, SIGKILL);
      // Reaps the killed child, which would otherwise stay behind as a zombie.
      waitpid(pid, &status, 0);
      return "still running at the deadline";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace tavlo_test
