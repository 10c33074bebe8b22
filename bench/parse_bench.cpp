// Whole-document extraction (layout, tables, model) of the longest text-bearing PDFs of the
// corpus, on one worker and on the shared pool, next to `pdftotext` and `mutool draw -F txt` on
// the same files. Each run happens in a child process so that its peak resident memory can be
// read from the kernel; the table printed at the end gives pages per second and peak RSS.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tavlo/parser/pipeline/pdf_parser.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using tavlo::parser::options::ParseOptions;
using tavlo::parser::pdf_parser::PdfParser;

constexpr size_t kFiles = 6;

struct CorpusFile {
  fs::path path;
  size_t pages = 0;
};

// The corpus files with the most pages among those that open and hold some text.
const std::vector<CorpusFile>& files() {
  static const std::vector<CorpusFile> chosen = [] {
    std::vector<CorpusFile> all;
    const fs::path root(TAVLO_CORPUS_DIR);
    if (!fs::exists(root)) return all;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
      if (!entry.is_regular_file() || entry.path().extension() != ".pdf") continue;
      auto parser = PdfParser::open_with_options(entry.path().string(), {});
      if (!parser.ok()) continue;
      const size_t pages = parser->backend().pages().size();
      if (pages < 2) continue;
      all.push_back({entry.path(), pages});
    }
    std::sort(all.begin(), all.end(), [](const CorpusFile& a, const CorpusFile& b) {
      return a.pages != b.pages ? a.pages > b.pages : a.path < b.path;
    });
    std::vector<CorpusFile> out;
    for (const CorpusFile& file : all) {
      if (out.size() == kFiles) break;
      auto parser = PdfParser::open_with_options(file.path.string(), {});
      auto document = parser->parse();
      if (!document.ok() || document->plain_text().size() < 200 * file.pages) continue;
      out.push_back(file);
    }
    return out;
  }();
  return chosen;
}

size_t total_pages() {
  size_t pages = 0;
  for (const CorpusFile& file : files()) pages += file.pages;
  return pages;
}

size_t parse_files(const std::vector<fs::path>& paths, bool parallel) {
  size_t pages = 0;
  for (const fs::path& path : paths) {
    ParseOptions options;
    options.parallel = parallel;
    auto parser = PdfParser::open_with_options(path.string(), options);
    if (!parser.ok()) continue;
    auto document = parser->parse();
    if (document.ok()) pages += document->pages.size();
  }
  return pages;
}

size_t parse_all(bool parallel) {
  std::vector<fs::path> paths;
  for (const CorpusFile& file : files()) paths.push_back(file.path);
  return parse_files(paths, parallel);
}

void BM_ParseCorpus(benchmark::State& state) {
  if (files().empty()) {
    state.SkipWithError("corpus not found");
    return;
  }
  const bool parallel = state.range(0) != 0;
  size_t pages = 0;
  for (auto _ : state) pages += parse_all(parallel);
  state.counters["pages/s"] =
      benchmark::Counter(static_cast<double>(pages), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ParseCorpus)
    ->ArgName("pool")
    ->Arg(0)
    ->Arg(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

struct Measure {
  double seconds = 0;
  long peak_kb = 0;
  bool ok = false;
};

// The child's peak resident memory so far: VmHWM of the image it exec'ed (the rusage figure
// would also count the parent's pages shared at spawn time). 0 once the child has exited.
long peak_kb_of(pid_t pid) {
  std::ifstream status(fmt::format("/proc/{}/status", pid));
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return 0;
}

// Waits for the child, reading its peak memory every millisecond while it runs; the peak only
// grows, so the last reading before the exit is close to the true one.
Measure finish(pid_t pid, std::chrono::steady_clock::time_point start) {
  long peak = 0;
  for (;;) {
    peak = std::max(peak, peak_kb_of(pid));
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return {};
    if (info.si_pid == pid) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return {};
  return {seconds, peak, WIFEXITED(status) && WEXITSTATUS(status) == 0};
}

constexpr std::string_view kChildFlag = "--parse-child=";

// Our own extraction of every chosen file, in a fresh process running this program (a forked
// copy of a process whose worker pool has started may not use that pool).
Measure measure_self(bool parallel) {
  std::vector<std::string> args{"/proc/self/exe", std::string(kChildFlag) + (parallel ? "1" : "0")};
  for (const CorpusFile& file : files()) args.push_back(file.path.string());
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const std::string& self = args[0];
  pid_t pid = 0;
  const auto start = std::chrono::steady_clock::now();
  if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return {};
  return finish(pid, start);
}

// One peer tool over every chosen file in turn; the peak is the largest of its runs.
Measure measure_tool(const std::function<std::vector<std::string>(const fs::path&)>& argv_of) {
  Measure total{0, 0, true};
  for (const CorpusFile& file : files()) {
    std::vector<std::string> args = argv_of(file.path);
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const auto start = std::chrono::steady_clock::now();
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return {};
    const Measure one = finish(pid, start);
    total.seconds += one.seconds;
    total.peak_kb = std::max(total.peak_kb, one.peak_kb);
    total.ok = total.ok && one.ok;
  }
  return total;
}

void print_row(const char* name, const Measure& m, size_t pages) {
  if (m.seconds <= 0) {
    fmt::print("  {:<28} not available\n", name);
    return;
  }
  fmt::print("  {:<28} {:>9.1f} pages/s  peak RSS {:>7.1f} MB{}\n", name,
             static_cast<double>(pages) / m.seconds, static_cast<double>(m.peak_kb) / 1024.0,
             m.ok ? "" : "  (some runs failed)");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::string_view(argv[1]).starts_with(kChildFlag)) {
    const std::vector<fs::path> paths(argv + 2, argv + argc);
    return parse_files(paths, std::string_view(argv[1]).substr(kChildFlag.size()) == "1") > 0 ? 0
                                                                                              : 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();

  if (files().empty()) {
    fmt::print("corpus not found at {}: nothing to compare\n", TAVLO_CORPUS_DIR);
    return 0;
  }
  const size_t pages = total_pages();
  fmt::print("\n{} files, {} pages:\n", files().size(), pages);
  for (const CorpusFile& file : files())
    fmt::print("  {} ({} pages)\n", file.path.string(), file.pages);
  const Measure one = measure_self(false);
  const Measure pool = measure_self(true);
  print_row("tavlo, 1 worker", one, pages);
  print_row("tavlo, shared pool", pool, pages);
  print_row("pdftotext", measure_tool([](const fs::path& p) {
              return std::vector<std::string>{"pdftotext", p.string(), "-"};
            }),
            pages);
  print_row("mutool draw -F txt", measure_tool([](const fs::path& p) {
              return std::vector<std::string>{"mutool", "draw", "-q",        "-F",
                                              "txt",    "-o",   "/dev/null", p.string()};
            }),
            pages);
  if (one.seconds > 0 && pool.seconds > 0) {
    fmt::print("  pool speed-up over 1 worker: {:.2f}x on {} hardware threads\n",
               one.seconds / pool.seconds, std::thread::hardware_concurrency());
  }
  benchmark::Shutdown();
  return 0;
}
