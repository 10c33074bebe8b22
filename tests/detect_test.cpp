/*
 * Checks that a PDF header is recognised, both in bytes held in memory and at the start of a file.
 * Two tables pair an input with the version expected, or with the variant and full message of the
 * error expected, and one shared helper turns a row into assertions. File rows are first written
 * to the temporary folder, for as long as their loop step lasts. A last table holds paths that
 * cannot be read at all.
 */
#include "tavlo/detect.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace tavlo::detect {
namespace {

// The span points into the view's own memory, so that memory must outlive it; the rows here view
// string literals, which last for the whole run.
std::span<const uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// A file in the test's temporary folder holding exactly `content`; removed again at the end.
class TempFile {
 public:
  TempFile(const std::string& name, std::string_view content)
      : path_(::testing::TempDir() + "tavlo_detect_" + name) {
    // The stream is a temporary: it is flushed and closed at the end of this statement, so the
    // content is on disk before a test opens the path. Binary mode keeps the bytes as given.
    std::ofstream(path_, std::ios::binary).write(content.data(), std::streamsize(content.size()));
  }
  ~TempFile() { std::remove(path_.c_str()); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

struct Expect {
  Error::Variant variant;
  std::string message;  // of the error, or the version text on success
};

void check(const Result<DetectedFormat>& got, const std::optional<Expect>& error,
           std::string_view version) {
  // No expected error means that detection must succeed. The ASSERT lines leave this helper before
  // a wrong access to the value or the error, but the caller's loop goes on to its next row.
  if (!error) {
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(got->format, Format::Pdf);
    EXPECT_EQ(got->version, version);
    return;
  }
  ASSERT_FALSE(got.ok()) << got->version;
  EXPECT_EQ(got.error().variant(), error->variant);
  EXPECT_EQ(got.error().message(), error->message);
}

TEST(DetectFormat, FromBytes) {
  struct Case {
    // The version is the three bytes after "%PDF-". In "%PDF-10.1" these are "10.", hence the
    // message ending in "10."; "%PDF-1." has seven bytes, one too few, and counts as an unknown
    // format.
    std::string_view head;
    std::optional<Expect> error;
    std::string_view version;
  };
  const Case cases[] = {
      {"%PDF-1.7\n%", std::nullopt, "1.7"},
      {"%PDF-2.0", std::nullopt, "2.0"},
      // Only the first 8 bytes are read.
      {"%PDF-1.4garbage follows", std::nullopt, "1.4"},
      {"%PDF-10.1\n", Expect{Error::Variant::UnsupportedVersion, "Unsupported PDF version: 10."},
       ""},
      {"%PDF-1.x\n", Expect{Error::Variant::UnsupportedVersion, "Unsupported PDF version: 1.x"},
       ""},
      // Invalid UTF-8 in the version text is decoded lossily, one U+FFFD per broken sequence.
      {"%PDF-1\xE2\x82",
       Expect{Error::Variant::UnsupportedVersion, "Unsupported PDF version: 1\xEF\xBF\xBD"}, ""},
      {"%PDF-1.", Expect{Error::Variant::UnknownFormat, "Unknown file format: not a valid PDF"},
       ""},
      {"", Expect{Error::Variant::UnknownFormat, "Unknown file format: not a valid PDF"}, ""},
      {"\xEF\xBB\xBF%PDF-1.7\n",
       Expect{Error::Variant::UnknownFormat, "Unknown file format: not a valid PDF"}, ""},
      {" %PDF-1.7\n", Expect{Error::Variant::UnknownFormat, "Unknown file format: not a valid PDF"},
       ""},
      {"%!PS-Adobe-3.0\n",
       Expect{Error::Variant::UnknownFormat, "Unknown file format: not a valid PDF"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.head);
    check(detect_format_from_bytes(bytes_of(c.head)), c.error, c.version);
  }
}

TEST(DetectFormat, FromPathReadsExactlySixteenBytes) {
  struct Case {
    const char* name;
    std::string_view content;
    std::optional<Expect> error;
    std::string_view version;
  };
  const Case cases[] = {
      {"ok.pdf", "%PDF-1.7\n%\xE2\xE3\xCF\xD3\n1 0 obj", std::nullopt, "1.7"},
      {"sixteen.pdf", "%PDF-1.4\n0123456", std::nullopt, "1.4"},
      // Twelve bytes would pass detection from bytes, but the path road wants sixteen.
      {"short.pdf", "%PDF-1.4\n%ab",
       Expect{Error::Variant::Io, "I/O error: failed to fill whole buffer"}, ""},
      {"empty.pdf", "", Expect{Error::Variant::Io, "I/O error: failed to fill whole buffer"}, ""},
      {"v10.pdf", "%PDF-10.1\n%\xE2\xE3\xCF\xD3\n1 0 obj",
       Expect{Error::Variant::UnsupportedVersion, "Unsupported PDF version: 10."}, ""},
      {"bom.pdf", "\xEF\xBB\xBF%PDF-1.7\n%\xE2\xE3\xCF\xD3\n1 0",
       Expect{Error::Variant::UnknownFormat, "Unknown file format: not a valid PDF"}, ""},
      {"space.pdf", "\n%PDF-1.7\n%\xE2\xE3\xCF\xD3\n1 0",
       Expect{Error::Variant::UnknownFormat, "Unknown file format: not a valid PDF"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Built inside the loop, so the file lasts until the check below is done and is removed before
    // the next row.
    const TempFile file(c.name, c.content);
    check(detect_format_from_path(file.path()), c.error, c.version);
  }
}

TEST(DetectFormat, FromPathThatCannotBeRead) {
  struct Case {
    // A std::string rather than a C string, because one row has a NUL inside: with its length of 3
    // given, the path keeps the "b" after it.
    std::string path;
    std::string message;
  };
  const Case cases[] = {
      {::testing::TempDir() + "tavlo_detect_missing.pdf",
       "I/O error: No such file or directory (os error 2)"},
      {::testing::TempDir(), "I/O error: Is a directory (os error 21)"},
      {std::string("a\0b", 3), "I/O error: file name contained an unexpected NUL byte"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto got = detect_format_from_path(c.path);
    // In the test body itself, so a success here ends the whole test, not just this row.
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().variant(), Error::Variant::Io);
    EXPECT_EQ(got.error().message(), c.message);
  }
}

}  // namespace
}  // namespace tavlo::detect
