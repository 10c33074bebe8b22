/*
 * Builds PDF files big enough for a parallel load and compares the outcomes of two loads. Each raw
 * fixture gets an appended update full of filler objects, and one more file is built from scratch
 * with damage at chosen places. The runners settle only the order and the threads of the jobs, so
 * two loads of one case can differ in that alone and should still pass the comparison.
 */
#include "support/load_cases.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <regex>
#include <stdexcept>
#include <thread>
#include <utility>

#include "support/fixtures.h"
#include "support/pdf_builder.h"

namespace tavlo_test {
namespace {

// An update's entry overrides an earlier object of the same number, so a file that already uses
// numbers from here on would lose those objects.
constexpr uint32_t kFirstFiller = 100000;

}  // namespace

std::string deflated(const std::string& data) {
  // compressBound gives the worst case, which makes one call enough; compress2 then writes the
  // true length back into `size`, and the resize below cuts the unused tail.
  uLongf size = compressBound(data.size());
  std::string out(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                reinterpret_cast<const Bytef*>(data.data()), data.size(), Z_BEST_SPEED) != Z_OK) {
    throw std::runtime_error("compress2 failed");
  }
  out.resize(size);
  return out;
}

namespace {

// Truncated and Garbled damage the data after it is compressed. BadHeader stays uncompressed and
// damages the number and offset pairs instead.
enum class Packing { Plain, Deflated, Truncated, Garbled, BadHeader };

// An object stream holding the members in order, stored as `packing` says.
std::string packed_objects(const std::vector<std::pair<uint32_t, std::string>>& members,
                           Packing packing) {
  std::string header;
  std::string body;
  for (const auto& [num, text] : members) {
    // The offset is the body's length before this member is added, counted from /First: after
    // "(inner)" and its newline the next member starts at 8.
    header += fmt::format("{} {} ", num, body.size());
    body += text + "\n";
  }
  // /First and /Length are computed later and still fit the data. Only the pairs are wrong: the
  // first has no numeric offset, and as /N does not grow, the last real pair falls outside it.
  if (packing == Packing::BadHeader) header = "1 x " + header;
  std::string data = header + body;
  std::string filter;
  if (packing != Packing::Plain && packing != Packing::BadHeader) {
    data = deflated(data);
    filter = "/Filter /FlateDecode ";
    // Six bytes take away the four of the zlib checksum and the last two of the deflate data. The
    // min keeps the subtraction from going below zero.
    if (packing == Packing::Truncated) data.resize(data.size() - std::min<size_t>(data.size(), 6));
    // A mask that is not zero changes the byte whatever it was, and the length stays the same.
    if (packing == Packing::Garbled) data[data.size() / 2] ^= 0x5A;
  }
  return fmt::format("<< /Type /ObjStm /N {} /First {} {}/Length {} >>\nstream\n{}\nendstream",
                     members.size(), header.size(), filter, data.size(), data);
}

std::vector<uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

// Objects stored in place that do not read, object streams sound and broken over two rounds,
// packed objects listed where nothing can hold them.
std::vector<uint8_t> built_file() {
  PdfBuilder b;
  b.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
  b.objects[2] = "<< /Type /Pages /Kids [] /Count 0 >>";
  // An unterminated string, read only up to the next object.
  b.objects[3] = "(open";
  // The ')' stands in a comment, so this object is 42. A reader that ran on past object 3 could
  // take it for the end of the open string.
  b.objects[4] = "% )\n42";
  // A dictionary that does not close, and an object wrapped under another number.
  b.objects[5] = "<< /A [1 2";
  b.objects[6] = "7\nendobj\n99 0 obj\n8";
  const Packing packings[] = {Packing::Deflated,  Packing::Plain,   Packing::Deflated,
                              Packing::Truncated, Packing::Garbled, Packing::BadHeader};
  // Streams are numbered 200 to 289 and their members 1000 to 1359, four to a stream: k = 2 gives
  // stream 202 with members 1008 to 1011. The six packings take turns, so k = 3, 9, 15 and so on
  // are truncated.
  for (uint32_t k = 0; k < 90; ++k) {
    const uint32_t number = 200 + k;
    std::vector<std::pair<uint32_t, std::string>> members;
    for (uint32_t j = 0; j < 4; ++j) {
      const uint32_t member = 1000 + 4 * k + j;
      members.emplace_back(member, fmt::format("<< /Member {} /Text (packed {}) >>", member, j));
      // The last member of every fifth stream is not listed; one of every seventh is listed
      // at a position past the header.
      if (j == 3 && k % 5 == 0) continue;
      b.packed[member] = {number, j == 2 && k % 7 == 0 ? 9 : j};
    }
    b.objects[number] = packed_objects(members, packings[k % std::size(packings)]);
  }
  // Members of a stream that is itself packed, of one that is not a stream, of one not stored.
  b.objects[300] = packed_objects({{301, "(inner)"}}, Packing::Plain);
  // The sound one of these four: stream 300 is stored in place and holds 301 at index 0.
  b.packed[301] = {300, 0};
  b.packed[302] = {1000, 0};  // 1000 is packed itself
  b.packed[303] = {3, 0};
  b.packed[304] = {305, 0};
  // Each array carries its own n, so two objects swapped by a load would show in the comparison.
  for (uint32_t n = 0; n < 2100; ++n) b.objects[5000 + n] = fmt::format("[{} (in place)]", n);
  return bytes_of(b.with_xref_stream(9999));
}

}  // namespace

