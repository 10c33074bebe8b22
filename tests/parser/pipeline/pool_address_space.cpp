// The worker pool under an address-space limit (RLIMIT_AS, as `ulimit -v` sets it), in child
// processes of a host built without sanitizers (AddressSanitizer reserves more address space than
// such limits allow):
// - a document that parses on one thread ({"parallel":false}) at a limit also parses with the
//   default options there, promptly, on fewer worker threads than without the limit;
// - where the limit leaves room for one more thread but not two, no worker starts, since a worker
//   keeps room for the page stream's producer that hands it pages, and a parse starts no thread;
// - where it leaves room for no thread, pictures are still described through an endpoint, on the
//   caller's thread;
// - a thread that glibc could give no malloc arena of its own, or no memory at all, runs no
//   library code, and its start fails as memory running out.
// The room a limit leaves and whether malloc is glibc's are measured here, never asked of the
// code under test. Each child reports through its exit status and says what failed; a child that
// hangs is ended by an alarm.
//
//   pool_address_space [FILE.pdf]   (a generated text document when no file is given)
#include <dlfcn.h>
#include <fcntl.h>
#include <gnu/lib-names.h>
#include <malloc.h>
#include <signal.h>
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
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "morvel_shared/address_space.h"
#include "support/mapped_bytes.h"
#include "support/mock_ai_server.h"
#include "support/pdf_builder.h"
#include "tavlo.h"
#include "tavlo/limits.h"
#include "tavlo/parser/pipeline/worker_pool.h"

// What this host knows of its own build: no sanitizer's malloc stands in for glibc's.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#error "built without sanitizers only: their reservations exceed the limits set here"
#endif

namespace {

namespace fs = std::filesystem;
namespace address_space = morvel_shared::address_space;
namespace limits = tavlo::limits;
namespace worker_pool = tavlo::parser::worker_pool;

constexpr size_t kMiB = size_t{1} << 20;
// Room above what the child maps when it starts: ample for the document on one thread (it needs
// a few MiB), and for none, one or a few threads' arenas, but not for one per processor.
constexpr size_t kHeadroomsMiB[] = {160, 256, 640};
// Room for a thread's stack but not for the 64 MiB an arena reserves.
constexpr size_t kNoArenaHeadroomMiB = 24;
// Room for one more thread of the library beside the parse's own need, but not for two: halfway
// between, so that what the child maps meanwhile moves it out of neither bound.
constexpr size_t kOneThreadRoom =
    limits::kParseAddressSpaceReserve + limits::kThreadAddressSpace * 3 / 2;
// Room for two more threads, with a quarter of one to spare.
constexpr size_t kTwoThreadsRoom =
    limits::kParseAddressSpaceReserve + limits::kThreadAddressSpace * 9 / 4;
// Room for no thread of the library at all, as a shared machine's `ulimit -v 300000` leaves.
constexpr size_t kNoThreadRoom = 300 * kMiB;
static_assert(kNoThreadRoom < limits::kParseAddressSpaceReserve + limits::kThreadAddressSpace);
// Pictures of the document whose descriptions must complete with no thread to spare.
constexpr size_t kPictures = 40;
constexpr unsigned kAlarmSeconds = 60;
// Described by the loopback endpoint, the whole document takes well under a second on one thread.
constexpr unsigned kDescribeAlarmSeconds = 30;

// Exit statuses of a child; below kFailed, the number of threads besides the main one.
constexpr int kFailed = 200;
constexpr int kNotLimited = 201;
constexpr int kWrong = 202;
constexpr int kCrowded = 203;
constexpr int kHung = 204;

// Pages each with a caption and a 2 x 2 gray picture of its own.
std::string picture_document(size_t pages) {
  tavlo_test::PdfBuilder pdf;
  pdf.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
  std::string kids;
  for (size_t i = 0; i < pages; ++i) kids += std::to_string(4 + 3 * i) + " 0 R ";
  pdf.objects[2] = "<< /Type /Pages /Count " + std::to_string(pages) + " /Kids [" + kids + "] >>";
  pdf.objects[3] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
  uint32_t number = 4;
  for (size_t i = 0; i < pages; ++i) {
    const std::string content = "BT /F1 12 Tf 50 250 Td (Caption of picture " +
                                std::to_string(i + 1) + ") Tj ET q 80 0 0 80 50 100 cm /Im0 Do Q";
    pdf.objects[number++] =
        ("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Resources << /Font << /F1 3 0 R "
         ">> /XObject << /Im0 " +
         std::to_string(6 + 3 * i) + " 0 R >> >> /Contents " + std::to_string(5 + 3 * i) +
         " 0 R >>");
    pdf.objects[number++] = ("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" +
                             content + "\nendstream");
    const std::string pixels = {static_cast<char>(i), static_cast<char>(0x80),
                                static_cast<char>(255 - i), static_cast<char>(i * 7)};
    pdf.objects[number++] =
        ("<< /Type /XObject /Subtype /Image /Width 2 /Height 2 /BitsPerComponent 8 /ColorSpace "
         "/DeviceGray /Length 4 >>\nstream\n" +
         pixels + "\nendstream");
  }
  return pdf.classic();
}

// The room the address-space limit leaves now; none without a limit.
std::optional<uint64_t> room_left() {
  rlimit current{};
  if (getrlimit(RLIMIT_AS, &current) != 0 || current.rlim_cur == RLIM_INFINITY) return std::nullopt;
  const uint64_t mapped = tavlo_test::mapped_bytes();
  return current.rlim_cur > mapped ? current.rlim_cur - mapped : 0;
}

// Sets the soft limit to what the process maps now plus `room` bytes; the hard limit stays, so the
// limit can be lifted again.
bool set_room(size_t room) {
  rlimit current{};
  if (getrlimit(RLIMIT_AS, &current) != 0) return false;
  const uint64_t mapped = tavlo_test::mapped_bytes();
  if (mapped == 0) return false;
  const rlim_t want = static_cast<rlim_t>(mapped + room);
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

// Whether every malloc call reaches the C library's own: asked of the C library, not of the code
// under test. Not so under a preloaded allocator, whose threads the arena checks cannot watch.
bool glibc_malloc_in_use() {
  void* const libc = dlopen(LIBC_SO, RTLD_LAZY | RTLD_NOLOAD);
  if (libc == nullptr) return false;
  const bool same = dlsym(libc, "malloc") == dlsym(RTLD_DEFAULT, "malloc");
  dlclose(libc);
  return same;
}

// The malloc arenas glibc has made in this process: the main one, and one for each thread that
// allocated while no arena was free. A thread of the library allocates before it runs anything
// (its arena check), so in a child that started no other thread, one arena means that no thread
// of the library ran.
int arenas() {
  char* text = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&text, &size);
  if (out == nullptr) return -1;
  malloc_info(0, out);
  std::fclose(out);
  int count = 0;
  for (const char* at = text; (at = std::strstr(at, "<heap nr=")) != nullptr; ++at) ++count;
  std::free(text);
  return count;
}

// Threads of this process besides the calling one: the pool's workers once a parse has returned,
// since every other thread the library starts is joined before its call returns.
int other_threads() {
  int count = -1;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/task")) ++count;
  return count;
}

// The expectations a child found wrong, each said on stderr.
int g_wrong = 0;

void expect(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "FAILED: %s\n", what);
  ++g_wrong;
}

