// Lexing a glyph-by-glyph page: one content stream of about 5 million operations, each glyph shown
// by its own Tj and moved to by its own Td, as some TeX engines write text. Prints the lexing
// throughput, the heap held by the page's operations and the peak heap while they are built, per
// content byte, and the same page read by `pdftotext` (time and peak resident memory) next to our
// own whole-page road (load, decode, lex) in a child process.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "tavlo/parser/backend/raw_backend.h"
#include "tavlo/parser/raw/content/content.h"

namespace {

using tavlo::parser::backend::RawBackend;
namespace content = tavlo::parser::raw::content;

constexpr size_t kGlyphs = 2'500'000;  // two operations each
constexpr size_t kGlyphsPerLine = 90;

// BT, Tf, Td per line, then "<xx>Tj a b Td" per glyph, ET. The lines run on down past the foot of
// the page, like a galley never broken into pages: pdftotext reads every operation but keeps only
// the characters on the page, as with the real files this page stands for.
const std::string& page_content() {
  static const std::string text = [] {
    std::string out;
    out.reserve(kGlyphs * 18 + kGlyphs / kGlyphsPerLine * 40);
    std::mt19937 rng(7);
    size_t glyphs = 0;
    int line = 0;
    while (glyphs < kGlyphs) {
      out += fmt::format("BT\n/F1 9.96 Tf\n72 {} Td\n", 760 - 12 * line++);
      for (size_t g = 0; g < kGlyphsPerLine && glyphs < kGlyphs; ++g, ++glyphs) {
        out += fmt::format("<{:02X}>Tj {}.{:02} 0 Td\n", 0x41 + rng() % 26, 2 + rng() % 6,
                           rng() % 100);
      }
      out += "ET\n";
    }
    return out;
  }();
  return text;
}

std::span<const uint8_t> content_bytes() {
  const std::string& s = page_content();
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

std::string deflate(const std::string& s) {
  uLongf len = compressBound(s.size());
  std::string out(len, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &len, reinterpret_cast<const Bytef*>(s.data()),
            s.size(), 6);
  out.resize(len);
  return out;
}

// One page whose content is the stream above, with a standard font so that pdftotext shows text.
std::string make_pdf() {
  const std::string z = deflate(page_content());
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
      "/Resources << /Font << /F1 5 0 R >> >> >>",
      fmt::format("<< /Length {} /Filter /FlateDecode >>\nstream\n", z.size()) + z + "\nendstream",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
  };
  std::string out = "%PDF-1.7\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(out.size());
    out += fmt::format("{} 0 obj\n", i + 1) + objects[i] + "\nendobj\n";
  }
  const size_t xref = out.size();
  out += fmt::format("xref\n0 {}\n0000000000 65535 f \n", objects.size() + 1);
  for (size_t off : offsets) out += fmt::format("{:010} 00000 n \n", off);
  out += fmt::format("trailer\n<< /Size {} /Root 1 0 R >>\nstartxref\n{}\n%%EOF\n",
                     objects.size() + 1, xref);
  return out;
}

const std::filesystem::path& pdf_path() {
  static const std::filesystem::path path = [] {
    auto p = std::filesystem::temp_directory_path() /
             fmt::format("tavlo_content_lex_bench_{}.pdf", getpid());
    std::ofstream(p, std::ios::binary) << make_pdf();
    return p;
  }();
  return path;
}

void BM_LexGlyphPage(benchmark::State& state) {
  const auto bytes = content_bytes();
  size_t ops = 0;
  for (auto _ : state) {
    auto result = content::parse_content_stream(bytes);
    ops = result.size();
    benchmark::DoNotOptimize(result);
  }
  state.counters["operations"] = static_cast<double>(ops);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_LexGlyphPage)->Unit(benchmark::kMillisecond)->MinTime(3.0);

// A figure of /proc/self/status in kB ("VmRSS", "VmHWM"), or -1.
long status_kb(const char* key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key, 0) == 0 && line.size() > std::strlen(key) &&
        line[std::strlen(key)] == ':') {
      return std::strtol(line.c_str() + std::strlen(key) + 1, nullptr, 10);
    }
  }
  return -1;
}

