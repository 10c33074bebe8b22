#include "tavlo/parser/raw/document.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "support/fixtures.h"
#include "support/load_cases.h"
#include "support/pdf_builder.h"
#include "tavlo/limits.h"
#include "tavlo/parser/raw/stream.h"

namespace tavlo::parser::raw {
namespace {

using tavlo_test::object_stream;
using tavlo_test::PdfBuilder;

std::vector<uint8_t> fixture(const std::string& name) {
  return tavlo_test::read_fixture("raw/" + name);
}

std::span<const uint8_t> bytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

Result<RawDocument> load(const std::string& text, std::optional<std::string_view> pw = {}) {
  return RawDocument::load_with_password(bytes(text), pw);
}

std::string text_of(const RawDocument& doc, const PdfObject& object) {
  const auto* s = doc.resolve(object).as_string();
  return s ? std::string(s->begin(), s->end()) : "<not a string>";
}

std::string title(const RawDocument& doc) {
  const PdfObject* info = doc.trailer().get("Info");
  if (info == nullptr) return "<no info>";
  const PdfDict* dict = doc.resolve(*info).as_dict();
  if (dict == nullptr || dict->get("Title") == nullptr) return "<no title>";
  return text_of(doc, *dict->get("Title"));
}

std::string page_content(const RawDocument& doc, uint32_t page) {
  const auto scan = doc.scan_page_tree();
  auto it = scan.pages.find(page);
  if (it == scan.pages.end()) return "<no page>";
  auto dict = doc.get_dict(it->second);
  if (!dict.ok()) return "<page unreadable>";
  const PdfObject* contents = (*dict)->get("Contents");
  if (contents == nullptr) return "<no contents>";
  const PdfStream* s = doc.resolve(*contents).as_stream();
  if (s == nullptr) return "<contents not a stream>";
  auto data = stream::decompress(*s);
  if (!data.ok()) return "<" + data.error().message() + ">";
  return std::string(data->begin(), data->end());
}

TEST(RawDocument, Fixtures) {
  struct Case {
    std::string file;
    std::optional<std::string> password;
    std::string title;  // empty when the load must fail
    size_t skipped = 0;
    Error::Variant variant = Error::Variant::Parse;
    std::string message;
  };
  const std::string kTitle = "Tavlo fixture";
  const Case cases[] = {
      {"base.pdf", {}, kTitle, 0, Error::Variant::Other, ""},
      {"classic.pdf", {}, kTitle, 0, Error::Variant::Other, ""},
      {"objstm.pdf", {}, kTitle, 0, Error::Variant::Other, ""},
      {"incremental.pdf", {}, "Updated title", 0, Error::Variant::Other, ""},
      {"prev_cycle.pdf", {}, "Updated title", 0, Error::Variant::Other, ""},
      {"rc4_40.pdf", "user", kTitle, 0, Error::Variant::Other, ""},
      {"rc4_128.pdf", "user", kTitle, 0, Error::Variant::Other, ""},
      {"aes_128.pdf", "user", kTitle, 0, Error::Variant::Other, ""},
      {"cleartext_metadata.pdf", "user", kTitle, 0, Error::Variant::Other, ""},
      {"empty_user.pdf", {}, kTitle, 0, Error::Variant::Other, ""},
      {"empty_user.pdf", "anything", kTitle, 0, Error::Variant::Other, ""},
      {"identity_streams.pdf", {}, kTitle, 0, Error::Variant::Other, ""},
      {"identity_strings.pdf", {}, kTitle, 0, Error::Variant::Other, ""},
      // Revision 3 with a 40-bit key.
      {"rc4_40_r3.pdf", "user", kTitle, 0, Error::Variant::Other, ""},
      {"rc4_40_r3.pdf", {}, "", 0, Error::Variant::Encrypted, "Document is encrypted"},
      // A password longer than 32 bytes counts by its first 32 only.
      {"aes_128.pdf", std::string("user") + std::string(40, 'x'), "", 0,
       Error::Variant::InvalidPassword, "Invalid password"},
      {"rc4_40.pdf", {}, "", 0, Error::Variant::Encrypted, "Document is encrypted"},
      {"rc4_128.pdf", "", "", 0, Error::Variant::Encrypted, "Document is encrypted"},
      {"aes_128.pdf", "wrong", "", 0, Error::Variant::InvalidPassword, "Invalid password"},
      // Only user passwords are checked.
      {"aes_128.pdf", "owner", "", 0, Error::Variant::InvalidPassword, "Invalid password"},
      {"aes_256.pdf", "user", "", 0, Error::Variant::UnsupportedVersion,
       "Unsupported PDF version: encryption revision 6"},
      {"broken_startxref.pdf",
       {},
       "",
       0,
       Error::Variant::Parse,
       "PDF parsing error: xref offset 999999 beyond file size"},
  };
  for (const Case& c : cases) {
    const auto data = fixture(c.file);
    auto doc = RawDocument::load_with_password(data, c.password);
    const std::string label = c.file + " / " + c.password.value_or("(none)");
    if (c.title.empty()) {
      ASSERT_FALSE(doc.ok()) << label;
      EXPECT_EQ(doc.error().variant(), c.variant) << label;
      EXPECT_EQ(doc.error().message(), c.message) << label;
      continue;
    }
    ASSERT_TRUE(doc.ok()) << label << ": " << doc.error().message();
    EXPECT_EQ(doc->version(), "1.7") << label;
    EXPECT_EQ(doc->skipped(), c.skipped) << label;
    EXPECT_EQ(title(*doc), c.title) << label;
    EXPECT_EQ(doc->declared_page_count(), 2u) << label;
    const auto scan = doc->scan_page_tree();
    EXPECT_EQ(scan.pages.size(), 2u) << label;
    EXPECT_EQ(scan.problems, 0u) << label;
    EXPECT_EQ(page_content(*doc, 1), "BT /F1 24 Tf 72 720 Td (Hello page one) Tj ET") << label;
    EXPECT_EQ(page_content(*doc, 2), "BT /F1 24 Tf 72 720 Td (Hello page two) Tj ET") << label;
  }
}

TEST(RawDocument, IncrementalUpdateKeepsOlderObjects) {
  auto doc = RawDocument::load_with_password(fixture("incremental.pdf"), {});
  ASSERT_TRUE(doc.ok());
  ASSERT_NE(doc->get({11, 0}), nullptr);
  EXPECT_EQ(text_of(*doc, *doc->get({11, 0})), "added");
  // Objects only the older section lists are still there.
  EXPECT_NE(doc->get({8, 0}), nullptr);
  EXPECT_EQ(doc->trailer().get("Size")->as_int(), 12);
}

TEST(RawDocument, DamagedOffsetsAreCountedNotStoredUnderAnotherName) {
  // Object 8's entry points at object 9's wrapper, object 7's at the header comment.
  auto mismatch = RawDocument::load_with_password(fixture("wrapper_mismatch.pdf"), {});
  ASSERT_TRUE(mismatch.ok());
  EXPECT_EQ(mismatch->skipped(), 2u);
  EXPECT_EQ(mismatch->get({8, 0}), nullptr);
  EXPECT_EQ(mismatch->get({7, 0}), nullptr);
  ASSERT_NE(mismatch->get({9, 0}), nullptr);
  EXPECT_NE(mismatch->get({9, 0})->as_stream(), nullptr);

  // Every offset three bytes late: nothing lands on its own wrapper.
  auto shifted = RawDocument::load_with_password(fixture("shifted_xref.pdf"), {});
  ASSERT_TRUE(shifted.ok());
  EXPECT_EQ(shifted->skipped(), 10u);
  EXPECT_TRUE(shifted->objects().empty());
  EXPECT_EQ(shifted->catalog().error().message(), "PDF parsing error: catalog is not a dictionary");
  EXPECT_EQ(shifted->scan_page_tree().problems, 1u);
  EXPECT_FALSE(shifted->declared_page_count().has_value());
}

TEST(RawDocument, EncryptDictionaryKeepsItsStringsAsStored) {
  auto aes = RawDocument::load_with_password(fixture("aes_128.pdf"), "user");
  ASSERT_TRUE(aes.ok());
  const auto encrypt_id = aes->trailer().get("Encrypt")->as_ref();
  ASSERT_TRUE(encrypt_id);
  auto encrypt = aes->get_dict(*encrypt_id);
  ASSERT_TRUE(encrypt.ok());
  EXPECT_EQ((*encrypt)->get("O")->as_string()->size(), 32u);
  EXPECT_EQ((*encrypt)->get("U")->as_string()->size(), 32u);
}

// /StmF and /StrF may name two different crypt filters; strings follow /StrF and stream bodies
// /StmF, each with the object key of its own method.
TEST(RawDocument, EachKindOfValueFollowsItsOwnCryptFilter) {
  for (const std::string file : {"stmf_aes_strf_rc4.pdf", "stmf_rc4_strf_aes.pdf"}) {
    auto doc = RawDocument::load_with_password(fixture(file), {});
    ASSERT_TRUE(doc.ok()) << file << ": " << doc.error().message();
    EXPECT_EQ(title(*doc), "Tavlo fixture") << file;
    EXPECT_EQ(page_content(*doc, 1), "BT /F1 24 Tf 72 720 Td (Hello page one) Tj ET") << file;
    EXPECT_EQ(page_content(*doc, 2), "BT /F1 24 Tf 72 720 Td (Hello page two) Tj ET") << file;
  }
}

// Revision 2 takes its key length from /Length as well; past 128 bits the key is the whole
// 16-byte digest.
TEST(RawDocument, Revision2KeyLongerThanTheDigest) {
  const auto data = fixture("r2_length_256.pdf");
  auto doc = RawDocument::load_with_password(data, "user");
  ASSERT_TRUE(doc.ok()) << doc.error().message();
  EXPECT_EQ(title(*doc), "Tavlo fixture");
  EXPECT_EQ(page_content(*doc, 1), "BT /F1 24 Tf 72 720 Td (Hello page one) Tj ET");
  auto wrong = RawDocument::load_with_password(data, "wrong");
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error().variant(), Error::Variant::InvalidPassword);
  auto none = RawDocument::load_with_password(data, {});
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().variant(), Error::Variant::Encrypted);
}

