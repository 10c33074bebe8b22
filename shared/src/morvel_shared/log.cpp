#include "morvel_shared/log.h"

#include <atomic>
#include <mutex>

#include "morvel_shared/fork_safe_mutex.h"

namespace morvel_shared::log {
namespace {

// 0 means no sink: the fast path of every log macro reads only this.
std::atomic<int> g_max_level{0};

// A fork in the child of which this stayed held would leave its first log line waiting for good.
ForkSafeMutex& sink_mutex() {
  static constinit ForkSafeMutex m;
  return m;
}

std::shared_ptr<Sink>& sink_slot() {
  static std::shared_ptr<Sink> sink;
  return sink;
}

}  // namespace

std::shared_ptr<Sink> set_sink(std::shared_ptr<Sink> sink) {
  std::lock_guard lock(sink_mutex());
  g_max_level.store(sink ? static_cast<int>(sink->max_level()) : 0, std::memory_order_relaxed);
  sink_slot().swap(sink);
  return sink;
}

bool enabled(Level level) {
  return static_cast<int>(level) <= g_max_level.load(std::memory_order_relaxed);
}

void write(Level level, std::string_view target, std::string_view message) {
  std::shared_ptr<Sink> sink;
  {
    std::lock_guard lock(sink_mutex());
    sink = sink_slot();
  }
  if (sink && static_cast<int>(level) <= static_cast<int>(sink->max_level())) {
    sink->write(Record{level, target, message});
  }
}

}  // namespace morvel_shared::log