std::vector<uint8_t> with_filler_objects(const std::vector<uint8_t>& file, size_t count) {
  std::string text(file.begin(), file.end());
  // Used when the file has no classic trailer, as when it ends in a cross-reference stream; object
  // 1 is then taken as the catalog.
  std::string entries = "/Root 1 0 R";
  const size_t startxref = text.rfind("startxref");
  const size_t trailer = text.rfind("trailer");
  if (trailer != std::string::npos && startxref != std::string::npos && trailer < startxref) {
    const size_t open = text.find("<<", trailer);
    // Searching back from startxref finds the outermost closing brackets, so dictionaries nested
    // in the trailer stay whole.
    const size_t close = text.rfind(">>", startxref);
    if (open != std::string::npos && close != std::string::npos && open < close) {
      // The new trailer writes its own /Size and /Prev, and leaving the old ones in would give the
      // keys twice. "/Size 12 /Root 1 0 R" keeps only its /Root entry.
      entries = std::regex_replace(text.substr(open + 2, close - open - 2),
                                   std::regex(R"(/(Size|Prev)\s+\d+)"), "");
    }
  }
  // Nine is the length of "startxref"; stoull skips the line break after it and stops behind the
  // digits. It throws when no number follows.
  const unsigned long long prev =
      startxref == std::string::npos ? 0 : std::stoull(text.substr(startxref + 9, 32));
  if (!text.empty() && text.back() != '\n') text += '\n';
  std::vector<size_t> offsets;
  for (size_t i = 0; i < count; ++i) {
    const size_t number = kFirstFiller + i;
    // Taken before the object is appended, so that it points at the object's number.
    offsets.push_back(text.size());
    text += i % 2 == 0 ? fmt::format("{} 0 obj\n{}\nendobj\n", number, i)
                       : fmt::format("{} 0 obj\n(filler {})\nendobj\n", number, i);
  }
  const size_t xref_at = text.size();
  text += fmt::format("xref\n{} {}\n", kFirstFiller, count);
  // A classic entry is exactly 20 bytes, which is why the offset is padded to ten digits and a
  // space stands before the newline.
  for (size_t offset : offsets) text += fmt::format("{:010} 00000 n \n", offset);
  // /Size is one more than the highest number: 2100 fillers end at 102099 and give 102100.
  text += fmt::format("trailer\n<< /Size {} /Prev {} {} >>\nstartxref\n{}\n%%EOF\n",
                      kFirstFiller + count, prev, entries, xref_at);
  return bytes_of(text);
}

std::vector<LoadCase> parallel_load_cases() {
  std::vector<LoadCase> cases;
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(fixture_path("raw"))) {
    if (entry.path().extension() == ".pdf") files.push_back(entry.path());
  }
  // A directory is listed in no fixed order; sorting gives the cases the same order on each run.
  std::sort(files.begin(), files.end());
  for (const auto& path : files) {
    const auto file = with_filler_objects(read_fixture("raw/" + path.filename().string()), 2100);
    for (const std::optional<std::string>& password :
         {std::optional<std::string>("user"), std::optional<std::string>()}) {
      cases.push_back({fmt::format("{} / {}", path.filename().string(), password.value_or("-")),
                       file, password});
    }
  }
  cases.push_back({"built", built_file(), std::nullopt});
  return cases;
}

void expect_same_load(const tavlo::Result<tavlo::parser::raw::RawDocument>& expected,
                      const tavlo::Result<tavlo::parser::raw::RawDocument>& actual,
                      const std::string& label) {
  // ASSERT leaves this function on a mismatch, so the code below may read the error or the value
  // of both sides.
  ASSERT_EQ(expected.ok(), actual.ok()) << label;
  if (!expected.ok()) {
    EXPECT_EQ(expected.error().variant(), actual.error().variant()) << label;
    EXPECT_EQ(expected.error().message(), actual.error().message()) << label;
    return;
  }
  EXPECT_EQ(expected->skipped(), actual->skipped()) << label;
  EXPECT_EQ(expected->objects().size(), actual->objects().size()) << label;
  // EXPECT_TRUE prints neither side, so the size check above is what gives numbers when objects
  // are missing.
  EXPECT_TRUE(expected->objects() == actual->objects()) << label;
  EXPECT_TRUE(expected->trailer() == actual->trailer()) << label;
  EXPECT_EQ(expected->version(), actual->version()) << label;
}

tavlo::parser::raw::JobRunner thread_runner(size_t threads) {
  return [threads](size_t count, const std::function<void(size_t)>& job) {
    // fetch_add hands out each index once. Each thread stops at its first index past the end, so 3
    // jobs on 2 threads leave the counter at 5.
    std::atomic<size_t> next{0};
    std::vector<std::thread> running;
    for (size_t t = 0; t < threads; ++t) {
      running.emplace_back([&] {
        for (size_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) job(i);
      });
    }
    // The threads hold references to `next`, `count` and `job`, so they must all end before this
    // call returns.
    for (std::thread& t : running) t.join();
  };
}

tavlo::parser::raw::JobRunner reverse_runner() {
  return [](size_t count, const std::function<void(size_t)>& job) {
    // The test comes before the decrement: a count of 3 runs 2, 1, 0, and a count of 0 runs
    // nothing.
    for (size_t i = count; i-- > 0;) job(i);
  };
}

}  // namespace tavlo_test