TEST(RawDocument, HeaderChecks) {
  struct Case {
    std::string header;  // replaces "%PDF-1.7\n" of a small valid file
    Error::Variant variant;
    std::string message;  // empty: loads
    std::string version;
  };
  const Case cases[] = {
      {"%PDF-1.7\xE9\xFF\n", Error::Variant::Parse, "PDF parsing error: invalid version string",
       ""},
      // A comment of non-ASCII bytes right after the version becomes part of it.
      {"%PDF-1.4%\xE2\xE3\n", Error::Variant::Parse, "PDF parsing error: invalid version string",
       ""},
      {"%PDF-1.4\r", Error::Variant::Other, "", "1.4"},
      {std::string("%PDF-1.4\0x\n", 11), Error::Variant::Other, "", std::string("1.4\0x", 5)},
      {"%PDF-\xC3\xA9 ", Error::Variant::Other, "", "\xC3\xA9"},
      {"%PDF-\n", Error::Variant::Other, "", ""},
      {" %PDF-1.7\n", Error::Variant::UnknownFormat, "Unknown file format: not a valid PDF", ""},
      {"%pdf-1.7\n", Error::Variant::UnknownFormat, "Unknown file format: not a valid PDF", ""},
  };
  for (const Case& c : cases) {
    PdfBuilder b;
    b.header = c.header;
    b.objects[1] = "<< /Type /Catalog >>";
    auto doc = load(b.classic());
    if (!c.message.empty()) {
      ASSERT_FALSE(doc.ok()) << c.header;
      EXPECT_EQ(doc.error().variant(), c.variant);
      EXPECT_EQ(doc.error().message(), c.message);
    } else {
      ASSERT_TRUE(doc.ok()) << c.header << ": " << doc.error().message();
      EXPECT_EQ(doc->version(), c.version);
      EXPECT_EQ(doc->skipped(), 0u);
    }
  }
  EXPECT_EQ(load("%PDF-1.").error().variant(), Error::Variant::UnknownFormat);
  EXPECT_EQ(load("").error().variant(), Error::Variant::UnknownFormat);
  EXPECT_EQ(load("%PDF-1.7\nno cross-reference data at all").error().message(),
            "PDF parsing error: startxref not found");
}

