// Test helper: runs a piece of a test in a child process of fork(), under a deadline, so that a
// call that would wait for good in the child fails the test instead of hanging it.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace tavlo_test {

// Runs `body` in a child process and waits for it until the deadline: "ok" when it returns 0,
// else how the child ended ("exit status N", "killed by signal N", "still running at the
// deadline"). A child still running at the deadline is killed. The child ends with _exit, so no
// exit handler and no leak scan runs there: the parent's objects are not the child's to account
// for. The body reports what went wrong on standard error and in its status.
std::string run_in_child(const std::function<int()>& body,
                         std::chrono::seconds deadline = std::chrono::seconds(30));

}  // namespace tavlo_test
