// The worker pool under an address-space limit (RLIMIT_AS, as `ulimit -v` sets it), in child
// processes of a host built without sanitizers (AddressSanitizer reserves more address space than
// such limits allow):
// - a document that parses on one thread ({"parallel":false}) at a limit also parses with the
//   default options there, promptly, on fewer worker threads than without the limit;
// - a thread that glibc could give no malloc arena of its own runs no library code, and its start
//   fails as memory running out.
// Each child reports through its exit status; a child that hangs is ended by an alarm.
//
//   pool_address_space [FILE.pdf]   (a generated text document when no file is given)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "morvel_shared/address_space.h"
#include "tavlo.h"
#include "tavlo/parser/pipeline/worker_pool.h"

namespace {

namespace fs = std::filesystem;
namespace address_space = morvel_shared::address_space;
namespace worker_pool = tavlo::parser::worker_pool;

// Room above what the child maps when it starts: ample for the document on one thread (it needs
// a few MiB), and for none, one or a few threads' arenas, but not for one per processor.
constexpr size_t kHeadroomsMiB[] = {160, 256, 640};
// Room for a thread's stack but not for the 64 MiB an arena reserves.
constexpr size_t kNoArenaHeadroomMiB = 24;
constexpr unsigned kAlarmSeconds = 60;

// Exit statuses of a child; below kFailed, the number of threads besides the main one.
constexpr int kFailed = 200;
constexpr int kNotLimited = 201;
constexpr int kWrong = 202;
constexpr int kCrowded = 203;

// Pages of plain text set in Helvetica, enough for every worker of the pool to get pages.
std::string text_document(size_t pages) {
  std::vector<std::string> objects;
  objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
  std::string kids;
  for (size_t i = 0; i < pages; ++i) kids += std::to_string(4 + 2 * i) + " 0 R ";
  objects.push_back("<< /Type /Pages /Count " + std::to_string(pages) + " /Kids [" + kids + "] >>");
  objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  for (size_t i = 0; i < pages; ++i) {
    std::string content = "BT /F1 9 Tf 11 TL 56 760 Td\n";
    for (size_t line = 0; line < 64; ++line) {
      content += "(Page " + std::to_string(i + 1) + " line " + std::to_string(line + 1) +
                 ": the quick brown fox jumps over the lazy dog, again and again.) '\n";
    }
    content += "ET";
    objects.push_back(
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R "
        ">> >> /Contents " +
        std::to_string(5 + 2 * i) + " 0 R >>");
    objects.push_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content +
                      "\nendstream");
  }
  std::string pdf = "%PDF-1.7\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const size_t xref = pdf.size();
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t offset : offsets) {
    char entry[32];
    std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
    pdf += entry;
  }
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) +
         " /Root 1 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

// Sets the soft limit to what the process maps now plus `mib`; the hard limit stays, so the limit
// can be lifted again.
bool limit_headroom(size_t mib) {
  rlimit current{};
  if (getrlimit(RLIMIT_AS, &current) != 0) return false;
  current.rlim_cur = 0;
  FILE* statm = std::fopen("/proc/self/statm", "r");
  if (statm == nullptr) return false;
  unsigned long pages = 0;
  const bool read = std::fscanf(statm, "%lu", &pages) == 1;
  std::fclose(statm);
  if (!read) return false;
  const rlim_t want =
      static_cast<rlim_t>(pages) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) + (rlim_t{mib} << 20);
  if (current.rlim_max != RLIM_INFINITY && current.rlim_max < want) return false;
  current.rlim_cur = want;
  return setrlimit(RLIMIT_AS, &current) == 0;
}

void lift_limit() {
  rlimit current{};
  getrlimit(RLIMIT_AS, &current);
  current.rlim_cur = current.rlim_max;
  setrlimit(RLIMIT_AS, &current);
}

// Threads of this process besides the calling one: the pool's workers once a parse has returned,
// since every other thread the library starts is joined before its call returns.
int other_threads() {
  int count = -1;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/task")) ++count;
  return count;
}

// Parses the document and converts it to Markdown; the exit status of a child. Under a limit, the
// threads the call started must leave at least `keep` bytes of room: a document that needs most
// of the room on one thread would fail otherwise.
int parse(const std::string& path, const char* options, size_t keep = 0) {
  alarm(kAlarmSeconds);
  TavloDocument* doc = tavlo_parse_file_with_options(path.c_str(), options);
  if (doc == nullptr) {
    const char* message = tavlo_last_error();
    std::fprintf(stderr, "parse with %s: kind %d: %s\n", options ? options : "default options",
                 tavlo_last_error_kind(), message ? message : "(no message)");
    return kFailed;
  }
  char* markdown = tavlo_to_markdown(doc, 0);
  const bool converted = markdown != nullptr && std::strlen(markdown) > 0;
  tavlo_free_string(markdown);
  tavlo_free_document(doc);
  if (!converted) return kFailed;
  if (const auto room = address_space::headroom(); room && *room < keep) {
    std::fprintf(stderr, "%zu MiB of room left after the parse\n", *room >> 20);
    return kCrowded;
  }
  return std::min(other_threads(), kFailed - 1);
}