TEST(RawDocument, ObjectStreams) {
  PdfBuilder b;
  b.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
  // Stream 10 holds 20, 21 and 22; the cross-reference data lists 20 and 21 only, and 23 at a
  // position the header does not have.
  b.objects[10] = object_stream({{20, "(twenty)"}, {21, "[1 2]"}, {22, "(not listed)"}});
  b.packed[20] = {10, 0};
  b.packed[21] = {10, 1};
  b.packed[23] = {10, 7};
  // Stream 11: its second object's offset lies past the data.
  b.objects[11] =
      "<< /Type /ObjStm /N 2 /First 12 /Length 16 >>\nstream\n30 0 31 500 (ok)\nendstream";
  b.packed[30] = {11, 0};
  b.packed[31] = {11, 1};
  // Stream 12 has no /First; 13 is not a stream; 14 is not stored at all.
  b.objects[12] = "<< /Type /ObjStm /N 1 /Length 8 >>\nstream\n40 0 (x)\nendstream";
  b.packed[40] = {12, 0};
  b.objects[13] = "(a string)";
  b.packed[41] = {13, 0};
  b.packed[42] = {14, 0};
  // Stream 15: /N far larger than the header, and a negative /N in stream 16.
  b.objects[15] =
      "<< /Type /ObjStm /N 99999999999 /First 4 /Length 7 >>\nstream\n50 0 5\nendstream";
  b.packed[50] = {15, 0};
  b.objects[16] = "<< /Type /ObjStm /N -1 /First 4 /Length 7 >>\nstream\n51 0 5\nendstream";
  b.packed[51] = {16, 0};
  const std::string file = b.with_xref_stream(99);
  auto doc = load(file);
  ASSERT_TRUE(doc.ok()) << doc.error().message();
  EXPECT_EQ(text_of(*doc, *doc->get({20, 0})), "twenty");
  EXPECT_EQ(doc->get({21, 0})->as_array()->items.size(), 2u);
  EXPECT_EQ(doc->get({22, 0}), nullptr);
  EXPECT_EQ(doc->get({23, 0}), nullptr);
  EXPECT_EQ(text_of(*doc, *doc->get({30, 0})), "ok");
  EXPECT_EQ(doc->get({31, 0}), nullptr);
  // Skipped: 23, 31, 40, 41, 42, 50, 51.
  EXPECT_EQ(doc->skipped(), 7u);
  // The trailer of a file with only a cross-reference stream is that stream's dictionary.
  EXPECT_EQ(*doc->trailer().get("Type")->as_name(), "XRef");
}

TEST(RawDocument, ObjectStreamUnderGenerationOneIsNotFound) {
  PdfBuilder b;
  b.objects[1] = "<< /Type /Catalog >>";
  b.packed[20] = {10, 0};
  // Write stream 10 as generation 1 by hand, before the xref stream.
  const std::string objstm = "10 1 obj\n" + object_stream({{20, "(x)"}}) + "\nendobj\n";
  PdfBuilder c = b;
  c.header = "%PDF-1.7\n" + objstm;
  auto doc = load(c.with_xref_stream(99));
  ASSERT_TRUE(doc.ok()) << doc.error().message();
  EXPECT_EQ(doc->get({20, 0}), nullptr);
  EXPECT_EQ(doc->skipped(), 1u);
}

TEST(RawDocument, ResolveFollowsAtMostTenReferences) {
  PdfBuilder b;
  b.objects[1] = "<< /Type /Catalog >>";
  // 2 -> 3 -> ... -> 12 -> 13 (an integer).
  for (uint32_t n = 2; n <= 12; ++n) b.objects[n] = fmt::format("{} 0 R", n + 1);
  b.objects[13] = "42";
  auto doc = load(b.classic());
  ASSERT_TRUE(doc.ok());
  const PdfObject from3(ObjectId{3, 0});
  const PdfObject from4(ObjectId{4, 0});
  // From 3 it takes 11 lookups: the tenth reaches object 12, still a reference to 13.
  EXPECT_EQ(doc->resolve(from3).as_ref(), (ObjectId{13, 0}));
  EXPECT_EQ(doc->resolve(from4).as_int(), 42);
  const PdfObject dangling(ObjectId{77, 0});
  EXPECT_EQ(doc->resolve(dangling).as_ref(), (ObjectId{77, 0}));
  const PdfObject plain(int64_t{5});
  EXPECT_EQ(&doc->resolve(plain), &plain);
}

