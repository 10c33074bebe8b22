/*
 * Checks the mapping between CIDs and characters in both directions, then the code that builds on
 * it: decoding two-byte strings to UTF-8 and reading the registry and ordering that select a
 * table. The forward lookup takes registry, ordering and CID, while the reverse one takes just an
 * ordering and a character. Unknown collections and unmapped values are expected as an empty
 * optional, not as an error. The last test reads the same dictionary entry from a PDF fixture,
 * where it sits on the descendant font.
 */
#include "tavlo/parser/fonts/cmap_table.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "support/font_fixtures.h"

namespace tavlo::parser::cmap_table {
namespace {

using raw::PdfDict;
using raw::PdfObject;

// The registry has to match exactly, case included, while the ordering is matched by how it
// begins: "Japan1-6" finds the Japan1 table, but "Japan2" and "japan1" find none.
TEST(CmapTable, LooksUpCids) {
  struct Case {
    std::string registry;
    std::string ordering;
    uint32_t cid;
    std::optional<char32_t> expected;
  };
  const Case cases[] = {
      {"Adobe", "GB1", 1, U' '},
      {"Adobe", "CNS1", 1, U' '},
      {"Adobe", "Japan1", 1, U' '},
      {"Adobe", "Korea1", 1, U' '},
      {"Adobe", "GB1", 96, U'\u3000'},
      {"Adobe", "GB1", 4559, U'\u4E2D'},
      {"Adobe", "GB1", 7716, U'\u2002'},
      {"Adobe", "CNS1", 99, U'\u3000'},
      {"Adobe", "CNS1", 595, U'\u4E00'},
      {"Adobe", "CNS1", 13648, U'\u2002'},
      {"Adobe", "Japan1", 231, U'\u2002'},
      {"Adobe", "Japan1", 633, U'\u2003'},
      {"Adobe", "Japan1", 634, U'\u3001'},
      {"Adobe", "Japan1", 1125, U'\u4E9C'},
      {"Adobe", "Japan1", 7887, U'\uFE11'},
      {"Adobe", "Korea1", 101, U'\u3000'},
      {"Adobe", "Korea1", 8094, std::nullopt},
      {"Adobe", "Japan1", 0, std::nullopt},
      {"Adobe", "Japan1", 23060, std::nullopt},
      {"Adobe", "Japan1-6", 1125, U'\u4E9C'},  // longer orderings with the same beginning
      {"adobe", "Japan1", 1125, std::nullopt},
      {"Adobe-Japan1", "Japan1", 1125, std::nullopt},
      {"Adobe", "Japan2", 1125, std::nullopt},
      {"Adobe", "japan1", 1125, std::nullopt},
      {"Adobe", "Identity", 1125, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(lookup_cid(c.registry, c.ordering, c.cid), c.expected)
        << c.registry << " " << c.ordering << " " << c.cid;
  }
}

// Going from a CID to its character and back may not return the CID it began with: 8274 gives
// U+FF0E, which gives 637.
TEST(CmapTable, FindsTheSmallestCidOfACharacter) {
  EXPECT_EQ(cid_of_char("Japan1", U'\uFF0E'), 637u);  // 637 and 8274 share it
  for (const char* ordering : {"GB1", "CNS1", "Japan1", "Korea1"}) {
    EXPECT_EQ(cid_of_char(ordering, U' '), 1u) << ordering;
  }
  EXPECT_EQ(cid_of_char("Japan1", U'\u4E9C'), 1125u);
  EXPECT_EQ(cid_of_char("Korea1", U'\u4E9C'), std::nullopt);  // a Japanese form only
  EXPECT_EQ(cid_of_char("Japan1", U'\U0001F600'), std::nullopt);
  EXPECT_EQ(cid_of_char("", U' '), std::nullopt);
  EXPECT_EQ(cid_of_char("Identity", U' '), std::nullopt);
}

TEST(CmapTable, IndexesAreSafeUnderConcurrentFirstUse) {
  std::vector<std::thread> threads;
  // The vector has its full size before the threads start and each thread writes its own element,
  // so the test needs no lock. The results are read after all joins.
  std::vector<std::optional<uint32_t>> results(8);
  for (size_t i = 0; i < results.size(); ++i) {
    threads.emplace_back([&results, i] { results[i] = cid_of_char("CNS1", U'\u4E00'); });
  }
  for (auto& t : threads) t.join();
  for (const auto& r : results) EXPECT_EQ(r, 595u);
}

TEST(CmapTable, DecodesTwoByteCids) {
  struct Case {
    std::vector<uint8_t> bytes;
    std::optional<std::string> expected;
  };
  // Bytes are read in pairs, high byte first: 04 65 is 0x0465 = 1125, which Japan1 maps to U+4E9C,
  // in UTF-8 E4 BA 9C. CID 0 has no character and is dropped from the text, but if nothing is
  // left, or the length is odd, there is no result.
  const Case cases[] = {
      {{0x04, 0x65}, "\xE4\xBA\x9C"},
      {{0x00, 0x00, 0x04, 0x65}, "\xE4\xBA\x9C"},
      {{0x04, 0x65, 0x00}, std::nullopt},
      {{0x04}, std::nullopt},
      {{}, std::nullopt},
      {{0x00, 0x00}, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decode_with_cid_system_info("Adobe", "Japan1", c.bytes), c.expected);
  }
  EXPECT_EQ(decode_with_cid_system_info("Adobe", "Identity", std::vector<uint8_t>{0x04, 0x65}),
            std::nullopt);
}

TEST(CmapTable, ReadsCidSystemInfo) {
  auto dict = [](PdfObject registry, PdfObject ordering) {
    PdfDict d;
    d.entries["Registry"] = std::move(registry);
    d.entries["Ordering"] = std::move(ordering);
    d.entries["Supplement"] = PdfObject(int64_t{6});
    return d;
  };
  EXPECT_EQ(
      cid_system_info_from_dict(dict(PdfObject::string("Adobe"), PdfObject::string("Japan1"))),
      (CidSystemInfo{"Adobe", "Japan1"}));
  // A byte that is not valid UTF-8 becomes U+FFFD, and an empty ordering is still accepted.
  EXPECT_EQ(cid_system_info_from_dict(dict(PdfObject::string("Ad\xFF"), PdfObject::string(""))),
            (CidSystemInfo{"Ad\xEF\xBF\xBD", ""}));
  EXPECT_EQ(cid_system_info_from_dict(dict(PdfObject::name("Adobe"), PdfObject::string("Japan1"))),
            std::nullopt);
  // No document is passed in, so the reference cannot be followed and is refused like a wrong
  // type.
  EXPECT_EQ(
      cid_system_info_from_dict(dict(PdfObject(raw::ObjectId{4, 0}), PdfObject::string("Japan1"))),
      std::nullopt);
  PdfDict missing;
  missing.entries["Registry"] = PdfObject::string("Adobe");
  EXPECT_EQ(cid_system_info_from_dict(missing), std::nullopt);
}

}  // namespace
}  // namespace tavlo::parser::cmap_table

namespace tavlo::parser::cmap_table {
namespace {

TEST(CmapTableDocument, ReadsCidSystemInfoOfDescendants) {
  auto doc = tavlo_test::load_font_fixture("cmap_fonts.pdf");
  ASSERT_TRUE(doc) << "fixture missing or unreadable";
  const raw::PdfDict* c1 = tavlo_test::page_font(*doc, "C1");
  const raw::PdfDict* c2 = tavlo_test::page_font(*doc, "C2");
  ASSERT_TRUE(c1 && c2);
  const raw::PdfDict* d1 = tavlo_test::descendant_of(*doc, *c1);
  const raw::PdfDict* d2 = tavlo_test::descendant_of(*doc, *c2);
  ASSERT_TRUE(d1 && d2);
  EXPECT_EQ(read_cid_system_info(*doc, *d1), (CidSystemInfo{"Adobe", "Japan1"}));
  EXPECT_EQ(read_cid_system_info(*doc, *d2), std::nullopt);  // /Registry is a name
  EXPECT_EQ(read_cid_system_info(*doc, *c1), std::nullopt);  // no entry
}

}  // namespace
}  // namespace tavlo::parser::cmap_table