// Runs in a process of its own (this program started with --lex-memory): the resident memory
// that lexing the page adds, at its peak and while the operations are held, per content byte.
// Resident memory counts what the operations really occupy, wherever it was allocated.
int lex_memory() {
  const auto bytes = content_bytes();
  // Resets the peak to the present, so that building the content does not count.
  std::ofstream("/proc/self/clear_refs") << "5";
  const long before = status_kb("VmRSS");
  const auto ops = content::parse_content_stream(bytes);
  const long held = status_kb("VmRSS") - before;
  const long peak = status_kb("VmHWM") - before;
  if (before < 0 || ops.empty()) return 1;
  fmt::print("page: {} content bytes, {} operations ({:.1f} bytes each)\n", bytes.size(),
             ops.size(), static_cast<double>(bytes.size()) / ops.size());
  fmt::print(
      "resident memory per content byte: {:.2f} while the operations are held (target <= "
      "6), {:.2f} at the peak of lexing\n",
      held * 1024.0 / bytes.size(), peak * 1024.0 / bytes.size());
  return 0;
}

struct ProcessFigures {
  double ms = -1;
  double peak_rss_mb = -1;
};

// Peak resident memory of a running process in kB (its VmHWM), or -1 once it is gone.
long peak_rss_kb(pid_t pid) {
  std::ifstream status(fmt::format("/proc/{}/status", pid));
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return -1;
}

// Runs a program and reports its wall time and peak resident memory. The peak is read from /proc
// while it runs, from the moment it has replaced its image (a pipe closed on exec tells): before
// that the child still maps the memory of this process, and the kernel's own maximum for a child
// would count that too.
ProcessFigures run(const std::vector<std::string>& argv) {
  int exec_pipe[2];
  if (pipe2(exec_pipe, O_CLOEXEC) != 0) return {};
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  close(exec_pipe[1]);
  if (pid < 0) {
    close(exec_pipe[0]);
    return {};
  }
  char byte;
  while (read(exec_pipe[0], &byte, 1) > 0) {
  }
  close(exec_pipe[0]);
  long peak = -1;
  int status = 0;
  for (;;) {
    peak = std::max(peak, peak_rss_kb(pid));
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0) return {};
    usleep(1000);
  }
  const auto end = std::chrono::steady_clock::now();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
  return {std::chrono::duration<double, std::milli>(end - start).count(), peak / 1024.0};
}

ProcessFigures best_of(int runs, const std::vector<std::string>& argv) {
  ProcessFigures best;
  for (int i = 0; i < runs; ++i) {
    const auto f = run(argv);
    if (f.ms < 0) return f;
    if (best.ms < 0 || f.ms < best.ms) best = f;
  }
  return best;
}

// The whole road of one page in this library: read the file, load it, decode and lex the page.
// Runs in a process of its own (this program started with --page-road FILE).
int our_page_road(const char* path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
  auto backend = RawBackend::load_bytes_with_password(file, std::nullopt);
  if (!backend.ok()) return 1;
  const auto page = (*backend)->pages().at(1);
  auto content = (*backend)->decode_page_content(page);
  return content.ok() && content->ops.size() > 0 ? 0 : 1;
}

class Reporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      if (run.benchmark_name().rfind("BM_LexGlyphPage", 0) == 0) {
        const double seconds = run.GetAdjustedRealTime() / 1e3;
        mb_per_s_ = seconds > 0 ? content_bytes().size() / 1e6 / seconds : 0;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  double mb_per_s_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--page-road") return our_page_road(argv[2]);
  if (argc == 2 && std::string(argv[1]) == "--lex-memory") return lex_memory();
  benchmark::Initialize(&argc, argv);
  Reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  fmt::print("lexing: {:.1f} MB/s\n", reporter.mb_per_s_);
  std::fflush(stdout);
  if (run({"/proc/self/exe", "--lex-memory"}).ms < 0) fmt::print("memory figures failed\n");

  const std::string path = pdf_path().string();
  const auto ours = best_of(3, {"/proc/self/exe", "--page-road", path});
  const auto peer = best_of(3, {"pdftotext", "-q", path, path + ".txt"});
  if (ours.ms >= 0) {
    fmt::print(
        "whole page in a process of its own (read, load, decode, lex): {:.0f} ms, {:.0f} MB "
        "peak RSS\n",
        ours.ms, ours.peak_rss_mb);
  }
  if (peer.ms >= 0) {
    fmt::print("pdftotext on the same file: {:.0f} ms, {:.0f} MB peak RSS\n", peer.ms,
               peer.peak_rss_mb);
    if (ours.ms >= 0) fmt::print("time ratio ours / pdftotext: {:.2f}\n", ours.ms / peer.ms);
  } else {
    fmt::print("pdftotext not available: no comparison\n");
  }
  std::filesystem::remove(path + ".txt");
  std::filesystem::remove(path);
  benchmark::Shutdown();
  return 0;
}