// A stream's /Filter and /DecodeParms given by reference, whole, item by item or parameter by
// parameter, decode as if written in place, also when the value is packed in an object stream
// or the object stream itself names its filter so; a reference that leads nowhere or round in
// a cycle leaves the stream undecodable, and the load ends.
TEST(RawDocument, FiltersGivenByReferenceAreReadInPlace) {
  const auto stream = [](const std::string& dict, const std::string& data) {
    return fmt::format("<< {} /Length {} >>\nstream\n{}\nendstream", dict, data.size(), data);
  };
  const std::string deflated = tavlo_test::deflated("the text");
  // Rows of three bytes behind the PNG predictor's tag 0: "abc" and "def".
  const std::string predicted = tavlo_test::deflated(std::string("\0abc\0def", 8));
  struct Case {
    uint32_t number;
    std::string expected;  // "<error>" when it must not decode
  };
  const Case cases[] = {
      {10, "the text"}, {11, "the text"}, {12, "the text"}, {13, "the text"},
      {14, "abcdef"},   {15, "abcdef"},   {16, "abcdef"},   {17, "the text"},
      {18, "kept"},     {19, "<error>"},  {20, "<error>"},
  };
  PdfBuilder b;
  b.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
  b.objects[2] = "<< /Type /Pages /Kids [] /Count 0 >>";
  b.objects[10] = stream("/Filter 30 0 R", deflated);
  b.objects[11] = stream("/Filter 31 0 R", deflated);
  b.objects[12] = stream("/Filter [31 0 R]", deflated);
  b.objects[13] = stream("/Filter 32 0 R", tavlo_test::deflated("7468652074657874>"));
  b.objects[14] = stream("/Filter /FlateDecode /DecodeParms 33 0 R", predicted);
  b.objects[15] = stream("/Filter [/FlateDecode] /DecodeParms [34 0 R]", predicted);
  b.objects[16] =
      stream("/Filter /FlateDecode /DecodeParms << /Predictor 36 0 R /Columns 3 >>", predicted);
  b.objects[17] = stream("/Filter 40 0 R", deflated);
  // An object stream that names its filter by reference, holding object 41.
  const std::string packed = "41 0 (kept)";
  b.objects[18] =
      stream("/Type /ObjStm /N 1 /First 5 /Filter 30 0 R", tavlo_test::deflated(packed));
  b.objects[19] = stream("/Filter 37 0 R", deflated);
  b.objects[20] = stream("/Filter 38 0 R", deflated);
  b.objects[30] = "[/FlateDecode]";
  b.objects[31] = "/FlateDecode";
  b.objects[32] = "[31 0 R /ASCIIHexDecode]";
  b.objects[33] = "<< /Predictor 12 /Columns 3 >>";
  b.objects[34] = "<< /Predictor 36 0 R /Columns 3 >>";
  b.objects[36] = "12";
  b.objects[37] = "37 0 R";
  // 38 is missing. 40 is packed in object stream 39.
  b.objects[39] = stream("/Type /ObjStm /N 1 /First 5", "40 0 [/FlateDecode]");
  b.packed[40] = {39, 0};
  b.packed[41] = {18, 0};
  auto doc = load(b.with_xref_stream(99));
  ASSERT_TRUE(doc.ok()) << doc.error().message();
  for (const Case& c : cases) {
    const PdfObject* object = doc->get({c.number, 0});
    ASSERT_NE(object, nullptr) << c.number;
    if (c.number == 18) {
      const PdfObject* member = doc->get({41, 0});
      EXPECT_EQ(member ? text_of(*doc, *member) : "<absent>", c.expected);
      continue;
    }
    ASSERT_NE(object->as_stream(), nullptr) << c.number;
    auto data = stream::decompress(*object->as_stream());
    EXPECT_EQ(data.ok() ? std::string(data->begin(), data->end()) : "<error>", c.expected)
        << c.number;
  }
}

