// Text decoding throughput: every shown string of a text-heavy 100-page document, decoded through
// the back end with warm font caches. Reports strings per second. Once the caches are warm no
// cache gains an entry, i.e. the decoding path takes no write lock; the run fails otherwise.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "tavlo/parser/backend/raw_backend.h"

namespace {

using tavlo::parser::backend::FontCache;
using tavlo::parser::backend::kFontCaches;
using tavlo::parser::backend::RawBackend;
using tavlo::parser::backend::ResourceScope;

constexpr int kPages = 100;
constexpr int kLinesPerPage = 50;

// Length counts the data alone; the newline before endstream is not part of it.
std::string stream_object(const std::string& data) {
  return fmt::format("<< /Length {} >>\nstream\n{}\nendstream", data.size(), data);
}

// Four fonts per page: a simple font with a one-byte ToUnicode map over WinAnsi, a standard font
// with differences, a Type 0 font over a predefined CJK CMap, and an Identity-H font with a
// two-byte ToUnicode map; each page shows 50 lines of words in them.
std::string make_document() {
  // Kept in order of object number, so objects can be added in any order below while the file is
  // written in ascending order and the last key gives the highest number.
  std::map<uint32_t, std::string> objects;
  objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
  std::string bfchars;
  // Maps capitals to small letters (41 to 0061), so text decoded through this map differs from
  // what WinAnsi alone would give. A to Z makes the 26 entries announced below.
  for (int c = 0x41; c <= 0x5A; ++c) bfchars += fmt::format("<{:02X}> <{:04X}>\n", c, c + 0x20);
  objects[10] = stream_object("begincmap 1 begincodespacerange <00> <FF> endcodespacerange\n" +
                              fmt::format("{} beginbfchar\n{}endbfchar endcmap", 26, bfchars));
  std::string wide;
  for (int c = 0x20; c < 0x7F; ++c) wide += fmt::format("<{:04X}> <{:04X}>\n", c, c);
  objects[11] = stream_object("begincmap 1 begincodespacerange <0000> <FFFF> endcodespacerange\n" +
                              fmt::format("beginbfchar\n{}endbfchar endcmap", wide));
  objects[12] =
      "<< /Type /Font /Subtype /TrueType /BaseFont /Body /Encoding /WinAnsiEncoding "
      "/ToUnicode 10 0 R >>";
  // Differences number upwards from 128, so Euro is 128 and emdash 129, shown below as the octal
  // escapes 200 and 201.
  objects[13] =
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold /Encoding "
      "<< /Differences [128 /Euro /emdash] >> >>";
  objects[14] =
      "<< /Type /Font /Subtype /Type0 /BaseFont /Mincho /Encoding /90ms-RKSJ-H "
      "/DescendantFonts [<< /Subtype /CIDFontType0 /CIDSystemInfo << /Registry (Adobe) "
      "/Ordering (Japan1) /Supplement 2 >> >>] >>";
  objects[15] =
      "<< /Type /Font /Subtype /Type0 /BaseFont /Sans /Encoding /Identity-H "
      "/ToUnicode 11 0 R /DescendantFonts [<< /Subtype /CIDFontType2 >>] >>";
  objects[16] = "<< /Font << /F1 12 0 R /F2 13 0 R /F3 14 0 R /F4 15 0 R >> >>";

  const char* words[] = {"LOREM", "IPSUM", "DOLOR", "SIT", "AMET", "CONSECTETUR"};
  std::string kids;
  for (int p = 0; p < kPages; ++p) {
    // Page p takes object 100 + 2p and its content the odd number after it: 100 and 101 up to 298
    // and 299, clear of the shared objects 1 to 16.
    const uint32_t page = 100 + 2 * p;
    std::string content;
    for (int l = 0; l < kLinesPerPage; ++l) {
      // Each line yields five strings: one from each Tj and two from the TJ array. Over 50 lines
      // and 100 pages that makes 25000.
      content += fmt::format("BT /F1 10 Tf 72 {} Td ({} {} {}) Tj ET\n", 720 - 12 * l, words[l % 6],
                             words[(l + 1) % 6], words[(l + 2) % 6]);
      content += "BT /F2 10 Tf [(Heading ) -120 (\\200 text \\201 more)] TJ ET\n";
      content += "BT /F3 10 Tf <93FA967B8CEA20414243> Tj ET\n";
      // One hex string in two pieces: the code 006F is split between them, so they must stay
      // adjacent.
      content += "BT /F4 10 Tf <00480065006C006C006F0020005700";
      content += "6F0072006C0064> Tj ET\n";
    }
    objects[page + 1] = stream_object(content);
    objects[page] =
        fmt::format("<< /Type /Page /Parent 2 0 R /Resources 16 0 R /Contents {} 0 R >>", page + 1);
    kids += fmt::format("{} 0 R ", page);
  }
  // The page tree root can be written only now, once the loop has gathered the page references.
  objects[2] = fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, kPages);

