// Test helper: installs a sink for the lifetime of the object and keeps every record it receives.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "morvel_shared/log.h"

namespace tavlo_test {

struct CapturedRecord {
  morvel_shared::log::Level level;
  std::string target;
  std::string message;
};

class LogCapture {
 public:
  explicit LogCapture(morvel_shared::log::Level max_level = morvel_shared::log::Level::Trace);
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<CapturedRecord> records() const;

 private:
  class Sink;
  std::shared_ptr<Sink> sink_;
  std::shared_ptr<morvel_shared::log::Sink> previous_;
};

}  // namespace tavlo_test