TEST(RawDocument, GetDictAndCatalogErrors) {
  struct Case {
    std::string catalog;
    std::string trailer;
    std::string catalog_message;  // empty: catalog is readable
    std::optional<uint32_t> count;
  };
  const Case cases[] = {
      {"<< /Type /Catalog /Pages 2 0 R >>", "/Root 1 0 R", "", 3},
      {"<< /Type /Catalog /Pages 2 0 R >>", "", "Missing required object: trailer /Root", {}},
      {"5", "/Root 1 0 R", "PDF parsing error: catalog is not a dictionary", {}},
      {"<< /Type /Catalog /Pages << /Count 3 >> >>", "/Root 1 0 R", "", {}},
      {"<< /Type /Catalog /Pages 3 0 R >>", "/Root 1 0 R", "", {}},
      // /Count is read through a reference like any other value.
      {"<< /Type /Catalog /Pages 4 0 R >>", "/Root 1 0 R", "", 3},
      {"<< /Type /Catalog /Pages 5 0 R >>", "/Root 1 0 R", "", {}},
  };
  for (const Case& c : cases) {
    PdfBuilder b;
    b.objects[1] = c.catalog;
    b.objects[2] = "<< /Type /Pages /Kids [] /Count 3 >>";
    b.objects[3] = "<< /Type /Pages /Kids [] /Count -1 >>";
    b.objects[4] = "<< /Type /Pages /Kids [] /Count 6 0 R >>";
    b.objects[5] = "<< /Type /Pages /Kids [] /Count 4294967296 >>";
    b.objects[6] = "3";
    b.trailer = c.trailer;
    auto doc = load(b.classic());
    ASSERT_TRUE(doc.ok()) << doc.error().message();
    auto catalog = doc->catalog();
    if (c.catalog_message.empty()) {
      EXPECT_TRUE(catalog.ok()) << c.catalog;
    } else {
      ASSERT_FALSE(catalog.ok());
      EXPECT_EQ(catalog.error().message(), c.catalog_message);
    }
    EXPECT_EQ(doc->declared_page_count(), c.count) << c.catalog;
  }

  PdfBuilder b;
  b.objects[1] = "<< /Type /Catalog >>";
  b.objects[2] = "17";
  b.objects[3] = "2 0 R";
  b.objects[4] = "<< /Length 0 >>\nstream\n\nendstream";
  b.objects[5] = "9 0 R";
  auto doc = load(b.classic());
  ASSERT_TRUE(doc.ok());
  EXPECT_EQ(doc->get_dict(12, 0).error().message(), "Missing required object: object (12, 0)");
  EXPECT_EQ(doc->get_dict(1, 1).error().message(), "Missing required object: object (1, 1)");
  EXPECT_EQ(doc->get_dict(2, 0).error().message(),
            "PDF parsing error: object (2, 0) is not a dictionary");
  EXPECT_EQ(doc->get_dict(3, 0).error().message(),
            "PDF parsing error: object (3, 0) is not a dictionary");
  EXPECT_EQ(doc->get_dict(5, 0).error().message(),
            "PDF parsing error: object (5, 0) is not a dictionary");
  ASSERT_TRUE(doc->get_dict(4, 0).ok());
  EXPECT_EQ((*doc->get_dict(4, 0))->get("Length")->as_int(), 0);
}

TEST(RawDocument, PageTreeScan) {
  struct Case {
    std::string root_kids;
    std::vector<uint32_t> pages;  // page object numbers in page order
    size_t problems;
  };
  const Case cases[] = {
      {"[10 0 R 11 0 R]", {10, 11}, 0},
      // The same page twice is numbered once.
      {"[10 0 R 10 0 R 11 0 R]", {10, 11}, 0},
      // An intermediate node without /Type still has its kids read; document order holds.
      {"[20 0 R 12 0 R]", {10, 11, 12}, 0},
      // A /Kids that leads back to an ancestor ends at the visited set.
      {"[21 0 R]", {10}, 0},
      // An integer kid, a catalog among the kids, a missing kid, and a non-dictionary.
      {"[10 0 R 7 1 0 R 11 0 R]", {10, 11}, 2},
      {"[99 0 R 30 0 R 10 0 R]", {10}, 2},
      // A /Kids stored as an object of its own is read through its reference, at the root and
      // at an inner node, and a kids array named by two nodes is read once.
      {"22 0 R", {10}, 0},
      {"[26 0 R 11 0 R]", {10, 12, 11}, 0},
      {"[26 0 R 27 0 R]", {10, 12}, 0},
      // Its kids are read at its one reading: a kid that is no reference, in an array named by
      // three nodes, is one problem, not three.
      {"[43 0 R 44 0 R 45 0 R]", {10, 12}, 1},
      // A /Kids that leads round in references, or back to its own node, ends.
      {"28 0 R", {}, 0},
      {"[29 0 R 11 0 R]", {11}, 0},
      // A leaf without /Type is a page when it is a dictionary that looks like one; a node whose
      // /Type is not a name and has nothing of a page, a leaf of another type, a content stream
      // and an untyped font are not, and count as unreadable.
      {"[10 0 R 23 0 R 24 0 R 25 0 R]", {10, 23}, 2},
      {"[10 0 R 31 0 R 32 0 R 11 0 R]", {10, 11}, 2},
      // A stream is no page though its dictionary holds what a page holds (a form with its
      // resources listed by mistake): the page after it keeps its number.
      {"[42 0 R 10 0 R 11 0 R]", {10, 11}, 1},
      // /Type is read through a reference like any other value.
      {"[33 0 R 34 0 R 11 0 R]", {33, 11}, 1},
      // A leaf that lost its /Type to a stray number, and a leaf typed as a node that has
      // content and no kids, are the pages they are.
      {"[35 0 R 36 0 R 37 0 R]", {35, 36}, 0},
  };
  for (const Case& c : cases) {
    PdfBuilder b;
    b.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
    b.objects[2] = "<< /Type /Pages /Kids " + c.root_kids + " >>";
    b.objects[10] = "<< /Type /Page /Kids [12 0 R] >>";
    b.objects[11] = "<< /Type /Page >>";
    b.objects[12] = "<< /Type /Page >>";
    b.objects[20] = "<< /Kids [10 0 R 11 0 R] >>";
    b.objects[21] = "<< /Type /Pages /Kids [10 0 R 2 0 R 21 0 R] >>";
    b.objects[22] = "[10 0 R]";
    b.objects[23] = "<< /Parent 2 0 R /MediaBox [0 0 612 792] >>";
    b.objects[24] = "<< /Type (Page) >>";
    b.objects[25] = "<< /Type /Font >>";
    b.objects[26] = "<< /Type /Pages /Kids 38 0 R >>";
    b.objects[27] = "<< /Type /Pages /Kids 38 0 R >>";
    b.objects[28] = "28 0 R";
    b.objects[29] = "<< /Type /Pages /Kids 39 0 R >>";
    b.objects[30] = "(a string)";
    b.objects[31] = "<< /Length 0 >>\nstream\n\nendstream";
    b.objects[32] = "<< /Subtype /Type1 /BaseFont /Helvetica >>";
    b.objects[33] = "<< /Type 40 0 R /Contents 31 0 R >>";
    b.objects[34] = "<< /Type 41 0 R /Contents 31 0 R >>";
    b.objects[35] = "<< /Type 5 /Page /Parent 2 0 R /Contents 31 0 R >>";
    b.objects[36] = "<< /Type /Pages /Contents 31 0 R >>";
    b.objects[37] = "<< /Type /Pages >>";
    b.objects[38] = "[10 0 R 12 0 R]";
    b.objects[39] = "[29 0 R]";
    b.objects[40] = "/Page";
    b.objects[41] = "/XObject";
    b.objects[42] = "<< /Length 0 /Resources << /Font << >> >> >>\nstream\n\nendstream";
    b.objects[43] = "<< /Type /Pages /Kids 46 0 R >>";
    b.objects[44] = "<< /Type /Pages /Kids 46 0 R >>";
    b.objects[45] = "<< /Type /Pages /Kids 46 0 R >>";
    b.objects[46] = "[10 0 R 12 0 R 7]";
    auto doc = load(b.classic());
    ASSERT_TRUE(doc.ok());
    const auto scan = doc->scan_page_tree();
    std::vector<uint32_t> got;
    uint32_t expected_number = 1;
    for (const auto& [number, id] : scan.pages) {
      EXPECT_EQ(number, expected_number++);
      got.push_back(id.num);
    }
    EXPECT_EQ(got, c.pages) << c.root_kids;
    EXPECT_EQ(scan.problems, c.problems) << c.root_kids;
  }

  PdfBuilder no_pages;
  no_pages.objects[1] = "<< /Type /Catalog /Pages << /Kids [] >> >>";
  auto doc = load(no_pages.classic());
  ASSERT_TRUE(doc.ok());
  EXPECT_EQ(doc->scan_page_tree().problems, 1u);
}

