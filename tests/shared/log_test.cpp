/*
 * Checks that log macros evaluate their arguments when a sink wants the level and not otherwise,
 * that a record arrives with its level, target and formatted message, and that logging survives a
 * fork. The fork test uses a sink that stalls inside max_level, so that the fork begins while
 * another thread is still in set_sink.
 */
#include "morvel_shared/log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/log_capture.h"

namespace morvel_shared::log {
namespace {

TEST(Log, NoSinkFormatsNothing) {
  set_sink(nullptr);
  // Counts calls made by the macro arguments, so 0 proves that they were skipped, not just that
  // the output was dropped.
  int evaluated = 0;
  auto expensive = [&] {
    ++evaluated;
    return 1;
  };
  TAVLO_LOG_DEBUG("tavlo::test", "value {}", expensive());
  TAVLO_LOG_WARN("tavlo::test", "value {}", expensive());
  EXPECT_EQ(evaluated, 0);
}

TEST(Log, SinkReceivesLevelTargetAndMessage) {
  tavlo_test::LogCapture capture(Level::Warn);
  int evaluated = 0;
  auto counted = [&] { return ++evaluated; };
  TAVLO_LOG_DEBUG("tavlo::test", "debug {}", counted());
  TAVLO_LOG_WARN("tavlo::parser::pdf_parser", "page {} failed: {}", 3, "boom");
  EXPECT_EQ(evaluated, 0);
  auto records = capture.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, Level::Warn);
  EXPECT_EQ(records[0].target, "tavlo::parser::pdf_parser");
  EXPECT_EQ(records[0].message, "page 3 failed: boom");
}

// A sink whose level, read by set_sink under the sink's lock, is given slowly once.
class SlowSink : public Sink {
 public:
  // Mutable because max_level is const yet has to disarm itself and report that it was reached.
  mutable std::atomic<bool> armed{false};
  mutable std::atomic<bool> holding{false};
  std::atomic<bool> forking{false};

  Level max_level() const override {
    // The exchange lets a single call stall; later calls return at once.
    if (armed.exchange(false)) {
      holding.store(true);
      while (!forking.load()) std::this_thread::yield();
      // The fork is made meanwhile: it waits for the lock, or catches it held.
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return Level::Info;
  }
  void write(const Record&) override {}
};

TEST(Log, AForkWhileASinkIsBeingSetLeavesLoggingWorkingInTheChild) {
  auto sink = std::make_shared<SlowSink>();
  sink->armed.store(true);
  std::thread setter([&] { set_sink(sink); });
  while (!sink->holding.load()) std::this_thread::yield();
  sink->forking.store(true);
  const std::string outcome = tavlo_test::run_in_child(
      [] {
        // Both calls have to return in the child, where the setter thread does not exist and could
        // never release a lock it held.
        TAVLO_LOG_WARN("tavlo::test", "in the child");
        set_sink(nullptr);
        return 0;
      },
      std::chrono::seconds(10));
  // Joined before the sink is cleared, or the setter could install its sink afterwards and leave
  // it to later tests.
  setter.join();
  set_sink(nullptr);
  EXPECT_EQ(outcome, "ok");
}

}  // namespace
}  // namespace morvel_shared::log