int outcome() { return g_wrong == 0 ? 0 : kWrong; }

// What every "no thread ran" check here rests on: a thread that allocated shows as one more arena.
void* volatile g_kept_by_a_thread = nullptr;
int arenas_count_a_thread_that_ran() {
  const int before = arenas();
  std::thread([] {
    g_kept_by_a_thread = std::malloc(64);
    std::free(g_kept_by_a_thread);
  }).join();
  expect(arenas() == before + 1, "the arena count sees a thread that allocated");
  return outcome();
}

// Parses the document and converts it to Markdown; the exit status of a child. Under a limit, the
// threads the call started must leave at least `keep` bytes of room: a document that needs most
// of the room on one thread would fail otherwise.
int parse(const std::string& path, const char* options, size_t keep = 0) {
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
  if (const auto room = room_left(); room && *room < keep) {
    std::fprintf(stderr, "%llu MiB of room left after the parse\n",
                 static_cast<unsigned long long>(*room >> 20));
    return kCrowded;
  }
  return std::min(other_threads(), kFailed - 1);
}

// Where the limit leaves room for one more thread but not for two, the pool's first worker would
// leave none for the page stream's producer that hands it pages: none starts, whether the stream
// asks for it or a job does.
int first_worker_without_room_for_a_producer(bool asked_by_a_job) {
  if (!set_room(kOneThreadRoom)) return kNotLimited;
  const auto room = room_left();
  expect(room && *room >= limits::kParseAddressSpaceReserve + limits::kThreadAddressSpace &&
             *room < limits::kParseAddressSpaceReserve + 2 * limits::kThreadAddressSpace,
         "the limit leaves room for one more thread but not for two");
  if (asked_by_a_job) {
    bool refused = false;
    try {
      worker_pool::submit([] {});
    } catch (const std::system_error&) {
      refused = true;
    }
    expect(refused,
           "submit starts no first worker that would leave no room for a producer, and queues "
           "nothing");
  } else {
    expect(!worker_pool::ensure_worker(),
           "ensure_worker starts no first worker that would leave no room for a producer");
  }
  expect(other_threads() == 0 && arenas() == 1, "no thread was started");
  // The room is what this test means it to be: one thread does start.
  try {
    worker_pool::launch_thread([] {}).join();
  } catch (const std::system_error& e) {
    std::fprintf(stderr, "launch_thread: %s\n", e.what());
    expect(false, "one thread starts under this limit");
  }
  return outcome();
}

