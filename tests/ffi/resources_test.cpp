/*
 * Checks the exports that count, list, describe and copy a document's resources. Most tests use a
 * hand-built document with a repeated identifier, so they can tell which entry a lookup chose and
 * that listing keeps duplicates. Strings and byte buffers come back owned by the caller and are
 * released after use. The last test parses a real PDF instead and compares its JPEG bytes with
 * those an external tool extracts.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "ffi/held.h"
#include "support/fixtures.h"
#include "tavlo.h"

namespace tavlo::ffi::testing {
namespace {

// The pixel size is fixed at 3 by 2 whatever the data holds; the byte count and the page are what
// tell the images apart.
model::Resource image(std::vector<uint8_t> data, std::optional<uint32_t> page) {
  model::Resource r;
  r.data = std::move(data);
  r.mime_type = "image/png";
  r.width = 3;
  r.height = 2;
  r.page = page;
  return r;
}

// Page 4 holds two images and page 9 one; the identifier "dup" is on both pages, so lookups must
// take the first in page order.
model::Document two_pages() {
  model::Document document;
  document.pages.push_back(text_page(4, {}));
  document.pages.push_back(text_page(9, {}));
  document.pages[0].images.emplace_back("img-b", image({1, 2, 3}, 4));
  document.pages[0].images.emplace_back("dup", image({4}, 4));
  // Has no bytes, dimensions or page, which exercises the null fields of the description and the
  // zero-length copy.
  model::Resource bare;
  bare.mime_type = "application/octet-stream";
  bare.resource_type = model::ResourceType::Other;
  // Two bytes here against one in page 4's "dup", so a lookup that took the wrong entry would show
  // in the size and the data.
  document.pages[1].images.emplace_back("dup", image({5, 6}, 9));
  document.pages[1].images.emplace_back("a \"quoted\"", bare);
  return document;
}

TEST(ResourceExports, EnumerateInPageAndListOrder) {
  Handle doc = hold(two_pages());
  // Entries are counted, not distinct identifiers: two on each page make 4, with "dup" counted
  // twice.
  EXPECT_EQ(tavlo_resource_count(doc.get()), 4);
  EXPECT_EQ(take(tavlo_get_resource_ids(doc.get())),
            std::optional<std::string>(R"(["img-b","dup","dup","a \"quoted\""])"));

  // A document without pages is a success with a count of 0 and an empty array, not an error.
  Handle empty = hold(model::Document{});
  EXPECT_EQ(tavlo_resource_count(empty.get()), 0);
  EXPECT_EQ(take(tavlo_get_resource_ids(empty.get())), std::optional<std::string>("[]"));
}

TEST(ResourceExports, InfoHasEveryKeyAlphabetically) {
  Handle doc = hold(two_pages());
  // Size 1 and page 4 identify the first "dup". The text is compared whole, so the order of the
  // keys matters as much as their values.
  EXPECT_EQ(take(tavlo_get_resource_info(doc.get(), "dup")),
            std::optional<std::string>(
                R"({"filename":null,"height":2,"id":"dup","mime_type":"image/png","page":4,)"
                R"("size":1,"type":"image","width":3})"));
  // Values the resource lacks appear as null rather than being left out, and the quotes in the
  // identifier are escaped.
  EXPECT_EQ(take(tavlo_get_resource_info(doc.get(), "a \"quoted\"")),
            std::optional<std::string>(
                R"({"filename":null,"height":null,"id":"a \"quoted\"",)"
                R"("mime_type":"application/octet-stream","page":null,"size":0,"type":"other",)"
                R"("width":null})"));
}

TEST(ResourceExports, DataIsACopyOfTheFirstMatch) {
  Handle doc = hold(two_pages());
  size_t len = 99;
  uint8_t* data = tavlo_get_resource_data(doc.get(), "dup", &len);
  ASSERT_NE(data, nullptr);
  // The length is asserted before the buffer is read, because data[0] exists only if at least one
  // byte came back.
  ASSERT_EQ(len, 1u);
  EXPECT_EQ(data[0], 4);
  tavlo_free_bytes(data, len);

  // No bytes: a non-NULL pointer that addresses nothing, freed with length 0.
  len = 99;
  data = tavlo_get_resource_data(doc.get(), "a \"quoted\"", &len);
  EXPECT_NE(data, nullptr);
  EXPECT_EQ(len, 0u);
  // The error kind confirms that a length of 0 is a success here; the failures in the next test
  // also leave 0.
  EXPECT_EQ(tavlo_last_error_kind(), 0);
  tavlo_free_bytes(data, 0);
}

TEST(ResourceExports, FailuresInArgumentOrder) {
  Handle doc = hold(two_pages());
  struct Case {
    const TavloDocument* doc;
    const char* id;
    bool with_len;
    LastError error;
    size_t len_after;  // 77: not written
  };
  // The rows follow the order of the checks: document, identifier, out_len, then the identifier's
  // encoding, then the lookup. The first row has all three arguments missing and must name the
  // document. In "a\xff" the bad byte is at index 1, as the message says. The lookup is exact, so
  // another case or a leading space finds nothing.
  const Case cases[] = {
      {nullptr, nullptr, false, {100, "document is null"}, 77},
      {doc.get(), nullptr, false, {100, "resource_id is null"}, 77},
      {doc.get(), "dup", false, {100, "out_len is null"}, 77},
      {doc.get(), "a\xff", true, {100, "invalid utf-8 sequence of 1 bytes from index 1"}, 0},
      {doc.get(), "DUP", true, {16, "resource not found: DUP"}, 0},
      {doc.get(), " dup", true, {16, "resource not found:  dup"}, 0},
  };
  for (const Case& c : cases) {
    size_t len = 77;
    EXPECT_EQ(tavlo_get_resource_data(c.doc, c.id, c.with_len ? &len : nullptr), nullptr);
    EXPECT_EQ(last_error(), c.error);
    // Once out_len is accepted, a failure writes 0 through it; the rows that pass null leave the
    // local at 77.
    EXPECT_EQ(len, c.len_after) << c.error.message;
    // The description checks the same arguments but has no out_len.
    if (c.error.message != "out_len is null") {
      EXPECT_EQ(tavlo_get_resource_info(c.doc, c.id), nullptr);
      EXPECT_EQ(last_error(), c.error);
    }
  }
  // Failure is -1 because 0 is a valid count for a document without resources.
  EXPECT_EQ(tavlo_resource_count(nullptr), -1);
  EXPECT_EQ(last_error(), (LastError{100, "document is null"}));
  EXPECT_EQ(tavlo_get_resource_ids(nullptr), nullptr);
  EXPECT_EQ(last_error(), (LastError{100, "document is null"}));
}

}  // namespace
}  // namespace tavlo::ffi::testing

namespace tavlo::ffi::testing {
namespace {

// The JPEG images of a parsed file are handed out as the very bytes the file holds, which is what
// pdfimages -all writes for them.
TEST(ResourceExports, JpegBytesMatchPdfimages) {
  const std::filesystem::path pdf = tavlo_test::fixture_path("backend/reportlab_images.pdf");
  Handle doc(tavlo_parse_file_with_options(
      pdf.c_str(), R"({"extract_resources": true, "min_image_dimension": 0})"));
  ASSERT_TRUE(doc) << last_error().message;
  ASSERT_GT(tavlo_resource_count(doc.get()), 0);

  // The process id in the name keeps test processes running at the same time out of each other's
  // files.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("tavlo_pdfimages_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string command =
      "pdfimages -all '" + pdf.string() + "' '" + (dir / "img").string() + "'";
  // Needs pdfimages on the search path; a missing tool gives a non-zero status and fails the test
  // here.
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  std::vector<std::vector<uint8_t>> jpegs;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (entry.path().extension() == ".jpg") jpegs.push_back(*tavlo_test::read_file(entry.path()));
  }
  // The JPEGs are already in memory, so the directory can go before the comparisons, which may end
  // the test early.
  std::filesystem::remove_all(dir);
  ASSERT_EQ(jpegs.size(), 1u);

  const auto ids = take(tavlo_get_resource_ids(doc.get()));
  ASSERT_TRUE(ids);
  size_t matched = 0;
  // Picks the identifiers out of the JSON array by pairs of quotes, which works only while no
  // identifier contains an escaped quote. In ["a","b"] the first pair is at 1 and 3; moving to 3
  // makes the next search start at 4 and find the opening quote at 5.
  for (size_t at = ids->find('"'); at != std::string::npos; at = ids->find('"', at + 1)) {
    const size_t end = ids->find('"', at + 1);
    const std::string id = ids->substr(at + 1, end - at - 1);
    at = end;
    const auto info = take(tavlo_get_resource_info(doc.get(), id.c_str()));
    ASSERT_TRUE(info);
    // Other image types are passed over, since the comparison is for JPEG data alone.
    if (info->find(R"("mime_type":"image/jpeg")") == std::string::npos) continue;
    size_t len = 0;
    uint8_t* data = tavlo_get_resource_data(doc.get(), id.c_str(), &len);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(data, data + len), jpegs[0]);
    tavlo_free_bytes(data, len);
    ++matched;
  }
  // Without this count the test would pass even if the loop had skipped every resource.
  EXPECT_EQ(matched, 1u);
}

}  // namespace
}  // namespace tavlo::ffi::testing
