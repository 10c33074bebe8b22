// Test helper: what the process maps now, read the way RLIMIT_AS counts it and without allocating.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

namespace tavlo_test {

// The first field of /proc/self/statm in bytes. Read without allocating, so that nothing the
// reading does moves it and a thread can read it before its first allocation; 0 when it cannot
// be read.
inline uint64_t mapped_bytes() {
  const int fd = open("/proc/self/statm", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[64];
  const ssize_t got = read(fd, text, sizeof text - 1);
  close(fd);
  if (got <= 0) return 0;
  text[got] = '\0';
  return std::strtoull(text, nullptr, 10) * static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
}

}  // namespace tavlo_test