TEST(RawDocument, EncryptDictionaryErrors) {
  struct Case {
    std::string encrypt_entry;
    std::string object3;
    Error::Variant variant;
    std::string message;
  };
  const std::string unreadable =
      "PDF parsing error: Encrypt dictionary present but could not be parsed";
  const Case cases[] = {
      {"<< /R 2 >>", "", Error::Variant::Parse, unreadable},
      {"3 0 R", "<< >>", Error::Variant::Parse, unreadable},
      {"4 0 R", "<< >>", Error::Variant::Parse, unreadable},
      {"3 0 R", "<< /R 3 /O 5 /U (x) >>", Error::Variant::Parse, unreadable},
      {"3 0 R", "<< /R 5 /O (o) /U (u) >>", Error::Variant::UnsupportedVersion,
       "Unsupported PDF version: encryption revision 5"},
      {"3 0 R", "<< /O (o) /U (u) >>", Error::Variant::UnsupportedVersion,
       "Unsupported PDF version: encryption revision 0"},
      {"3 0 R", "<< /R 3 /Length 4 /O (o) /U (u) >>", Error::Variant::Parse,
       "PDF parsing error: invalid encryption key length 4"},
      {"3 0 R", "<< /R 3 /Length 256 /O (o) /U (u) >>", Error::Variant::Parse,
       "PDF parsing error: invalid encryption key length 256"},
      // Revision 2 does not rehash the digest: a long /Length only caps the key at 16 bytes.
      {"3 0 R", "<< /R 2 /Length 256 /O (o) /U (u) >>", Error::Variant::Encrypted,
       "Document is encrypted"},
      {"3 0 R", "<< /R 3 /Length -8 /O (o) /U (u) >>", Error::Variant::Parse,
       "PDF parsing error: invalid encryption key length 4294967288"},
      {"3 0 R", "<< /R 3 /Length 128 /O (o) /U (u) >>", Error::Variant::Encrypted,
       "Document is encrypted"},
  };
  for (const Case& c : cases) {
    PdfBuilder b;
    b.objects[1] = "<< /Type /Catalog >>";
    if (!c.object3.empty()) b.objects[3] = c.object3;
    b.trailer = "/Root 1 0 R /Encrypt " + c.encrypt_entry;
    auto doc = load(b.classic());
    ASSERT_FALSE(doc.ok()) << c.object3;
    EXPECT_EQ(doc.error().variant(), c.variant) << c.object3;
    EXPECT_EQ(doc.error().message(), c.message) << c.object3;
  }
}

TEST(RawDocument, ConcurrentReadersSeeTheSameDocument) {
  auto loaded = RawDocument::load_with_password(fixture("objstm.pdf"), {});
  ASSERT_TRUE(loaded.ok());
  const RawDocument& doc = *loaded;
  std::vector<std::thread> threads;
  std::vector<std::string> results(4);
  for (size_t t = 0; t < results.size(); ++t) {
    threads.emplace_back([&, t] {
      std::string r;
      for (int i = 0; i < 50; ++i) r = page_content(doc, 1 + (i % 2)) + title(doc);
      results[t] = r;
    });
  }
  for (auto& th : threads) th.join();
  for (const auto& r : results) EXPECT_EQ(r, results.front());
}

}  // namespace
}  // namespace tavlo::parser::raw