  std::string out = "%PDF-1.7\n";
  std::map<uint32_t, size_t> offsets;
  for (const auto& [num, body] : objects) {
    // Taken before the object is appended, because a cross-reference entry must point at the first
    // byte of its "n 0 obj" line.
    offsets[num] = out.size();
    out += fmt::format("{} 0 obj\n{}\nendobj\n", num, body);
  }
  const uint32_t size = objects.rbegin()->first + 1;
  const size_t xref = out.size();
  out += fmt::format("xref\n0 {}\n0000000000 65535 f \n", size);
  // The table is a single section from 0 to size - 1, so unused numbers such as 3 to 9 still need
  // an entry. They are marked free, and each entry is exactly 20 bytes long, as the format
  // demands.
  for (uint32_t n = 1; n < size; ++n) {
    const auto it = offsets.find(n);
    out += it == offsets.end() ? "0000000000 00000 f \n"
                               : fmt::format("{:010} 00000 n \n", it->second);
  }
  out += fmt::format("trailer\n<< /Size {} /Root 1 0 R >>\nstartxref\n{}\n%%EOF\n", size, xref);
  return out;
}

// A string together with the scope and font name that decode_text needs, so the timed loop does no
// content parsing.
struct Shown {
  ResourceScope scope;
  std::string font;
  std::vector<uint8_t> bytes;
};

// Replays the content of each page and collects its shown strings in order. A page whose content
// cannot be read is skipped.
std::vector<Shown> shown_strings(const RawBackend& backend) {
  std::vector<Shown> out;
  for (const auto& [number, page] : backend.pages()) {
    const ResourceScope scope{std::nullopt, page};
    const auto content = backend.page_content(page);
    if (!content.ok()) continue;
    // Starts empty on each page and holds the name from the latest Tf, which applies to the
    // strings that follow until the next Tf.
    std::string font;
    for (const auto& op : backend.decode_content(*content)) {
      if (op.op == "Tf" && !op.operands.empty() && op.operands[0].as_name()) {
        font = *op.operands[0].as_name();
      } else if (op.op == "Tj" && !op.operands.empty() && op.operands[0].as_string()) {
        const auto bytes = *op.operands[0].as_string();
        out.push_back({scope, font, {bytes.begin(), bytes.end()}});
      } else if (op.op == "TJ" && !op.operands.empty() && op.operands[0].as_array()) {
        // Array items that are not strings, such as the -120 adjustment, add nothing.
        for (const auto& item : op.operands[0].as_array()->items) {
          if (const auto bytes = item.as_string()) {
            out.push_back({scope, font, {bytes->begin(), bytes->end()}});
          }
        }
      }
    }
  }
  return out;
}

// Counts follow the order of kFontCaches, so two results can be compared element by element.
std::vector<size_t> entry_counts(const RawBackend& backend) {
  std::vector<size_t> counts;
  for (const FontCache c : kFontCaches) counts.push_back(backend.fonts().entry_count(c));
  return counts;
}

void BM_DecodeShownStrings(benchmark::State& state) {
  const std::string file = make_document();
  auto loaded = RawBackend::load_bytes_with_password(
      std::span(reinterpret_cast<const uint8_t*>(file.data()), file.size()), std::nullopt);
  if (!loaded.ok()) {
    state.SkipWithError("the generated document does not load");
    return;
  }
  // Refers to the back end held by loaded, which must stay alive until the last decode.
  const RawBackend& backend = **loaded;
  const std::vector<Shown> strings = shown_strings(backend);
  // This untimed pass decodes every string once to fill the caches. It must come before the counts
  // are taken, or first-use entries would look like growth during the timed loop.
  size_t chars = 0;
  for (const Shown& s : strings)
    chars += backend.decode_text(s.scope, s.font, s.bytes).first.size();
  const auto warm = entry_counts(backend);

  for (auto _ : state) {
    for (const Shown& s : strings) {
      benchmark::DoNotOptimize(backend.decode_text(s.scope, s.font, s.bytes));
    }
  }
  // Checked after the timing, so counting the entries costs the measured loop nothing.
  if (entry_counts(backend) != warm) state.SkipWithError("a warm decode stored a cache entry");
  // One item is one decoded string, which makes the reported rate strings per second.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * strings.size()));
  state.counters["strings"] = static_cast<double>(strings.size());
  // Size of the decoded text from the warming pass alone, so it does not grow with the number of
  // iterations.
  state.counters["text_bytes"] = static_cast<double>(chars);
}
BENCHMARK(BM_DecodeShownStrings)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
