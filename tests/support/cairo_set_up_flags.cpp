/*
 * Finds by experiment which words of cairo's data its first image surface moves from 0 to 2, and
 * reads their state later. The writable segments of the loaded library are listed first; a forked
 * child then copies them, makes a surface and sends the address of each matching word through a
 * pipe. Those addresses hold in the parent too, because fork keeps the memory layout.
 */
#include "support/cairo_set_up_flags.h"

#include <cairo.h>
#include <link.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace tavlo_test {
namespace {

struct Segment {
  uintptr_t start = 0;
  size_t words = 0;
};

int find_cairo_data(dl_phdr_info* info, size_t, void* out) {
  if (info->dlpi_name == nullptr ||
      std::string_view(info->dlpi_name).find("/libcairo.so") == std::string_view::npos) {
    return 0;
  }
  auto& segments = *static_cast<std::vector<Segment>*>(out);
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& p = info->dlpi_phdr[i];
    if (p.p_type != PT_LOAD || (p.p_flags & PF_W) == 0) continue;
    // Rounds up to a multiple of 4 and counts whole words only: a segment from 0x1002 to 0x100b
    // starts at 0x1004 and holds (0x100b - 0x1004) / 4 = 1 word.
    const uintptr_t start = (info->dlpi_addr + p.p_vaddr + 3) & ~uintptr_t{3};
    const uintptr_t end = info->dlpi_addr + p.p_vaddr + p.p_memsz;
    if (end > start) segments.push_back({start, (end - start) / 4});
  }
  // A value other than 0 ends dl_iterate_phdr's walk, so only the first matching object is used.
  return 1;
}

int load(const int* word) { return __atomic_load_n(word, __ATOMIC_ACQUIRE); }

}  // namespace

std::vector<const int*> cairo_set_up_flags() {
  std::vector<Segment> segments;
  dl_iterate_phdr(&find_cairo_data, &segments);
  std::vector<const int*> flags;
  if (segments.empty()) return flags;
  int fds[2];
  if (pipe(fds) != 0) return flags;
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    std::vector<std::vector<int>> before;
    for (const Segment& s : segments) {
      const int* words = reinterpret_cast<const int*>(s.start);
      before.emplace_back(words, words + s.words);
    }
    cairo_surface_destroy(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1));
    for (size_t k = 0; k < segments.size(); ++k) {
      const int* words = reinterpret_cast<const int*>(segments[k].start);
      for (size_t i = 0; i < segments[k].words; ++i) {
        if (before[k][i] != 0 || load(words + i) != 2) continue;
        const uintptr_t at = segments[k].start + 4 * i;
        if (write(fds[1], &at, sizeof at) != sizeof at) _exit(1);
      }
    }
    _exit(0);
  }
  // The parent's copy of the write end has to go, or read() would never see the end of the pipe
  // after the child exits.
  close(fds[1]);
  uintptr_t at = 0;
  while (pid > 0 && read(fds[0], &at, sizeof at) == sizeof at) {
    flags.push_back(reinterpret_cast<const int*>(at));
  }
  close(fds[0]);
  int status = 0;
  // A child that failed may have sent only part of the list, so nothing it sent is kept.
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    flags.clear();
  }
  // Only before cairo's first image surface of this process are they all still 0.
  if (std::any_of(flags.begin(), flags.end(), [](const int* flag) { return load(flag) != 0; })) {
    flags.clear();
  }
  return flags;
}

int cairo_set_up_state(const std::vector<const int*>& flags) {
  bool all_built = !flags.empty();
  for (const int* flag : flags) {
    const int state = load(flag);
    // One word being built decides the answer at once, whatever the others hold: {2, 1, 0} gives
    // 1, {2, 0} gives 0.
    if (state == 1) return 1;
    if (state != 2) all_built = false;
  }
  return all_built ? 2 : 0;
}

}  // namespace tavlo_test