namespace tavlo::parser::raw {
namespace {

// Every PDF of the shared corpus loads or fails with an error; nothing crashes or hangs. What
// loads is walked further: the page tree, and every stream through the filters.
TEST(RawDocument, CorpusLoadsOrFailsCleanly) {
  // A worktree outside the usual layout can point at the corpus through the environment.
  const char* env = std::getenv("TAVLO_CORPUS_DIR");
  const std::filesystem::path root = env != nullptr ? env : TAVLO_CORPUS_DIR;
  if (!std::filesystem::is_directory(root)) GTEST_SKIP() << "no corpus at " << root;
  size_t loaded = 0, failed = 0, pages = 0, streams = 0, undecodable = 0;
  std::map<std::string, size_t> failures;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file() || entry.path().extension() != ".pdf") continue;
    const std::vector<uint8_t> data =
        tavlo_test::read_file(entry.path()).value_or(std::vector<uint8_t>{});
    const auto password = tavlo_test::corpus_password(entry.path().filename().string());
    auto doc = RawDocument::load_with_password(data, password);
    if (!doc.ok()) {
      ++failed;
      ++failures[doc.error().message().substr(0, 40)];
      continue;
    }
    ++loaded;
    pages += doc->scan_page_tree().pages.size();
    (void)doc->declared_page_count();
    for (const auto& [id, object] : doc->objects()) {
      if (const PdfStream* s = object.as_stream()) {
        ++streams;
        if (!stream::decode(*s).ok()) ++undecodable;
      }
    }
  }
  std::string summary;
  for (const auto& [message, count] : failures)
    summary += fmt::format("  {} x {}\n", count, message);
  std::cout << fmt::format(
      "corpus: {} loaded ({} pages, {} streams, {} undecodable), {} failed:\n{}", loaded, pages,
      streams, undecodable, failed, summary);
  EXPECT_GT(loaded, 0u);
}

}  // namespace
}  // namespace tavlo::parser::raw

namespace tavlo::parser::raw {
namespace {

TEST(RawDocument, ObjectsAreReadOnlyUpToTheNextListedObject) {
  // Object 2's string is not closed before object 3 starts; the comment in object 3 holds the
  // ')' that would otherwise close it with object 3's text inside.
  PdfBuilder b;
  b.objects[1] = "<< /Type /Catalog >>";
  b.objects[2] = "(open";
  b.objects[3] = "% )\n42";
  b.objects[10] = object_stream({{20, "(open"}, {21, "% )\n7"}});
  b.packed[20] = {10, 0};
  b.packed[21] = {10, 1};
  auto doc = load(b.with_xref_stream(99));
  ASSERT_TRUE(doc.ok()) << doc.error().message();
  EXPECT_EQ(doc->get({2, 0}), nullptr);
  EXPECT_EQ(doc->get({3, 0})->as_int(), 42);
  EXPECT_EQ(doc->get({20, 0}), nullptr);
  EXPECT_EQ(doc->get({21, 0})->as_int(), 7);
  EXPECT_EQ(doc->skipped(), 2u);
}

}  // namespace
}  // namespace tavlo::parser::raw