// With room for two more threads, the first worker starts and leaves room for a producer.
int first_worker_with_room_for_a_producer() {
  if (!set_room(kTwoThreadsRoom)) return kNotLimited;
  expect(worker_pool::ensure_worker(), "ensure_worker starts a first worker");
  expect(other_threads() == 1, "the first worker runs");
  return outcome();
}

// A parse with the default options where the limit leaves room for one more thread but not two:
// the pages are extracted on the caller's thread, and no thread is started for them, neither a
// worker nor a producer that would find no worker to hand pages to.
int parse_without_room_for_a_producer(const std::string& path) {
  if (!set_room(kOneThreadRoom)) return kNotLimited;
  expect(parse(path, nullptr) < kFailed, "the default options give results");
  expect(arenas() == 1, "the parse started no thread (the process has a single malloc arena)");
  return outcome();
}

// The pictures of a document described through the endpoint where the limit leaves room for no
// thread: the run's own threads and the pool's workers are all refused, and every request is made
// on the caller's thread.
int describe_without_room_for_threads(const std::string& pdf, const std::string& base_url) {
  if (!set_room(kNoThreadRoom)) return kNotLimited;
  const std::string options = R"({"ai_base_url": ")" + base_url +
                              R"(", "ai_api_key": "sk-test", "ai_model": "vision", )"
                              R"("min_image_dimension": 0})";
  TavloDocument* doc = tavlo_parse_bytes_with_options(reinterpret_cast<const uint8_t*>(pdf.data()),
                                                      pdf.size(), options.c_str());
  if (doc == nullptr) {
    const char* message = tavlo_last_error();
    std::fprintf(stderr, "parse: kind %d: %s\n", tavlo_last_error_kind(),
                 message ? message : "(no message)");
    return kFailed;
  }
  char* markdown = tavlo_to_markdown(doc, 0);
  size_t described = 0;
  for (size_t i = 1; markdown != nullptr && i <= kPictures; ++i) {
    char mark[32];
    std::snprintf(mark, sizeof mark, "#%zu#", i);
    if (std::strstr(markdown, mark) != nullptr) ++described;
  }
  tavlo_free_string(markdown);
  tavlo_free_document(doc);
  if (described != kPictures) std::fprintf(stderr, "%zu of %zu described\n", described, kPictures);
  expect(described == kPictures, "every picture is described");
  expect(arenas() == 1,
         "every request was made on the caller's thread (the process has a single malloc arena)");
  return outcome();
}

// A thread under a limit that leaves no room for an arena: what it finds, and what launch_thread
// makes of it.
int arena_probe() {
  if (!glibc_malloc_in_use()) return 0;  // nothing to watch under another allocator
  expect(address_space::glibc_malloc(), "glibc's malloc is known for what it is");
  // Before any other thread of this child: a thread that ended leaves its arena to the next one.
  if (!set_room(kNoArenaHeadroomMiB * kMiB)) return kNotLimited;
  bool limited_has_arena = true;
  std::thread([&] { limited_has_arena = address_space::arena_check(); }).join();
  expect(!limited_has_arena, "a thread finds no arena where none fits");
  // Not even a page of room for the thread's first allocation, which then fails: no arena either.
  // The thread sets that limit itself, before its first allocation, on the stack it already has.
  bool starved_has_arena = true;
  std::thread([&] {
    rlimit limit{};
    getrlimit(RLIMIT_AS, &limit);
    const rlim_t before = limit.rlim_cur;
    limit.rlim_cur = tavlo_test::mapped_bytes();
    setrlimit(RLIMIT_AS, &limit);
    starved_has_arena = address_space::arena_check();
    limit.rlim_cur = before;
    setrlimit(RLIMIT_AS, &limit);
  }).join();
  expect(!starved_has_arena, "a thread whose first allocation fails is found without an arena");
  // launch_thread's own check of the limit stops such a start before the thread exists; with it
  // off, the new thread finds it has no arena and runs nothing.
  worker_pool::testing::ignore_address_space_limit(true);
  bool ran = false;
  bool refused = false;
  try {
    worker_pool::launch_thread([&] { ran = true; }).join();
  } catch (const std::system_error& e) {
    refused = e.code() == std::errc::not_enough_memory;
  }
  worker_pool::testing::ignore_address_space_limit(false);
  expect(refused && !ran,
         "a thread without an arena runs nothing, and its start fails as memory running out");
  bool started = true;
  try {
    worker_pool::launch_thread([] {}).join();
  } catch (const std::system_error&) {
    started = false;
  }
  expect(!started, "no thread starts where the limit leaves no room for it");
  lift_limit();
  bool unlimited_has_arena = false;
  std::thread([&] { unlimited_has_arena = address_space::arena_check(); }).join();
  expect(unlimited_has_arena, "a thread without a limit finds an arena");
  return outcome();
}

