// Levelled logging facade with targets. The library installs no sink: with none installed every
// record is dropped before its message is formatted, so a debug line costs one atomic load.
#pragma once

#include <fmt/format.h>

#include <memory>
#include <string>
#include <string_view>

namespace morvel_shared::log {

enum class Level : int { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

struct Record {
  Level level;
  std::string_view target;  // the writing module, e.g. "tavlo::parser::pdf_parser"
  std::string_view message;
};

// Receives records; called from any thread, so implementations synchronise themselves.
class Sink {
 public:
  virtual ~Sink() = default;
  // The most verbose level this sink wants; records above it are never formatted.
  virtual Level max_level() const = 0;
  virtual void write(const Record& record) = 0;
};

// Installs a sink (or removes it with nullptr) and returns the previous one. Meant for the host
// glue and for tests; the library never installs one itself.
std::shared_ptr<Sink> set_sink(std::shared_ptr<Sink> sink);

// True when a sink wants records of this level.
bool enabled(Level level);

// Hands one formatted record to the sink, if one is installed.
void write(Level level, std::string_view target, std::string_view message);

}  // namespace morvel_shared::log

#define MORVEL_LOG(level, target, ...)                                        \
  do {                                                                        \
    if (::morvel_shared::log::enabled(level)) {                               \
      ::morvel_shared::log::write(level, target, ::fmt::format(__VA_ARGS__)); \
    }                                                                         \
  } while (0)

#define TAVLO_LOG_ERROR(target, ...) \
  MORVEL_LOG(::morvel_shared::log::Level::Error, target, __VA_ARGS__)
#define TAVLO_LOG_WARN(target, ...) \
  MORVEL_LOG(::morvel_shared::log::Level::Warn, target, __VA_ARGS__)
#define TAVLO_LOG_INFO(target, ...) \
  MORVEL_LOG(::morvel_shared::log::Level::Info, target, __VA_ARGS__)
#define TAVLO_LOG_DEBUG(target, ...) \
  MORVEL_LOG(::morvel_shared::log::Level::Debug, target, __VA_ARGS__)
#define TAVLO_LOG_TRACE(target, ...) \
  MORVEL_LOG(::morvel_shared::log::Level::Trace, target, __VA_ARGS__)
