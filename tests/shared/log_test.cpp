#include "morvel_shared/log.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "support/log_capture.h"

namespace morvel_shared::log {
namespace {

TEST(Log, NoSinkFormatsNothing) {
  set_sink(nullptr);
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

}  // namespace
}  // namespace morvel_shared::log
