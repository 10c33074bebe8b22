// Loading a large PDF (600 pages, objects packed in object streams) against `qpdf --check` on
// the same file. The file is written here and repacked by qpdf; without qpdf on PATH only our
// own load of the unpacked file is timed. Prints the ratio of the two times.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "tavlo/parser/raw/document.h"

namespace {

// Generates a PDF, lets qpdf repack it, and times parsing the resulting bytes together with a scan
// of the page tree. The input is prepared once, on first use, and shared by the benchmark and
// main. The reporter keeps the measured time as it prints it, and main then times qpdf on the same
// file and prints the ratio. The temporary files are deleted last because qpdf reads them from
// disk.
constexpr int kPages = 600;

std::string deflate(const std::string& s) {
  // compressBound gives the worst-case size, so the output fits. compress2 replaces len with the
  // size actually written, and the resize cuts the string to that.
  uLongf len = compressBound(s.size());
  std::string out(len, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &len, reinterpret_cast<const Bytef*>(s.data()),
            s.size(), 6);
  out.resize(len);
  return out;
}

// Catalog 1, pages root 2, font 3; page i is object 4 + 2i with its content 5 + 2i.
std::string make_pdf() {
  // Numbers run without gaps from 1 to 1203 (3 + 2 * 600), and the map keeps them sorted, which
  // the single-section xref table below depends on.
  std::map<int, std::string> objects;
  objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
  std::string kids;
  for (int i = 0; i < kPages; ++i) kids += fmt::format("{} 0 R ", 4 + 2 * i);
  objects[2] = fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, kPages);
  objects[3] = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>";
  for (int i = 0; i < kPages; ++i) {
    std::string content = "BT /F1 10 Tf\n";
    for (int line = 0; line < 45; ++line) {
      content += fmt::format("1 0 0 1 72 {} Tm (Page {} line {}: some words of running text) Tj\n",
                             760 - 15 * line, i + 1, line + 1);
    }
    content += "ET\n";
    const std::string z = deflate(content);
    objects[4 + 2 * i] = fmt::format(
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents {} 0 R "
        "/Resources << /Font << /F1 3 0 R >> >> /Annots [] /Rotate 0 >>",
        5 + 2 * i);
    // Length counts the compressed bytes only, not the newline before endstream.
    objects[5 + 2 * i] = fmt::format("<< /Length {} /Filter /FlateDecode >>\nstream\n", z.size()) +
                         z + "\nendstream";
  }
  std::string out = "%PDF-1.7\n";
  std::vector<size_t> offsets(objects.size() + 1);
  for (const auto& [num, body] : objects) {
    // Taken before the object is appended, so the offset points at its "N 0 obj" header.
    offsets[num] = out.size();
    out += fmt::format("{} 0 obj\n", num) + body + "\nendobj\n";
  }
  const size_t xref = out.size();
  // The count includes the free entry 0, giving 1204 for 1203 objects.
  out += fmt::format("xref\n0 {}\n0000000000 65535 f \n", objects.size() + 1);
  // Each entry must be exactly 20 bytes, so the space before the newline is needed.
  for (size_t n = 1; n <= objects.size(); ++n) out += fmt::format("{:010} 00000 n \n", offsets[n]);
  out += fmt::format("trailer\n<< /Size {} /Root 1 0 R >>\nstartxref\n{}\n%%EOF\n",
                     objects.size() + 1, xref);
  return out;
}

// path is the file under test: qpdf's output when packed is true, otherwise the same file as
// plain. bytes holds its contents, which keeps disk reads out of the timed loop.
struct Fixture {
  std::filesystem::path plain;
  std::filesystem::path path;
  std::vector<uint8_t> bytes;
  bool packed = false;
};

const Fixture& fixture() {
  static const Fixture f = [] {
    Fixture f;
    const auto dir = std::filesystem::temp_directory_path();
    // The process id keeps simultaneous runs from sharing files.
    f.plain = dir / fmt::format("tavlo_load_bench_{}.pdf", getpid());
    const auto& plain = f.plain;
    f.path = dir / fmt::format("tavlo_load_bench_{}_objstm.pdf", getpid());
    // The temporary stream closes at the end of this statement, so the file is complete before
    // qpdf opens it.
    std::ofstream(plain, std::ios::binary) << make_pdf();
    const std::string cmd = fmt::format("qpdf --object-streams=generate '{}' '{}' 2>/dev/null",
                                        plain.string(), f.path.string());
    // Any non-zero status, including the shell's when qpdf is not found, falls back to the plain
    // file.
    f.packed = std::system(cmd.c_str()) == 0;
    if (!f.packed) f.path = plain;
    std::ifstream in(f.path, std::ios::binary);
    f.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return f;
  }();
  return f;
}

void BM_LoadAndScanPages(benchmark::State& state) {
  const auto& f = fixture();
  for (auto _ : state) {
    auto doc = tavlo::parser::raw::RawDocument::load_with_password(f.bytes, std::nullopt);
    // The page count is checked as well, so a load that finds only part of the tree is not timed
    // as a success.
    if (!doc.ok() || doc->scan_page_tree().pages.size() != kPages) {
      state.SkipWithError("load failed");
      break;
    }
    benchmark::DoNotOptimize(doc);
  }
  state.counters["file_bytes"] = static_cast<double>(f.bytes.size());
}
BENCHMARK(BM_LoadAndScanPages)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Best of several runs of `qpdf --check`, in milliseconds; negative when qpdf is unavailable.
double qpdf_check_ms(const std::filesystem::path& path) {
  double best = -1;
  for (int i = 0; i < 5; ++i) {
    const auto start = std::chrono::steady_clock::now();
    // The time includes starting the shell and the qpdf process.
    const int rc =
        std::system(fmt::format("qpdf --check '{}' >/dev/null 2>&1", path.string()).c_str());
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (rc != 0) return -1;
    best = best < 0 ? ms : std::min(best, ms);
  }
  return best;
}

class LoadReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    // The value is in the benchmark's registered unit, milliseconds, which matches qpdf_check_ms.
    // With several runs the last one wins.
    for (const auto& run : runs) ms_ = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  double ms_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  LoadReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto& f = fixture();
  const double qpdf = f.packed ? qpdf_check_ms(f.path) : -1;
  if (qpdf > 0 && reporter.ms_ > 0) {
    fmt::print("{} pages, {} bytes: load {:.1f} ms, qpdf --check {:.1f} ms, ratio {:.3f}\n", kPages,
               f.bytes.size(), reporter.ms_, qpdf, reporter.ms_ / qpdf);
  } else {
    fmt::print("qpdf not available: no ratio\n");
  }
  // Without repacking both paths are the same; the second remove then finds nothing and returns
  // false, which is not an error.
  std::filesystem::remove(f.path);
  std::filesystem::remove(f.plain);
  benchmark::Shutdown();
  return 0;
}
