// A UTC date-time: seconds since 1970-01-01T00:00:00Z and nanoseconds within the second.
#pragma once

#include <cstdint>

namespace tavlo::model {

struct UtcDateTime {
  int64_t unix_seconds = 0;
  uint32_t nanos = 0;  // 0..999'999'999
  bool operator==(const UtcDateTime&) const = default;
};

}  // namespace tavlo::model