namespace tavlo::parser::raw {
namespace {

// Counts the calls it passes on to another runner.
struct CountingRunner {
  JobRunner inner;
  std::shared_ptr<size_t> calls = std::make_shared<size_t>(0);
  JobRunner runner() const {
    return [inner = inner, calls = calls](size_t count, const std::function<void(size_t)>& job) {
      ++*calls;
      inner(count, job);
    };
  }
};

// Spread over jobs, run on several threads or in reverse order, the load gives what one thread
// gives: objects, skipped count, errors.
TEST(RawDocument, LoadSpreadOverJobsGivesTheSerialDocument) {
  const struct {
    const char* name;
    JobRunner runner;
  } runners[] = {{"threads", tavlo_test::thread_runner(4)},
                 {"reversed", tavlo_test::reverse_runner()}};
  for (const tavlo_test::LoadCase& c : tavlo_test::parallel_load_cases()) {
    const auto serial = RawDocument::load_with_password(c.bytes, c.password);
    for (const auto& r : runners) {
      CountingRunner counting{r.runner};
      const auto spread = RawDocument::load_with_password(c.bytes, c.password, counting.runner());
      tavlo_test::expect_same_load(serial, spread, c.name + " / " + r.name);
      if (serial.ok()) {
        EXPECT_GT(*counting.calls, 0u) << c.name;
      }
    }
  }
  // The built file holds every kind of damage; check that it is what it is meant to be.
  const tavlo_test::LoadCase built = tavlo_test::parallel_load_cases().back();
  ASSERT_EQ(built.name, "built");
  auto doc = RawDocument::load_with_password(built.bytes, {});
  ASSERT_TRUE(doc.ok()) << doc.error().message();
  EXPECT_EQ(doc->get({3, 0}), nullptr);
  EXPECT_EQ(doc->get({4, 0})->as_int(), 42);
  EXPECT_NE(doc->get({1000, 0}), nullptr);  // deflated
  EXPECT_NE(doc->get({1004, 0}), nullptr);  // plain
  EXPECT_EQ(doc->get({1016, 0}), nullptr);  // garbled
  EXPECT_EQ(doc->get({1020, 0}), nullptr);  // bad header
  EXPECT_EQ(doc->get({302, 0}), nullptr);
  EXPECT_GT(doc->skipped(), 50u);
}

// A small file is not worth the threads: the runner is never asked.
TEST(RawDocument, SmallFileLoadsWithoutTheRunner) {
  CountingRunner counting{tavlo_test::thread_runner(2)};
  for (const char* file : {"objstm.pdf", "aes_128.pdf"}) {
    auto doc = RawDocument::load_with_password(fixture(file), "user", counting.runner());
    ASSERT_TRUE(doc.ok()) << file;
  }
  EXPECT_EQ(*counting.calls, 0u);
}

// An object stream of one object padded with white space to `decoded` bytes once decoded,
// stored under the filter ("/FlateDecode", "/ASCIIHexDecode" or none). The loader does not read
// the object numbers of an object stream's header, so every stream lists its object as 1 and
// streams of one size and filter are alike: each is encoded once.
std::string padded_object_stream(size_t decoded, std::string_view filter) {
  static std::map<std::pair<size_t, std::string>, std::string> made;
  const auto key = std::pair{decoded, std::string(filter)};
  if (auto it = made.find(key); it != made.end()) return it->second;
  const std::string header = "1 0 ";
  std::string data = header + "(kept)";
  data.resize(decoded, ' ');
  if (filter == "/FlateDecode") {
    data = tavlo_test::deflated(data);
  } else if (filter == "/ASCIIHexDecode") {
    std::string hex;
    hex.reserve(data.size() * 2);
    constexpr char kDigits[] = "0123456789abcdef";
    for (unsigned char b : data) {
      hex += kDigits[b >> 4];
      hex += kDigits[b & 15];
    }
    data = std::move(hex);
  }
  const std::string filter_entry = filter.empty() ? "" : fmt::format("/Filter {} ", filter);
  return made[key] =
             fmt::format("<< /Type /ObjStm /N 1 /First {} {}/Length {} >>\nstream\n{}\nendstream",
                         header.size(), filter_entry, data.size(), data);
}

// The object streams of a file draw from one allowance in order, and which of them it refuses
// stays the same when they are decoded side by side: streams that fit a share of it, streams
// larger than a share, a refused stream followed by a smaller one that fits, and streams after
// the allowance ran out.
TEST(RawDocument, ObjectStreamsShareOneAllowanceInOrderWhenSpread) {
  static_assert(limits::kMaxStreamOutput == size_t{256} << 20,
                "the stream sizes below are chosen against this allowance");
  struct Stream {
    size_t decoded;
    std::string_view filter;
    bool kept;
  };
  std::vector<Stream> streams(60, Stream{4'000'000, "/FlateDecode", true});
  for (const Stream s : {
           Stream{20'000'000, "/FlateDecode", true},   // past a share, within what remains
           Stream{8'000'000, "/FlateDecode", true},    // leaves 435,456 bytes
           Stream{500'000, "/ASCIIHexDecode", false},  // refused before it draws anything
           Stream{400'000, "/FlateDecode", true},      // still fits: leaves 35,456
           Stream{40'000, "/FlateDecode", false},      // draws what remains and fails
           Stream{1'000, "", true},                    // plain: draws nothing
           Stream{100, "/FlateDecode", false},
       }) {
    streams.push_back(s);
  }
  PdfBuilder b;
  b.objects[1] = "<< /Type /Catalog >>";
  for (uint32_t k = 0; k < streams.size(); ++k) {
    b.objects[100 + k] = padded_object_stream(streams[k].decoded, streams[k].filter);
    b.packed[1000 + k] = {100 + k, 0};
  }
  for (uint32_t n = 0; n < 2100; ++n) b.objects[5000 + n] = fmt::format("{}", n);
  const std::string file = b.with_xref_stream(9999);

  auto serial = load(file);
  ASSERT_TRUE(serial.ok()) << serial.error().message();
  size_t refused = 0;
  for (uint32_t k = 0; k < streams.size(); ++k) {
    EXPECT_EQ(serial->get({1000 + k, 0}) != nullptr, streams[k].kept) << k;
    refused += streams[k].kept ? 0 : 1;
  }
  EXPECT_EQ(serial->skipped(), refused);
  auto spread = RawDocument::load_with_password(bytes(file), {}, tavlo_test::thread_runner(4));
  tavlo_test::expect_same_load(serial, spread, "threads");
}

// Every corpus file loads alike on one thread and spread over jobs.
TEST(RawDocument, CorpusLoadsAlikeSpreadOverJobs) {
  const char* env = std::getenv("TAVLO_CORPUS_DIR");
  const std::filesystem::path root = env != nullptr ? env : TAVLO_CORPUS_DIR;
  if (!std::filesystem::is_directory(root)) GTEST_SKIP() << "no corpus at " << root;
  const JobRunner runner = tavlo_test::thread_runner(3);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (!entry.is_regular_file() || entry.path().extension() != ".pdf") continue;
    const std::vector<uint8_t> data =
        tavlo_test::read_file(entry.path()).value_or(std::vector<uint8_t>{});
    const auto password = tavlo_test::corpus_password(entry.path().filename().string());
    tavlo_test::expect_same_load(RawDocument::load_with_password(data, password),
                                 RawDocument::load_with_password(data, password, runner),
                                 entry.path().string());
  }
}

}  // namespace
}  // namespace tavlo::parser::raw