// A thread under a limit that leaves no room for an arena: what it finds, and what launch_thread
// makes of it.
int arena_probe() {
  alarm(kAlarmSeconds);
  if (!address_space::glibc_malloc()) return 0;  // nothing to watch under another allocator
  // Before any other thread of this child: a thread that ended leaves its arena to the next one.
  if (!limit_headroom(kNoArenaHeadroomMiB)) return kNotLimited;
  bool limited_has_arena = true;
  std::thread([&] { limited_has_arena = address_space::arena_check(); }).join();
  if (limited_has_arena) {
    std::fprintf(stderr, "a thread found an arena where none fits\n");
    return kWrong;
  }
  // launch_thread's own check of the limit stops such a start before the thread exists; with it
  // off, the new thread finds it has no arena and runs nothing.
  worker_pool::testing::ignore_address_space_limit(true);
  bool ran = false;
  int outcome = kWrong;
  try {
    worker_pool::launch_thread([&] { ran = true; }).join();
    std::fprintf(stderr, "a thread without an arena was started\n");
  } catch (const std::system_error& e) {
    if (e.code() == std::errc::not_enough_memory && !ran) outcome = 0;
  }
  worker_pool::testing::ignore_address_space_limit(false);
  try {
    worker_pool::launch_thread([] {}).join();
    std::fprintf(stderr, "a thread was started where the limit leaves no room for it\n");
    outcome = kWrong;
  } catch (const std::system_error&) {
  }
  lift_limit();
  bool unlimited_has_arena = false;
  std::thread([&] { unlimited_has_arena = address_space::arena_check(); }).join();
  if (!unlimited_has_arena) {
    std::fprintf(stderr, "a thread without a limit found no arena\n");
    outcome = kWrong;
  }
  return outcome;
}

template <class Body>
int in_child(Body body) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) {
    std::perror("fork");
    std::exit(2);
  }
  if (pid == 0) _exit(body());
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFSIGNALED(status)) {
    std::fprintf(stderr, "child ended by signal %d (%s)\n", WTERMSIG(status),
                 strsignal(WTERMSIG(status)));
    return kFailed;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : kFailed;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2) {
    std::fprintf(stderr, "usage: %s [FILE.pdf]\n", argv[0]);
    return 2;
  }
  std::string path;
  fs::path generated;
  if (argc == 2) {
    path = argv[1];
  } else {
    generated =
        fs::temp_directory_path() / ("pool_address_space_" + std::to_string(getpid()) + ".pdf");
    std::ofstream(generated, std::ios::binary) << text_document(96);
    path = generated.string();
  }
  int failures = 0;
  const auto check = [&](bool ok, const char* what) {
    std::printf("%s: %s\n", ok ? "ok" : "FAILED", what);
    if (!ok) ++failures;
  };

  const int unlimited = in_child([&] { return parse(path, nullptr); });
  std::printf("without a limit: %d worker thread(s)\n", unlimited);
  if (unlimited >= kFailed || unlimited < 2) {
    // Failed, or a single processor and no pool to shrink.
    check(unlimited < kFailed, "the default options give results without a limit");
    if (!generated.empty()) fs::remove(generated);
    return unlimited >= kFailed ? 1 : 77;
  }
  for (const size_t headroom : kHeadroomsMiB) {
    const int sequential = in_child([&] {
      if (!limit_headroom(headroom)) return kNotLimited;
      return parse(path, "{\"parallel\":false}");
    });
    const int limited = in_child([&] {
      if (!limit_headroom(headroom)) return kNotLimited;
      return parse(path, nullptr, (headroom << 20) / 2);
    });
    if (sequential == kNotLimited || limited == kNotLimited) {
      std::printf("skipped: the limit could not be set\n");
      if (!generated.empty()) fs::remove(generated);
      return 77;
    }
    if (limited < kFailed) std::printf("%zu MiB of room: %d worker thread(s)\n", headroom, limited);
    check(sequential < kFailed, "one thread gives results under the limit");
    // A crowded child gave its results, but not its number of workers.
    check(limited < kFailed || limited == kCrowded,
          "the default options give results under the limit too");
    check(limited != kCrowded, "leaving at least half the room to the parse");
    check(limited < unlimited || limited == kCrowded, "on fewer workers than without the limit");
  }
  check(in_child(arena_probe) == 0, "a thread without its own malloc arena runs nothing");
  if (!generated.empty()) fs::remove(generated);
  return failures == 0 ? 0 : 1;
}
