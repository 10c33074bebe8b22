/*
 * Swaps the process's log sink for one that stores copies of the records, and puts the former sink
 * back at destruction. Captures that overlap must therefore end in reverse order of their start.
 */
#include "support/log_capture.h"

namespace tavlo_test {

class LogCapture::Sink : public morvel_shared::log::Sink {
 public:
  explicit Sink(morvel_shared::log::Level max) : max_(max) {}
  morvel_shared::log::Level max_level() const override { return max_; }
  void write(const morvel_shared::log::Record& r) override {
    // One mutex covers writing and reading, so threads may log while a test takes its copy.
    std::lock_guard lock(mutex_);
    // The strings are copied because the record is only lent for the call.
    records_.push_back({r.level, std::string(r.target), std::string(r.message)});
  }
  std::vector<CapturedRecord> records() const {
    std::lock_guard lock(mutex_);
    return records_;
  }

 private:
  morvel_shared::log::Level max_;
  mutable std::mutex mutex_;
  std::vector<CapturedRecord> records_;
};

LogCapture::LogCapture(morvel_shared::log::Level max_level)
    : sink_(std::make_shared<Sink>(max_level)) {
  previous_ = morvel_shared::log::set_sink(sink_);
}

LogCapture::~LogCapture() { morvel_shared::log::set_sink(previous_); }

std::vector<CapturedRecord> LogCapture::records() const { return sink_->records(); }

}  // namespace tavlo_test
