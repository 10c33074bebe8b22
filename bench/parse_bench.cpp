// Whole-document extraction, next to `pdftotext` and `mutool draw -F txt` on the same files, in one
// run: the longest text-bearing PDFs of the corpus as one group, then each benchmark document
// that is present (the Debian manuals `scripts/install-deps --bench` installs, and the stress
// documents bench/make_stress.py writes into the build folder) on its own row. Ours is the
// Markdown of `tavlo_convert`, once on one worker ({"parallel":false}) and once on the shared
// pool. Each run happens in a child process so that its peak resident memory can be read from the
// kernel; a run past the time limit (TAVLO_BENCH_TIMEOUT seconds, 300 by default) is stopped and
// shown as such. TAVLO_BENCH_ONLY=TEXT keeps the rows whose name holds TEXT;
// TAVLO_BENCH_CONVERT=PATH measures another build's converter (a before-and-after comparison).
// A second table renders single pages of the same documents next to `mutool draw`; a third runs
// the Debian manuals' Markdown under address-space limits (`prlimit --as`), on one worker and on
// the pool.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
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
  bool timed_out = false;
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

double time_limit_seconds() {
  const char* value = std::getenv("TAVLO_BENCH_TIMEOUT");
  const double limit = value != nullptr ? std::strtod(value, nullptr) : 0.0;
  return limit > 0 ? limit : 300.0;
}

