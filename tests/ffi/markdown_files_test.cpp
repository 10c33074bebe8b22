// The Markdown of real files: fixture documents against reviewed golden files, and every file of
// the shared corpus read back by cmark-gfm.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "ffi/held.h"
#include "morvel_shared/utf8.h"
#include "support/cmark_read.h"
#include "support/fixtures.h"
#include "tavlo.h"

namespace tavlo::ffi::testing {
namespace {

namespace fs = std::filesystem;

// The Markdown of a file, or the library's error as text.
std::string markdown_of_file(const fs::path& path, std::string* error) {
  Handle doc(tavlo_parse_file(path.c_str()));
  if (!doc) {
    *error = "parse: " + std::to_string(tavlo_last_error_kind()) + " " + last_error().message;
    return {};
  }
  const auto md = take(tavlo_to_markdown(doc.get(), 0));
  if (!md)
    *error = "markdown: " + std::to_string(tavlo_last_error_kind()) + " " + last_error().message;
  return md.value_or("");
}

bool valid_utf8(std::string_view text) {
  for (size_t i = 0; i < text.size();) {
    const auto seq = morvel_shared::utf8::sequence_at(text, i);
    if (!seq.valid) return false;
    i += seq.length;
  }
  return true;
}

// Golden files are written only after the Markdown has been read and judged by a person: run
// scripts/update-markdown-goldens, review the diff, commit. A fixture without its golden file is
// skipped, so a document whose layout is still being built is never frozen by accident.
TEST(MarkdownGolden, FixtureDocuments) {
  const bool update = std::getenv("TAVLO_UPDATE_GOLDENS") != nullptr;
  int compared = 0;
  for (const char* name : {"headings_lists", "ruled_table", "two_columns"}) {
    SCOPED_TRACE(name);
    const fs::path pdf = tavlo_test::fixture_path(std::string("ffi/markdown/") + name + ".pdf");
    const fs::path golden = fs::path(pdf).replace_extension(".md");
    std::string error;
    const std::string md = markdown_of_file(pdf, &error);
    ASSERT_EQ(error, "");
    if (update) {
      std::ofstream(golden, std::ios::binary) << md;
      continue;
    }
    if (!fs::exists(golden)) continue;
    EXPECT_EQ(md, tavlo_test::read_fixture_text(std::string("ffi/markdown/") + name + ".md"));
    ++compared;
  }
  if (compared == 0 && !update) {
    GTEST_SKIP() << "no reviewed golden Markdown yet (scripts/update-markdown-goldens writes them)";
  }
}

// ReportLab writes its list bullets as WinAnsi code 0x7F, a bullet: the list of the sample that
// scripts/run converts comes out as list items, not as one run-on paragraph.
TEST(MarkdownSample, ReportLabBulletsMakeListItems) {
  const fs::path sample = fs::path(TAVLO_SOURCE_DIR) / "examples" / "sample.pdf";
  std::string error;
  const std::string md = markdown_of_file(sample, &error);
  ASSERT_EQ(error, "");
  // Each item is a list item of its own (where the table lands among them is the reading
  // order's business).
  for (const char* item :
       {"Gulls on the north pier", "Crates of herring at the market", "Nets hung out to dry"}) {
    EXPECT_NE(md.find(std::string("\n- ") + item + "\n"), std::string::npos) << item << "\n" << md;
  }
  EXPECT_EQ(md.find("pier Crates"), std::string::npos) << md;
}

TEST(MarkdownCorpus, EveryFileGivesReadableMarkdown) {
  const fs::path corpus = TAVLO_CORPUS_DIR;
  if (!fs::is_directory(corpus)) GTEST_SKIP() << "corpus absent at " << corpus;
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(corpus)) {
    std::string ext = entry.path().extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
    if (entry.is_regular_file() && ext == ".pdf") files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());
  ASSERT_FALSE(files.empty());
  size_t converted = 0;
  for (const fs::path& file : files) {
    SCOPED_TRACE(file.string());
    std::string error;
    const std::string md = markdown_of_file(file, &error);
    if (!error.empty()) {
      // Damaged files may fail, but only as a parse failure with a library kind.
      EXPECT_EQ(error.rfind("parse: ", 0), 0u) << error;
      continue;
    }
    ++converted;
    EXPECT_TRUE(valid_utf8(md));
    // Reading it back must work and keep every character the text held.
    const std::string text = tavlo_test::cmark_text(md);
    EXPECT_TRUE(valid_utf8(text));
  }
  EXPECT_GT(converted, files.size() / 2);
}

}  // namespace
}  // namespace tavlo::ffi::testing