void on_alarm(int) {
  static const char kMessage[] = "FAILED: the child did not end in time (it hung)\n";
  [[maybe_unused]] const ssize_t written = write(2, kMessage, sizeof kMessage - 1);
  _exit(kHung);
}

template <class Body>
int in_child(Body body, unsigned alarm_seconds = kAlarmSeconds) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) {
    std::perror("fork");
    std::exit(2);
  }
  if (pid == 0) {
    signal(SIGALRM, on_alarm);
    alarm(alarm_seconds);
    const int status = body();
    std::fflush(nullptr);
    _exit(status);
  }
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
    std::ofstream(generated, std::ios::binary) << tavlo_test::text_pages(96, 64);
    path = generated.string();
  }
  int failures = 0;
  const auto check = [&](bool ok, const char* what) {
    std::printf("%s: %s\n", ok ? "ok" : "FAILED", what);
    if (!ok) ++failures;
  };
  const auto skipped = [&] {
    std::printf("skipped: the limit could not be set\n");
    if (!generated.empty()) fs::remove(generated);
    return 77;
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
      if (!set_room(headroom * kMiB)) return kNotLimited;
      return parse(path, "{\"parallel\":false}");
    });
    const int limited = in_child([&] {
      if (!set_room(headroom * kMiB)) return kNotLimited;
      return parse(path, nullptr, headroom * kMiB / 2);
    });
    if (sequential == kNotLimited || limited == kNotLimited) return skipped();
    if (limited < kFailed) std::printf("%zu MiB of room: %d worker thread(s)\n", headroom, limited);
    check(sequential < kFailed, "one thread gives results under the limit");
    // A crowded child gave its results, but not its number of workers.
    check(limited < kFailed || limited == kCrowded,
          "the default options give results under the limit too");
    check(limited != kCrowded, "leaving at least half the room to the parse");
    check(limited < unlimited || limited == kCrowded, "on fewer workers than without the limit");
  }

  const int asked_by_stream =
      in_child([] { return first_worker_without_room_for_a_producer(false); });
  const int asked_by_job = in_child([] { return first_worker_without_room_for_a_producer(true); });
  const int with_room = in_child(first_worker_with_room_for_a_producer);
  const int parsed = in_child([&] { return parse_without_room_for_a_producer(path); });
  if (asked_by_stream == kNotLimited || asked_by_job == kNotLimited || with_room == kNotLimited ||
      parsed == kNotLimited) {
    return skipped();
  }
  check(asked_by_stream == 0,
        "room for one thread but not two: ensure_worker keeps it for the page stream's producer");
  check(asked_by_job == 0,
        "room for one thread but not two: submit keeps it for the page stream's producer");
  check(with_room == 0, "room for two threads: the first worker starts");
  check(parsed == 0, "room for one thread but not two: the parse starts no thread");

  check(in_child(arenas_count_a_thread_that_ran) == 0,
        "the arena count behind the checks that no thread ran sees a thread");
  const int probed = in_child(arena_probe);
  if (probed == kNotLimited) return skipped();
  check(probed == 0, "a thread without its own malloc arena runs nothing");

  {
    // The endpoint runs in a process of its own, started before any child; the children's
    // requests go straight to it whatever the machine's proxy settings.
    const tavlo_test::ScopedProxyFreeEnvironment no_proxy;
    std::vector<tavlo_test::MockReply> replies;
    for (size_t i = 1; i <= kPictures; ++i) {
      replies.push_back(tavlo_test::completion(R"({"kind":"description","text":"picture #)" +
                                               std::to_string(i) + R"(#"})"));
    }
    const tavlo_test::MockAiServer server(std::move(replies));
    if (server.port() == 0) {
      check(false, "the mock endpoint starts");
    } else {
      const std::string pdf = picture_document(kPictures);
      const int described =
          in_child([&] { return describe_without_room_for_threads(pdf, server.base_url()); },
                   kDescribeAlarmSeconds);
      if (described == kNotLimited) return skipped();
      check(described == 0, "room for no thread: every picture is described, on the caller");
      check(server.requests().size() == kPictures, "one request per picture");
    }
  }
  if (!generated.empty()) fs::remove(generated);
  return failures == 0 ? 0 : 1;
}