// Waits for the child, reading its peak memory every millisecond while it runs; the peak only
// grows, so the last reading before the exit is close to the true one. A child still running at
// the time limit is killed.
Measure finish(pid_t pid, std::chrono::steady_clock::time_point start) {
  long peak = 0;
  bool timed_out = false;
  const double limit = time_limit_seconds();
  for (;;) {
    peak = std::max(peak, peak_kb_of(pid));
    siginfo_t info{};
    if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return {};
    if (info.si_pid == pid) break;
    if (!timed_out &&
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() > limit) {
      kill(pid, SIGKILL);
      timed_out = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return {};
  return {seconds, peak, !timed_out && WIFEXITED(status) && WEXITSTATUS(status) == 0, timed_out};
}

// Runs one command with its output thrown away; `env` entries are added to the environment.
Measure run(std::vector<std::string> args, const std::vector<std::string>& env = {}) {
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_strings(env);
  std::vector<char*> envp;
  for (std::string& entry : env_strings) envp.push_back(entry.data());
  for (char** entry = environ; *entry != nullptr; ++entry) envp.push_back(*entry);
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const auto start = std::chrono::steady_clock::now();
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return {};
  return finish(pid, start);
}

// One command over every file of a group in turn; the peak is the largest of its runs.
Measure measure(const std::vector<fs::path>& paths,
                const std::function<std::vector<std::string>(const fs::path&)>& argv_of,
                const std::vector<std::string>& env = {}) {
  Measure total{0, 0, true, false};
  for (const fs::path& path : paths) {
    const Measure one = run(argv_of(path), env);
    total.seconds += one.seconds;
    total.peak_kb = std::max(total.peak_kb, one.peak_kb);
    total.ok = total.ok && one.ok;
    total.timed_out = total.timed_out || one.timed_out;
    if (one.timed_out || one.seconds <= 0) break;
  }
  return total;
}

std::string cell(const Measure& m, size_t pages) {
  if (m.timed_out) return fmt::format("over {:.0f} s", time_limit_seconds());
  if (m.seconds <= 0) return "not available";
  return fmt::format("{:.1f} p/s ({:.1f} s) {:.0f} MB{}", static_cast<double>(pages) / m.seconds,
                     m.seconds, static_cast<double>(m.peak_kb) / 1024.0, m.ok ? "" : " (failed)");
}

struct Group {
  std::string name;
  std::vector<fs::path> paths;
  size_t pages = 0;
};

size_t page_count(const fs::path& path) {
  auto parser = PdfParser::open_with_options(path.string(), {});
  return parser.ok() ? parser->backend().pages().size() : 0;
}

// The benchmark documents present on this machine: the Debian manuals, then the generated
// stress documents (written on first use).
std::vector<Group> document_groups() {
  std::vector<Group> groups;
  if (!files().empty()) {
    Group corpus{fmt::format("corpus ({} files)", files().size()), {}, total_pages()};
    for (const CorpusFile& file : files()) corpus.paths.push_back(file.path);
    groups.push_back(std::move(corpus));
  }
  const fs::path docs(TAVLO_BENCH_DOCS_DIR);
  std::vector<fs::path> candidates{"/usr/share/doc/octave/octave.pdf",
                                   "/usr/share/R/doc/manual/R-exts.pdf",
                                   "/usr/share/R/doc/manual/fullrefman.pdf",
                                   docs / "texnegar-luatex-glyph.pdf", docs / "texnegar-doc.pdf"};
  const fs::path stress(TAVLO_STRESS_DIR);
  const Measure made = run({"/usr/bin/python3", TAVLO_STRESS_SCRIPT, stress.string()});
  if (!made.ok) fmt::print("the stress documents could not be written into {}\n", stress.string());
  candidates.push_back(stress / "many-pages.pdf");
  candidates.push_back(stress / "glyph-by-glyph.pdf");
  for (const fs::path& path : candidates) {
    if (!fs::exists(path)) continue;
    groups.push_back({path.filename().string(), {path}, page_count(path)});
  }
  const char* only = std::getenv("TAVLO_BENCH_ONLY");
  if (only != nullptr) {
    std::erase_if(groups, [&](const Group& g) { return g.name.find(only) == std::string::npos; });
  }
  return groups;
}

// One page rendered at 150 dpi into a PNG file, next to `mutool draw` on the same page: ours is
// `tavlo_convert FILE render PAGE OUT.png` with text extraction off, so that the row shows what
// painting the page costs rather than reading its text.
void render_rows(const std::vector<Group>& groups) {
  struct Row {
    std::string name;
    uint32_t page = 0;
  };
  std::vector<Row> rows{{"octave.pdf", 500}, {"glyph-by-glyph.pdf", 1}, {"texnegar-doc.pdf", 34}};
  const fs::path out = fs::temp_directory_path() / "tavlo_parse_bench_render.png";
  bool header = false;
  for (const Row& row : rows) {
    const auto group = std::find_if(groups.begin(), groups.end(),
                                    [&](const Group& g) { return g.name == row.name; });
    if (group == groups.end() || group->pages < row.page) continue;
    if (!header) {
      fmt::print("\none page rendered at 150 dpi: seconds and peak resident memory\n");
      fmt::print("| {} | {} | {} | {} |\n", "document", "page", "tavlo, text extraction off",
                 "mutool draw");
      fmt::print("|---|---|---|---|\n");
      header = true;
    }
    const std::string page = std::to_string(row.page);
    const char* other = std::getenv("TAVLO_BENCH_CONVERT");
    const Measure tavlo =
        measure(group->paths,
                [&](const fs::path& p) {
                  return std::vector<std::string>{other != nullptr ? other : TAVLO_CONVERT,
                                                  p.string(), "render", page, out.string()};
                },
                {R"(TAVLO_PARSE_OPTIONS={"extract_text":false})"});
    const Measure mupdf = measure(group->paths, [&](const fs::path& p) {
      return std::vector<std::string>{"mutool", "draw",       "-q",       "-r", "150",
                                      "-o",     out.string(), p.string(), page};
    });
    const auto seconds_and_peak = [](const Measure& m) {
      if (m.timed_out || m.seconds <= 0) return cell(m, 1);
      return fmt::format("{:.2f} s, {:.0f} MB{}", m.seconds,
                         static_cast<double>(m.peak_kb) / 1024.0, m.ok ? "" : " (failed)");
    };
    fmt::print("| {} | {} | {} | {} |\n", row.name, row.page, seconds_and_peak(tavlo),
               seconds_and_peak(mupdf));
    std::fflush(stdout);
  }
  fs::remove(out);
}

// The Markdown of whole documents under address-space limits (RLIMIT_AS, as `ulimit -v` on a
// shared machine sets it), once on one worker and once on the shared pool: under a limit the pool
// starts only the threads the limit leaves room for, so a call costs about what the one-worker
// parse costs, or less, and gives results wherever that one does.
void limit_rows(const std::vector<Group>& groups) {
  const char* const names[] = {"R-exts.pdf", "octave.pdf", "fullrefman.pdf", "texnegar-doc.pdf"};
  const unsigned limits_mb[] = {160, 300, 500, 1000};
  bool header = false;
  for (const char* name : names) {
    const auto group =
        std::find_if(groups.begin(), groups.end(), [&](const Group& g) { return g.name == name; });
    if (group == groups.end()) continue;
    if (!header) {
      fmt::print(
          "\nMarkdown under an address-space limit: pages per second and peak resident "
          "memory\n");
      fmt::print("| {} | {} | {} | {} |\n", "document", "limit", "tavlo, 1 worker",
                 "tavlo, all workers");
      fmt::print("|---|---|---|---|\n");
      header = true;
    }
    for (const unsigned mb : limits_mb) {
      const auto limited = [mb](const fs::path& p) {
        const char* other = std::getenv("TAVLO_BENCH_CONVERT");
        return std::vector<std::string>{
            "prlimit",  fmt::format("--as={}", static_cast<uint64_t>(mb) << 20),
            "--",       other != nullptr ? other : TAVLO_CONVERT,
            p.string(), "md"};
      };
      const Measure one =
          measure(group->paths, limited, {R"(TAVLO_PARSE_OPTIONS={"parallel":false})"});
      const Measure pool =
          measure(group->paths, limited, {R"(TAVLO_PARSE_OPTIONS={"parallel":true})"});
      fmt::print("| {} | {} MB | {} | {} |\n", group->name, mb, cell(one, group->pages),
                 cell(pool, group->pages));
      std::fflush(stdout);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();

  const std::vector<Group> groups = document_groups();
  if (groups.empty()) {
    fmt::print("no benchmark documents found (corpus at {}): nothing to compare\n",
               TAVLO_CORPUS_DIR);
    return 0;
  }
  for (const CorpusFile& file : files())
    fmt::print("corpus: {} ({} pages)\n", file.path.string(), file.pages);
  fmt::print("\npages per second and peak resident memory; {} hardware threads\n",
             std::thread::hardware_concurrency());
  fmt::print("| {} | {} | {} | {} | {} | {} | {} |\n", "document", "pages", "tavlo, 1 worker",
             "tavlo, all workers", "pool speed-up", "pdftotext", "mutool draw -F txt");
  fmt::print("|---|---|---|---|---|---|---|\n");
  for (const Group& group : groups) {
    const auto tavlo = [](const fs::path& p) {
      const char* other = std::getenv("TAVLO_BENCH_CONVERT");
      return std::vector<std::string>{other != nullptr ? other : TAVLO_CONVERT, p.string(), "md"};
    };
    const Measure one = measure(group.paths, tavlo, {R"(TAVLO_PARSE_OPTIONS={"parallel":false})"});
    const Measure pool = measure(group.paths, tavlo, {R"(TAVLO_PARSE_OPTIONS={"parallel":true})"});
    const Measure poppler = measure(group.paths, [](const fs::path& p) {
      return std::vector<std::string>{"pdftotext", p.string(), "-"};
    });
    const Measure mupdf = measure(group.paths, [](const fs::path& p) {
      return std::vector<std::string>{"mutool", "draw", "-q",        "-F",
                                      "txt",    "-o",   "/dev/null", p.string()};
    });
    const std::string speed_up = one.ok && pool.ok && pool.seconds > 0
                                     ? fmt::format("{:.2f}x", one.seconds / pool.seconds)
                                     : "-";
    fmt::print("| {} | {} | {} | {} | {} | {} | {} |\n", group.name, group.pages,
               cell(one, group.pages), cell(pool, group.pages), speed_up,
               cell(poppler, group.pages), cell(mupdf, group.pages));
    std::fflush(stdout);
  }
  render_rows(groups);
  limit_rows(groups);
  benchmark::Shutdown();
  return 0;
}
