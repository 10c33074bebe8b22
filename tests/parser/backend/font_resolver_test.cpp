/*
 * Builds small PDF files in memory, looks up fonts in their page and form resources, and compares
 * what the font resolver makes of them with expected values. The static lookup yields a font with
 * its key; encodings, decoded text, styles and advances are then asked of a resolver instance,
 * which keeps answers in shared caches behind per-thread memos. Counters for shared lookups and
 * cache entries let the memo tests tell a remembered answer from a repeated search. The last tests
 * take the same questions through the raw back end and to PDF files on disk. Most tests build a
 * new resolver for each document, so an answer for one object 10 cannot stand in for another.
 */
#include "tavlo/parser/backend/font_resolver.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/fixtures.h"
#include "support/pdf_builder.h"
#include "tavlo/limits.h"
#include "tavlo/parser/backend/raw_backend.h"

namespace tavlo::parser::backend {
namespace {

using glyph_metrics::GlyphAdvance;
using raw::ObjectId;
using raw::RawDocument;

// Returns a view, not a copy, so the string must outlive the use of the span. A temporary passed
// inside a call expression lives until that call has returned, which is how the tests below use
// it.
std::span<const uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// /Length counts the data bytes alone; the line feed written before endstream is outside it. For
// "abc" the dictionary says 3. Data may therefore hold binary bytes, such as a whole TrueType
// file.
std::string stream(std::string_view dict, std::string_view data) {
  return fmt::format("<< {} /Length {} >>\nstream\n{}\nendstream", dict, data.size(), data);
}

// Wraps the smallest CMap text the tests need: one codespace range and one bfchar block. `bfchars`
// is a flat list of pairs, so "<41> <0058> <42> <0059>" maps 0x41 to X and 0x42 to Y. No count is
// written before beginbfchar, so these tests depend on the reader doing without it.
std::string to_unicode(std::string_view codespace, std::string_view bfchars) {
  return stream("", fmt::format("begincmap\n1 begincodespacerange {} endcodespacerange\n"
                                "beginbfchar {} endbfchar\nendcmap",
                                codespace, bfchars));
}

// A one-page document: catalog 1, page tree 2, page 3. `objects` adds or replaces objects.
RawDocument make_doc(const std::map<uint32_t, std::string>& objects) {
  tavlo_test::PdfBuilder b;
  b.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
  b.objects[2] = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
  b.objects[3] = "<< /Type /Page /Parent 2 0 R /Resources << /Font << /F1 10 0 R >> >> >>";
  // Runs after the defaults are set, so an entry numbered 1, 2 or 3 replaces the standard object
  // completely; a test that passes its own page 3 must write /Parent and /Resources again.
  for (const auto& [num, body] : objects) b.objects[num] = body;
  const std::string file = b.classic();
  auto doc = RawDocument::load_with_password(bytes_of(file), std::nullopt);
  // Throws because the function returns a value, and the ASSERT macros of GoogleTest work only in
  // functions returning void. The exception fails the running test with the parser's message.
  if (!doc.ok()) throw std::runtime_error(doc.error().message());
  return std::move(doc).value();
}

// A document whose page shows font /F1 = object 10, with further objects from 11 on.
RawDocument font_doc(const std::string& font, const std::vector<std::string>& extra = {}) {
  std::map<uint32_t, std::string> objects{{10, font}};
  // The position in `extra` gives the object number: the first entry is object 11, the second 12.
  // Reordering a list therefore changes what "12 0 R" means in the font that refers to it.
  for (size_t i = 0; i < extra.size(); ++i) objects[static_cast<uint32_t>(11 + i)] = extra[i];
  return make_doc(objects);
}

// The scope of plain page content: no form, and page object 3 as make_doc numbers it. Scopes for
// content inside a form name the form first and the page second.
const ResourceScope kResolverPage{std::nullopt, ObjectId{3, 0}};

// Gives "no font found" and "font without a readable name" different texts, so a failed
// expectation shows which of the two happened. The name is copied into a string, so the result
// does not depend on the document.
std::string base_font_of(const RawDocument& doc, const std::optional<FoundFont>& found) {
  if (!found) return "<none>";
  return std::string(found->font.base_font(doc).value_or("<no name>"));
}

// ---------------------------------------------------------------------------------------------
// Finding fonts

TEST(FindFont, ScopesAndKeys) {
  // Layers three resource dictionaries so that every name tests one rule: object 21 belongs to the
  // form, object 20 to the page, and the one in object 2 is inherited through the page tree. /F6
  // is written inline in all three, and /F4 is usable only in the farthest one.
  const RawDocument doc = make_doc({
      {2,
       "<< /Type /Pages /Kids [3 0 R] /Count 1 /Resources << /Font << /F4 13 0 R "
       "/F6 << /BaseFont /Inherited >> >> >> >>"},
      {3, "<< /Type /Page /Parent 2 0 R /Resources 20 0 R >>"},
      {20,
       "<< /Font << /F1 10 0 R /F2 11 0 R /F3 11 0 R /F4 7 /F5 14 0 R "
       "/F6 << /BaseFont /InlinePage >> /F7 15 0 R >> >>"},
      {4, stream("/Type /XObject /Subtype /Form /Resources << /Font 21 0 R >>", "")},
      {21, "<< /F1 12 0 R /F6 << /BaseFont /InlineForm >> >>"},
      {10, "<< /Type /Font /BaseFont /PageF1 >>"},
      {11, "<< /Type /Font /BaseFont /Shared >>"},
      {12, "<< /Type /Font /BaseFont /FormF1 >>"},
      {13, "<< /Type /Font /BaseFont /FarF4 >>"},
      {14, stream("/Type /Font /BaseFont /StreamFont", "")},
      {15, "<< /Type /Font /BaseFont /Dangling /X 99 0 R >>"},
  });
  // Content of form 4 shown on page 3: names are sought in the form first and then in the page's
  // resources.
  const ResourceScope form{ObjectId{4, 0}, ObjectId{3, 0}};
  struct Case {
    ResourceScope scope;
    std::string name;
    std::string base_font;
    // Empty where no font is expected, which lets one comparison cover both a wrong key and a font
    // that should not have been found.
    std::optional<FontKey> key;
    const char* what;
  };
  // From the form, /F2 is missing in object 21 and found in object 20 as object 11. For /F4 the
  // page has the integer 7, so the search goes up to object 2 and finds 13. The owner in an inline
  // key is the nearest enclosing object with a number: 20 for the page's /F6, because /Font lies
  // inside it, but 21 for the form's, because /Font there is an object of its own and not part of
  // form 4.
  const Case cases[] = {
      {kResolverPage, "F1", "PageF1", FontKey::ref({10, 0}), "page font"},
      {form, "F1", "FormF1", FontKey::ref({12, 0}), "the form's own font comes first"},
      {form, "F2", "Shared", FontKey::ref({11, 0}), "the page's font from inside a form"},
      {kResolverPage, "F2", "Shared", FontKey::ref({11, 0}), "one object under two names..."},
      {kResolverPage, "F3", "Shared", FontKey::ref({11, 0}), "...is one key"},
      {kResolverPage, "F4", "FarF4", FontKey::ref({13, 0}),
       "an integer entry lets the search go on"},
      {kResolverPage, "F5", "<none>", std::nullopt, "a stream is not a font"},
      {kResolverPage, "F6", "InlinePage", FontKey::inline_font("F6", {20, 0}),
       "inline font owned by the referenced resource dictionary"},
      {form, "F6", "InlineForm", FontKey::inline_font("F6", {21, 0}),
       "inline font owned by the referenced /Font dictionary"},
      {kResolverPage, "F7", "Dangling", FontKey::ref({15, 0}),
       "a font with a dangling entry is fine"},
      {kResolverPage, "F8", "<none>", std::nullopt, "undefined name"},
  };
  for (const Case& c : cases) {
    const auto found = RawFontResolver::find_font(doc, c.scope, c.name);
    EXPECT_EQ(base_font_of(doc, found), c.base_font) << c.what;
    // Both arms are turned into optionals so that a missing font compares equal to an expected
    // missing key, and the key is not read when nothing was found.
    EXPECT_EQ(found ? std::optional<FontKey>(found->key) : std::nullopt, c.key) << c.what;
  }
}

// The page and its parent both write a font inline under the name /F1, so neither font has an
// object number of its own. Name and owner together must keep them apart, or a cache would give
// one font's answers for the other.
TEST(FindFont, InheritedAndInlineKeysDiffer) {
  const RawDocument doc = make_doc({
      {2,
       "<< /Type /Pages /Kids [3 0 R] /Count 1 /Resources << /Font << /F1 << /BaseFont /Up >> "
       ">> >> >>"},
      {3,
       "<< /Type /Page /Parent 2 0 R /Resources << /Font << /F1 << /BaseFont /Own >> >> >> "
       "/Contents 5 0 R >>"},
      {4, stream("/Subtype /Form", "")},
  });
  const auto page = RawFontResolver::find_font(doc, kResolverPage, "F1");
  ASSERT_TRUE(page);
  EXPECT_EQ(base_font_of(doc, page), "Own");
  // The resources are written inside the page itself, so the owner is page object 3.
  EXPECT_EQ(page->key, FontKey::inline_font("F1", {3, 0}));
  // The same name in the parent's resources is another font with another key.
  EXPECT_NE(page->key, FontKey::inline_font("F1", {2, 0}));
  // A reference to object 5 and a font written inside object 5 share an object id; the kind of key
  // has to take part in the comparison.
  EXPECT_NE(FontKey::ref({5, 0}), FontKey::inline_font("F1", {5, 0}));
  // A hash table would allow two unequal keys to share a hash. This demands more: the two kinds
  // must hash differently for the same object.
  EXPECT_NE(FontKeyHash()(FontKey::ref({5, 0})), FontKeyHash()(FontKey::inline_font("", {5, 0})));
}

// Keys are equal exactly when their variants are: the same kind, the same object, name and owner.
TEST(FindFont, KeysCompareAsTheirVariants) {
  // The entries are pairwise different, many of the pairs in a single part: generation, object
  // number, kind, owner or name. The loops can therefore use "same index" as the expected answer
  // for "equal".
  const std::vector<FontKey> keys = {
      FontKey::ref({5, 0}),
      FontKey::ref({5, 1}),
      FontKey::ref({6, 0}),
      FontKey::inline_font("F1", {5, 0}),
      FontKey::inline_font("F1", {6, 0}),
      FontKey::inline_font("F2", {5, 0}),
      FontKey::inline_font("", {5, 0}),
  };
  // Runs over the full square instead of half of it, so a comparison that gives different results
  // in the two directions is caught too.
  for (size_t a = 0; a < keys.size(); ++a) {
    for (size_t b = 0; b < keys.size(); ++b) {
      EXPECT_EQ(keys[a] == keys[b], a == b) << a << " " << b;
      EXPECT_EQ(keys[a] == keys[b], keys[a].value == keys[b].value) << a << " " << b;
      // Compares with a fresh copy, so equality may not rest on both sides being the same object
      // in memory.
      EXPECT_EQ(keys[a] == FontKey(keys[b]), a == b) << a << " copy of " << b;
    }
  }
}

// The remembered lookup must give what a fresh walk gives, whatever the thread asked before:
// another scope, another document with the same object numbers, another resolver over the same
// document, or more names than the memo keeps.
TEST(FindFont, RememberedAnswersFollowScopeDocumentAndResolver) {
  // Both documents use page object 3, and object 11 exists in both with different names. A memo
  // that told lookups apart by object numbers alone would answer one document with the other's
  // font.
  const RawDocument first = make_doc({
      {3,
       "<< /Type /Page /Parent 2 0 R /Resources << /Font << /F1 10 0 R /F2 << /BaseFont "
       "/InlineFirst >> >> >> >>"},
      {4, stream("/Subtype /Form /Resources << /Font << /F1 11 0 R >> >>", "")},
      {10, "<< /Type /Font /BaseFont /FirstPage >>"},
      {11, "<< /Type /Font /BaseFont /FirstForm >>"},
  });
  const RawDocument second = make_doc({
      {3, "<< /Type /Page /Parent 2 0 R /Resources << /Font << /F1 11 0 R >> >> >>"},
      {11, "<< /Type /Font /BaseFont /SecondPage >>"},
  });
  const ResourceScope form{ObjectId{4, 0}, ObjectId{3, 0}};
  RawFontResolver one;
  RawFontResolver other;
  struct Case {
    const RawFontResolver* resolver;
    const RawDocument* doc;
    ResourceScope scope;
    std::string name;
    const char* expected;
  };
  // The order of the rows is part of the test, because the thread's memory carries over from one
  // to the next. Successive rows change the scope, go back, change the name, then the document,
  // then the resolver. The /F2 row for the second document expects nothing right after /F2 was
  // found in the first, and the last row returns to the starting question.
  const Case cases[] = {
      {&one, &first, kResolverPage, "F1", "FirstPage"},
      {&one, &first, form, "F1", "FirstForm"},
      {&one, &first, kResolverPage, "F1", "FirstPage"},
      {&one, &first, kResolverPage, "F2", "InlineFirst"},
      {&one, &second, kResolverPage, "F1", "SecondPage"},
      {&one, &second, kResolverPage, "F2", "<none>"},
      {&other, &first, kResolverPage, "F2", "InlineFirst"},
      {&one, &first, kResolverPage, "F1", "FirstPage"},
  };
  for (const Case& c : cases) {
    const auto found = c.resolver->find_font_memo(*c.doc, c.scope, c.name);
    EXPECT_EQ(base_font_of(*c.doc, found), c.expected) << c.name;
    // The static lookup walks the resources anew and serves as the reference for the key, which
    // the base font name alone would not check.
    const auto fresh = RawFontResolver::find_font(*c.doc, c.scope, c.name);
    EXPECT_EQ(found ? std::optional<FontKey>(found->key) : std::nullopt,
              fresh ? std::optional<FontKey>(fresh->key) : std::nullopt)
        << c.name;
  }
  // Past the memo's size its oldest fonts give way; answers stay right.
  for (size_t i = 0; i < 3 * limits::kFoundFontMemoEntries; ++i) {
    // None of these names is in the resources, so the loop also shows that a crowded memo does not
    // turn a missing font into a found one.
    EXPECT_FALSE(one.find_font_memo(first, kResolverPage, fmt::format("G{}", i)));
  }
  // Holds whether /F1 is still remembered or has to be searched for again; the test fixes the
  // answer, not the way to it.
  EXPECT_EQ(base_font_of(first, one.find_font_memo(first, kResolverPage, "F1")), "FirstPage");
}

// Checks four questions about one font that each follow references differently. A wrong answer to
// the first, whether the font is composite, would send later decoding down the wrong path.
TEST(FontRefTests, CompositeIdentityDescendantStandard) {
  struct Case {
    std::string font;
    bool composite;
    // True for the exact names Identity-H and Identity-V, whether written directly or behind a
    // reference.
    bool identity;
    bool has_descendant;
    std::optional<core14::StandardFont> standard;
    const char* what;
  };
  // The expected value both for the plain name and for "ABCDEF+Arial,Bold", where the subset
  // prefix is dropped and the alias leads to the same standard font.
  const auto helvetica_bold = core14::StandardFont::from_base_font("Helvetica-Bold");
  // A font counts as composite when /Subtype is directly /Type0 or when a /DescendantFonts key is
  // present, even with the value null. /Subtype is not followed through a reference: object 12 is
  // /Type0 and object 15 is /Type1, yet the fonts that point to them are neither composite nor
  // standard. /Encoding is followed, as object 13 shows.
  const Case cases[] = {
      {"<< /Subtype /Type0 /Encoding /Identity-H /DescendantFonts [11 0 R] >>", true, true, true,
       std::nullopt, "a plain Type0 font"},
      {"<< /Subtype 12 0 R >>", false, false, false, std::nullopt,
       "/Subtype as a reference to /Type0 is not read"},
      {"<< /Subtype /Type1 /DescendantFonts null >>", true, false, false, std::nullopt,
       "/DescendantFonts null is composite but has no descendant"},
      {"<< /Subtype /Type0 /DescendantFonts [] /Encoding 13 0 R >>", true, true, false,
       std::nullopt, "/Encoding by reference to /Identity-V"},
      {"<< /Subtype /Type0 /Encoding /Identity-Hx /DescendantFonts [14 0 R] >>", true, false, true,
       std::nullopt, "/Identity-Hx is not identity; a stream descendant counts"},
      {"<< /Subtype /Type1 /BaseFont /Helvetica-Bold /FontDescriptor << /FontFile 14 0 R >> >>",
       false, false, false, helvetica_bold, "standard font even with a program"},
      {"<< /Subtype /TrueType /BaseFont /ABCDEF+Arial,Bold >>", false, false, false, helvetica_bold,
       "subset alias"},
      {"<< /Subtype /Type3 /BaseFont /Helvetica >>", false, false, false, std::nullopt,
       "Type3 fonts are never standard"},
      {"<< /Subtype 15 0 R /BaseFont /Helvetica >>", false, false, false, std::nullopt,
       "/Subtype as a reference"},
  };
  for (const Case& c : cases) {
    // These become objects 11 to 15 for every row, used or not: a CIDFontType2 dictionary, the
    // name /Type0, the name /Identity-V, a stream, and the name /Type1.
    const RawDocument doc =
        font_doc(c.font, {"<< /Subtype /CIDFontType2 >>", "/Type0", "/Identity-V",
                          stream("/Subtype /CIDFontType0", ""), "/Type1"});
    const auto found = RawFontResolver::find_font(doc, kResolverPage, "F1");
    // The checks below read through `found`, so a missing font has to end the test here.
    ASSERT_TRUE(found) << c.what;
    EXPECT_EQ(found->font.is_composite(), c.composite) << c.what;
    EXPECT_EQ(found->font.has_identity_cmap(doc), c.identity) << c.what;
    // A null pointer is the sign for "no descendant". An empty array and a null entry both give
    // it, while a stream in the array gives its dictionary.
    EXPECT_EQ(RawFontResolver::cid_font_dict(doc, found->font) != nullptr, c.has_descendant)
        << c.what;
    EXPECT_EQ(RawFontResolver::standard_font(doc, found->font), c.standard) << c.what;
  }
}

// ---------------------------------------------------------------------------------------------
// Encodings of simple fonts

TEST(EncodingMaps, FromFontDictionaries) {
  // One row per rule for choosing the base table and laying /Differences over it. Only the listed
  // codes are compared, so each row names the few codes that tell the possible tables apart.
  struct Case {
    std::string font;
    // code -> expected character (0: no character); empty list: no map at all.
    std::vector<std::pair<uint8_t, char32_t>> codes;
    const char* what;
  };
  // Without a /BaseEncoding the base is StandardEncoding, where 0x27 is a curly quote, or the
  // font's own table for Symbol, where 0x61 is alpha. In [254 /a /b /c] the names take 254, 255
  // and 256, and the last is dropped. In [65 66.0 /x] the real does not move the position, so x
  // lands on 65. /Encoding and /Differences may be references, but a referenced /BaseEncoding
  // counts as absent.
  const Case cases[] = {
      {"<< /Subtype /Type1 /BaseFont /Symbol >>", {}, "no /Encoding: no map"},
      {"<< /Subtype /Type1 /Encoding /Identity-H >>", {}, "an unknown name: no map"},
      {"<< /Subtype /Type1 /BaseFont /Symbol /Encoding /WinAnsiEncoding >>",
       {{0x61, U'a'}, {0x80, U'€'}},
       "a named encoding wins over the Symbol font"},
      {"<< /Subtype /Type1 /BaseFont /MyFont /Encoding << /Differences [65 /B /C] >> >>",
       {{65, U'B'}, {66, U'C'}, {0x27, U'’'}},
       "differences over StandardEncoding"},
      {"<< /Subtype /Type1 /Encoding << /BaseEncoding /MacRomanEncoding /Differences [128 /Euro] "
       ">> >>",
       {{0x80, U'€'}, {0x8A, U'ä'}},
       "MacRoman with a difference"},
      {"<< /Subtype /Type1 /BaseFont /Symbol /Encoding << /BaseEncoding 11 0 R "
       "/Differences [65 /B] >> >>",
       {{65, U'B'}, {0x61, U'α'}},
       "a referenced /BaseEncoding is not followed: Symbol's own"},
      {"<< /Subtype /Type1 /Encoding << /Differences [254 /a /b /c] >> >>",
       {{254, U'a'}, {255, U'b'}},
       "codes past 255 are dropped"},
      {"<< /Subtype /Type1 /Encoding << /Differences [65 /g1234] >> >>",
       {{65, U'A'}},
       "an unknown glyph keeps the base entry"},
      {"<< /Subtype /Type1 /Encoding << /Differences [65 66.0 /x] >> >>",
       {{65, U'x'}},
       "a real in /Differences is ignored"},
      {"<< /Subtype /Type1 /Encoding 12 0 R >>", {{0x80, U'€'}}, "encoding by reference"},
      {"<< /Subtype /Type1 /Encoding << /Differences 13 0 R >> >>",
       {{66, U'A'}},
       "differences by reference"},
  };
  for (const Case& c : cases) {
    // Objects 11, 12 and 13 hold the two encoding names and a differences array for the rows that
    // use references.
    const RawDocument doc = font_doc(c.font, {"/MacRomanEncoding", "/WinAnsiEncoding", "[66 /A]"});
    const RawFontResolver resolver;
    const auto found = RawFontResolver::find_font(doc, kResolverPage, "F1");
    ASSERT_TRUE(found) << c.what;
    const auto map = resolver.get_encoding_map(doc, *found);
    // "No map" is a null pointer, which is not the same as a map without entries: a caller can
    // tell that the font declares no encoding it could use.
    if (c.codes.empty()) {
      EXPECT_EQ(map, nullptr) << c.what;
      continue;
    }
    ASSERT_NE(map, nullptr) << c.what;
    for (const auto& [code, ch] : c.codes) {
      EXPECT_EQ(map->get(code), std::optional<char32_t>(ch)) << c.what << " code " << int(code);
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Text decoding

struct DecodeCase {
  std::string font;
  std::vector<std::string> extra;  // objects 11, 12, ...
  // A std::string and not a C string, because two-byte codes contain zero bytes. Such rows pass
  // the length explicitly, or the text would end at the first zero.
  std::string bytes;
  std::string text;
  // Tells whether the text may be used; when it is not kTextStands the rows expect empty text.
  uint8_t status;
  const char* what;
};

// Left without its closing brackets on purpose, so that a test can append more entries; whoever
// uses it must add " >>".
const std::string kWinAnsi = "<< /Subtype /Type1 /BaseFont /MyFont /Encoding /WinAnsiEncoding";
// A single dictionary entry, not a dictionary, to be placed inside a descendant font. It names the
// character collection through which CIDs can be read as characters.
const std::string kJapan1 = "/CIDSystemInfo << /Registry (Adobe) /Ordering (Japan1) >>";

// Walks the chain of sources that can turn bytes into text, one row for each source or for a step
// past it. The expected texts are chosen so that the neighbouring source would give a different
// result.
TEST(DecodeText, EveryKindOfFont) {
  // Maps A to X and B to Y and leaves C unmapped. For "AC" the simple font fills the gap from its
  // encoding and gives "XC"; the composite font has no such merge and gives "X".
  const std::string tu_one_byte = to_unicode("<00> <FF>", "<41> <0058> <42> <0059>");
  // With the embedded CMap, H is 0x48 and becomes CID 0x48 - 0x20 + 1 = 41, which Japan1 reads as
  // H again. The bytes 04 65 are CID 1125, the same character that 88 9F selects through the
  // 90ms-RKSJ table. An empty string stands in a simple font but is unresolved in a composite one.
  // Literals such as "\x01\x02" "A" are split because a hex escape runs on through every following
  // hex digit.
  const DecodeCase cases[] = {
      {kWinAnsi + " /ToUnicode 11 0 R >>",
       {tu_one_byte},
       "AC",
       "XC",
       kTextStands,
       "one-byte ToUnicode merged with the encoding"},
      {"<< /Subtype /Type0 /Encoding /WinAnsiEncoding /ToUnicode 11 0 R /DescendantFonts [12 0 R] "
       ">>",
       {tu_one_byte, "<< /Subtype /CIDFontType0 >>"},
       "AC",
       "X",
       kTextStands,
       "no merge in a composite font"},
      // A mapped code above 0xFF keeps the map at two-byte codes, so "AB" is the one code 0x4142
      // and the map's own step (which merges the encoding only into one-byte maps) reads nothing.
      {kWinAnsi + " /ToUnicode 11 0 R >>",
       {to_unicode("<0000> <FFFF>", "<0101> <0058>")},
       "AB",
       "AB",
       kTextStands,
       "a ToUnicode map that yields nothing lets the next step decode"},
      {"<< /Subtype /Type1 /BaseFont /MyFont /ToUnicode 11 0 R >>",
       {stream("", "garbage")},
       "Hi",
       "Hi",
       kTextStands,
       "a ToUnicode stream without mappings"},
      {"<< /Subtype /Type1 /BaseFont /Symbol >>",
       {},
       "a",
       "α",
       kTextStands,
       "Symbol's built-in encoding after the plain decoding passed"},
      {"<< /Subtype /Type1 /BaseFont /Times-Roman >>",
       {},
       "`'",
       "‘’",
       kTextStands,
       "a Latin standard font reads StandardEncoding"},
      {"<< /Subtype /Type1 /BaseFont /MyFont >>",
       {},
       "\x01\x02"
       "A",
       "",
       kBinaryDensity,
       "garbage without any encoding"},
      {"<< /Subtype /Type1 /BaseFont /MyFont >>",
       {},
       "",
       "",
       kTextStands,
       "an empty string in a simple font"},
      {"<< /Subtype /Type0 /Encoding /Identity-H /DescendantFonts [11 0 R] >>",
       {"<< /Subtype /CIDFontType2 >>"},
       "",
       "",
       kCompositeUnresolved,
       "an empty string in a composite font"},
      {"<< /Subtype /Type0 /Encoding /Identity-H /DescendantFonts [11 0 R] >>",
       {"<< /Subtype /CIDFontType2 /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) >> "
        ">>"},
       std::string("\x00\x41", 2),
       "",
       kCompositeUnresolved,
       "nothing reads an Identity font"},
      {"<< /Subtype /Type0 /Encoding /Identity-H /DescendantFonts [11 0 R] >>",
       {"<< /Subtype /CIDFontType0 " + kJapan1 + " >>"},
       std::string("\x00\x00\x04\x65", 4),
       "亜",
       kTextStands,
       "Identity font read through the Japan1 collection"},
      {"<< /Subtype /Type0 /Encoding /UniJIS-UCS2-H /DescendantFonts [11 0 R] >>",
       {"<< /Subtype /CIDFontType0 " + kJapan1 + " >>"},
       std::string("\x30\x42\x00\x41", 4),
       "あA",
       kTextStands,
       "a predefined Unicode CMap gives the characters"},
      {"<< /Subtype /Type0 /Encoding /90ms-RKSJ-H /DescendantFonts [11 0 R] >>",
       {"<< /Subtype /CIDFontType0 " + kJapan1 + " >>"},
       "\x88\x9F",
       "亜",
       kTextStands,
       "a predefined byte-table CMap gives CIDs of the collection"},
      {"<< /Subtype /Type0 /Encoding 12 0 R /DescendantFonts [11 0 R] >>",
       {"<< /Subtype /CIDFontType0 " + kJapan1 + " >>",
        stream("",
               "begincodespacerange <00> <FF> endcodespacerange\n"
               "begincidrange <20> <7E> 1 endcidrange")},
       "Hi",
       "Hi",
       kTextStands,
       "an embedded CMap to Japan1 CIDs"},
      {"<< /Subtype /Type0 /Encoding 12 0 R /DescendantFonts [11 0 R] >>",
       {"<< /Subtype /CIDFontType0 >>", stream("",
                                               "begincodespacerange <00> <FF> endcodespacerange\n"
                                               "begincidrange <20> <7E> 500 endcidrange")},
       "Hi\x01",
       "Hi",
       kTextStands,
       "without a collection, printable single bytes stand"},
      {"<< /Subtype /Type0 /Encoding /Identity-H /DescendantFonts [11 0 R] /ToUnicode 12 0 R >>",
       {"<< /Subtype /CIDFontType2 >>", to_unicode("<0000> <FFFF>", "<0024> <0041>")},
       std::string("\x00\x24", 2),
       "A",
       kTextStands,
       "Identity font with a ToUnicode map"},
      {"<< /Subtype /Type1 /BaseFont /MyFont /Encoding << /Differences [65 /B /C] >> >>",
       {},
       "AB",
       "BC",
       kTextStands,
       "differences"},
      {"<< /Subtype /Type1 /BaseFont /MyFont /Encoding /Foo >>",
       {},
       "caf\xC3\xA9",
       "café",
       kTextStands,
       "valid UTF-8 bytes without an encoding"},
      {"<< /Subtype /Type1 /BaseFont /MyFont >>",
       {},
       "caf\xE9",
       "café",
       kTextStands,
       "Latin-1 bytes without an encoding"},
  };
  for (const DecodeCase& c : cases) {
    const RawDocument doc = font_doc(c.font, c.extra);
    // A new resolver for every row: the font is object 10 in each document, so all rows share one
    // font key.
    const RawFontResolver resolver;
    const auto [text, status] = resolver.decode_text(doc, kResolverPage, "F1", bytes_of(c.bytes));
    EXPECT_EQ(text, c.text) << c.what;
    // Cast to int because a uint8_t would be printed as a character in a failure message.
    EXPECT_EQ(int(status), int(c.status)) << c.what;
  }
}

// Every source of the chain that is present but reads nothing for the bytes hands them on to the
// next one instead of answering with empty text.
TEST(DecodeText, ASourceThatReadsNothingHandsOn) {
  const std::string ttf = tavlo_test::read_fixture_text("font/dejavu_cmap_subset.ttf");
  // Without the font data, the row about the missing glyph could still pass through the Japan1
  // collection and would say nothing about the cmap step.
  ASSERT_FALSE(ttf.empty());
  // Only the readable head of a Type 1 program, up to eexec, with one encoding entry: code 65 is
  // the glyph Alpha. It is enough to show the encoding being read without any outlines.
  const std::string type1 =
      stream("", "/Encoding 256 array dup 65 /Alpha put readonly def currentfile eexec");
  // Names no /Encoding and no standard font, so the embedded program is the one source left before
  // the bytes are read as they are.
  const std::string with_program = "<< /Subtype /Type1 /BaseFont /MyFont /FontDescriptor 11 0 R >>";
  // In the Alpha row the expected text is the Greek capital letter, which looks like the Latin A
  // of the input. The 0xE4 rows rely on StandardEncoding having no entry there, and a lone 0xE4 is
  // not valid UTF-8, so the final step reads it as Latin-1. Composite fonts have no such last
  // step: CID 0 and the unmapped code 0x01 end as kCompositeUnresolved.
  const DecodeCase cases[] = {
      // The subset's cmap has no glyph 0x0465; the Japan1 collection reads it as a CID.
      {"<< /Subtype /Type0 /Encoding /Identity-H /DescendantFonts [11 0 R] >>",
       {"<< /Subtype /CIDFontType2 " + kJapan1 + " /FontDescriptor 12 0 R >>",
        "<< /Type /FontDescriptor /FontFile2 13 0 R >>", stream("", ttf)},
       std::string("\x04\x65", 2),
       "亜",
       kTextStands,
       "an embedded TrueType cmap without the glyph"},
      {"<< /Subtype /Type0 /Encoding 12 0 R /DescendantFonts [11 0 R] >>",
       {"<< /Subtype /CIDFontType0 >>", stream("",
                                               "begincodespacerange <00> <FF> endcodespacerange\n"
                                               "begincidrange <20> <7E> 500 endcidrange")},
       "\x01",
       "",
       kCompositeUnresolved,
       "an embedded CMap whose codes read as nothing"},
      {"<< /Subtype /Type0 /Encoding /Identity-H /DescendantFonts [11 0 R] >>",
       {"<< /Subtype /CIDFontType0 " + kJapan1 + " >>"},
       std::string("\x00\x00", 2),
       "",
       kCompositeUnresolved,
       "an Identity font whose CID the collection does not map"},
      {"<< /Subtype /Type1 /BaseFont /MyFont /Encoding << /Differences [65 /B] >> >>",
       {},
       "\xE4",
       "ä",
       kTextStands,
       "an encoding without the code"},
      {with_program,
       {"<< /Type /FontDescriptor /FontFile 12 0 R >>", type1},
       "A",
       "Α",
       kTextStands,
       "the embedded program's own encoding"},
      {with_program,
       {"<< /Type /FontDescriptor /FontFile 12 0 R >>", type1},
       "B",
       "B",
       kTextStands,
       "an embedded program's encoding without the code"},
      {"<< /Subtype /Type1 /BaseFont /Times-Roman >>",
       {},
       "\xE4",
       "ä",
       kTextStands,
       "a standard font's built-in encoding without the code"},
  };
  for (const DecodeCase& c : cases) {
    const RawDocument doc = font_doc(c.font, c.extra);
    const RawFontResolver resolver;
    const auto [text, status] = resolver.decode_text(doc, kResolverPage, "F1", bytes_of(c.bytes));
    EXPECT_EQ(text, c.text) << c.what;
    EXPECT_EQ(int(status), int(c.status)) << c.what;
  }
}

// With no font there is no encoding to ask, so the bytes are judged alone: by a byte order mark,
// by their validity as text and by their share of control characters.
TEST(DecodeText, UndefinedFontReadsTheBytes) {
  const RawDocument doc = font_doc("<< /Subtype /Type1 /BaseFont /Symbol >>");
  const RawFontResolver resolver;
  struct Case {
    std::string bytes;
    std::string text;
    uint8_t status;
  };
  // Two control characters of three are about 0.67, above the limit, so the text is dropped. Three
  // of ten are exactly 0.3 and stay, control characters included, because the limit itself is
  // allowed. Tabs and line ends do not count. FE FF marks big-endian UTF-16, so 00 48 00 69 reads
  // as "Hi".
  const Case cases[] = {
      {"Hi", "Hi", kTextStands},
      {"\x01\x02"
       "A",
       "", kBinaryDensity},  // 2 of 3
      {"\x01\x02\x03"
       "abcdefg",
       "\x01\x02\x03"
       "abcdefg",
       kTextStands},  // exactly 0.3
      {"\t\n\r", "\t\n\r", kTextStands},
      {std::string("\xFE\xFF\x00H\x00i", 6), "Hi", kTextStands},
  };
  for (const Case& c : cases) {
    // The undefined /F9 must not pick up /F1's Symbol encoding.
    const auto [text, status] = resolver.decode_text(doc, kResolverPage, "F9", bytes_of(c.bytes));
    EXPECT_EQ(text, c.text) << c.bytes;
    EXPECT_EQ(int(status), int(c.status)) << c.bytes;
  }
}

// The ratio counts characters, not bytes: C2 85 is one control character, so with "a" it gives 1
// of 2. EE 80 80 is one private use character, so with "abc" it gives 1 of 4. The empty string
// must give 0 and not a division by zero.
TEST(DecodeText, GarbageRatio) {
  EXPECT_FLOAT_EQ(garbage_ratio(""), 0.0f);
  EXPECT_FLOAT_EQ(garbage_ratio("ab\x01"), 1.0f / 3.0f);
  EXPECT_FLOAT_EQ(garbage_ratio("\t\n\r"), 0.0f);
  EXPECT_FLOAT_EQ(garbage_ratio("\xC2\x85"
                                "a"),
                  0.5f);  // C1 control
  EXPECT_FLOAT_EQ(garbage_ratio("\xEE\x80\x80"
                                "abc"),
                  0.25f);                        // U+E000
  EXPECT_FLOAT_EQ(garbage_ratio("\x7F"), 0.0f);  // DELETE is not counted
  // Fixes the boundary: three of ten must not be greater than the threshold, so a change from
  // "greater" to "greater or equal" fails here.
  EXPECT_FALSE(garbage_ratio("\x01\x02\x03"
                             "abcdefg") > kGarbageRatioThreshold);
}

// The font has no ToUnicode map, no program and no encoding. "Nothing there" has to be stored like
// any other answer, or every string shown in such a font would repeat the whole search.
TEST(DecodeText, AbsentAnswersAreCached) {
  const RawDocument doc = font_doc("<< /Subtype /Type1 /BaseFont /MyFont >>");
  const RawFontResolver resolver;
  EXPECT_EQ(resolver.entry_count(FontCache::ToUnicode), 0u);
  resolver.decode_text(doc, kResolverPage, "F1", bytes_of("a"));
  // One decoding leaves one entry in each of the four caches it asked, even though none of them
  // found anything.
  EXPECT_EQ(resolver.entry_count(FontCache::ToUnicode), 1u);
  EXPECT_EQ(resolver.entry_count(FontCache::TrueType), 1u);
  EXPECT_EQ(resolver.entry_count(FontCache::Encoding), 1u);
  EXPECT_EQ(resolver.entry_count(FontCache::ProgramEncoding), 1u);
  resolver.decode_text(doc, kResolverPage, "F1", bytes_of("b"));
  // The second string has other bytes but the same font, and entries are kept per font, not per
  // text.
  EXPECT_EQ(resolver.entry_count(FontCache::ToUnicode), 1u);
}

// ---------------------------------------------------------------------------------------------
// Font lists and declared styles

TEST(PageFonts, NearestFirstWithStyles) {
  // The page writes its fonts in the order F2, F1, F0, while the expected lists have them sorted
  // by name within each level. /F3 is an integer and /F4 a stream, and neither is listed. /F1 in
  // the form hides the page's /F1.
  const RawDocument doc = make_doc({
      {3,
       "<< /Type /Page /Parent 2 0 R /Resources << /Font << /F2 11 0 R /F1 10 0 R "
       "/F0 12 0 R /F3 5 /F4 13 0 R >> >> >>"},
      {4, stream("/Subtype /Form /Resources << /Font << /F1 << /BaseFont /FormFont "
                 "/FontDescriptor << /Flags 96 >> >> >> >>",
                 "")},
      {10, "<< /BaseFont /PageFont >>"},
      {11, "<< /BaseFont (AString) /FontDescriptor 14 0 R >>"},
      {12,
       "<< /Subtype /Type0 /BaseFont /Cid /DescendantFonts [15 0 R] "
       "/FontDescriptor << /Flags 64 >> >>"},
      {13, stream("/BaseFont /AStream", "")},
      {14, "<< /Flags 32 /FontWeight 600 /ItalicAngle -12 >>"},
      {15, "<< /FontDescriptor << /Flags 262144.0 >> >>"},
  });
  const RawFontResolver resolver;
  // The form's own font comes first, followed by those of the page that it does not hide. Flags 96
  // is 64 + 32, and 64 is the italic bit. /F0 is composite, so its style comes from the
  // descendant's descriptor, where 262144 is the bold bit; its own /Flags 64 is ignored. /F2 has a
  // string as /BaseFont, which is not a name, hence "Unknown".
  const std::vector<BackendFontInfo> form = {
      {"F1", "FormFont", false, true},
      {"F0", "Cid", true, false},
      {"F2", "Unknown", true, true},
  };
  EXPECT_EQ(resolver.page_fonts(doc, ResourceScope{ObjectId{4, 0}, ObjectId{3, 0}}), form);
  const std::vector<BackendFontInfo> page = {
      {"F0", "Cid", true, false},
      {"F1", "PageFont", false, false},
      {"F2", "Unknown", true, true},
  };
  EXPECT_EQ(resolver.page_fonts(doc, kResolverPage), page);
  // The two calls meet four different fonts: the form's inline /F1 and objects 10, 11 and 12.
  // Objects 11 and 12 occur in both lists and are stored once.
  EXPECT_EQ(resolver.entry_count(FontCache::DeclaredStyle), 4u);
}

// The base font is Helvetica-Bold in each row of the table, so the rows expecting a regular style
// also show that the name is not consulted when a descriptor exists.
TEST(DeclaredStyles, DescriptorEntries) {
  struct Case {
    std::string descriptor;
    DeclaredStyle style;
  };
  // 262176 is 262144 + 32, so the bold bit is set and the italic bit is not. Either the italic bit
  // or a clear slant makes a font italic: bit 64 wins over an angle of 0, -12 is enough, -0.5 is
  // not. Weight 600 is the first that counts as bold. Reals are accepted for numbers, while a name
  // or a string in their place is ignored.
  const Case cases[] = {
      {"<< /Flags 262176 >>", {true, false}},
      {"<< /Flags 96 /ItalicAngle 0 >>", {false, true}},
      {"<< /Flags 32 /ItalicAngle -12 >>", {false, true}},
      {"<< /Flags 32 /ItalicAngle -0.5 >>", {false, false}},
      {"<< /FontWeight 600 >>", {true, false}},
      {"<< /FontWeight 599 >>", {false, false}},
      {"<< /FontWeight 700.0 >>", {true, false}},
      {"<< /Flags 262144.0 >>", {true, false}},
      {"<< /Flags /Bold /FontWeight (700) >>", {false, false}},
  };
  for (const Case& c : cases) {
    const RawDocument doc = font_doc(
        "<< /Subtype /Type1 /BaseFont /Helvetica-Bold /FontDescriptor 11 0 R >>", {c.descriptor});
    const RawFontResolver resolver;
    const auto found = RawFontResolver::find_font(doc, kResolverPage, "F1");
    ASSERT_TRUE(found);
    EXPECT_EQ(resolver.declared_style(doc, *found), c.style) << c.descriptor;
  }
  // Without a descriptor the name does not count.
  const RawDocument doc = font_doc("<< /Subtype /Type1 /BaseFont /Helvetica-BoldOblique >>");
  const RawFontResolver resolver;
  // The extra parentheses around the expected value keep the comma inside its braces from being
  // read as a separator of macro arguments.
  EXPECT_EQ(resolver.declared_style(doc, *RawFontResolver::find_font(doc, kResolverPage, "F1")),
            (DeclaredStyle{false, false}));
}

// ---------------------------------------------------------------------------------------------
// Glyph metrics

GlyphAdvance h(float advance, bool word_space = false) {
  // A horizontal advance carries no vertical metrics. The code length keeps its default, which is
  // what the rows with one-byte codes compare against.
  return {std::nullopt, advance, word_space};
}
// The arguments follow the order of the stored array: the position vector x and y, then the
// vertical displacement. The horizontal width stays a separate value, because a vertical font has
// both.
GlyphAdvance v(float advance, float vx, float vy, float w1y, bool word_space = false) {
  return {std::array<float, 3>{vx, vy, w1y}, advance, word_space};
}
// The same advances, each of a two-byte code.
std::vector<GlyphAdvance> two_byte(std::vector<GlyphAdvance> advances) {
  // Works on its own copy of the list. The code length is part of the comparison, so an advance
  // with the right width but the wrong number of bytes still fails.
  for (GlyphAdvance& a : advances) a.code_bytes = 2;
  return advances;
}

// Covers simple, Type 3 and composite fonts in one table. An advance is in thousandths of the text
// size, and word_space marks a one-byte code 32, the code to which PDF word spacing applies.
TEST(GlyphAdvances, EveryKindOfFont) {
  const std::string identity_h =
      "<< /Subtype /Type0 /Encoding /Identity-H /DescendantFonts [11 0 R] >>";
  // Without W2 and DW2 the vertical defaults are 880 for the position and -1000 for the
  // displacement, and the x position is half the width: width 600 gives 300. In W2, 5 [-900 300
  // 800] lists displacement, x and y, while DW2 [900 -1100] lists y first and then the
  // displacement. A DW2 with one number is ignored as a whole.
  const std::string identity_v =
      "<< /Subtype /Type0 /Encoding /Identity-V /DescendantFonts [11 0 R] >>";
  // Five two-byte codes, the CIDs 1, 2, 10, 20 and 21. With /W [1 [500 600] 10 20 300], CIDs 1 and
  // 2 take the list, 10 and 20 are the two ends of the range, and 21 lies just past it and takes
  // /DW 700.
  const std::string cids = std::string("\x00\x01\x00\x02\x00\x0A\x00\x14\x00\x15", 10);
  struct Case {
    std::string font;
    std::vector<std::string> extra;
    std::string bytes;
    // Empty when the font gives no usable metrics, which is different from a list of zero widths.
    std::optional<std::vector<GlyphAdvance>> advances;
    bool vertical;
    const char* what;
  };
  // With /FirstChar 32 and two widths, space and "!" are covered; the quote lies past the end and
  // 0x1F before the start, so both take /MissingWidth, or 0 where there is none. Type 3 widths go
  // through the matrix: 50 * 0.01 * 1000 = 500. In the embedded CMap, A is CID 0x41 - 0x20 + 1 =
  // 34 with width 640. A malformed /W keeps what was read before the bad entry, and the remaining
  // codes take the default of 1000.
  const Case cases[] = {
      {"<< /Subtype /TrueType /FirstChar 32 /Widths [250 500] /FontDescriptor 11 0 R >>",
       {"<< /MissingWidth 100 >>"},
       " !\"\x1F",
       std::vector{h(250, true), h(500), h(100), h(100)},
       false,
       "simple widths with a missing width"},
      {"<< /Subtype /TrueType /FirstChar 32.9 /Widths [250 (x) 11 0 R] >>",
       {"600"},
       " !\"#",
       std::vector{h(250, true), h(0), h(600), h(0)},
       false,
       "a real first code is truncated; odd widths are 0"},
      {"<< /Subtype /Type1 /BaseFont /Helvetica /Widths [1 2 3] >>",
       {},
       "A ",
       std::vector{h(667), h(278, true)},
       false,
       "no /FirstChar: standard widths"},
      {"<< /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
       {},
       "\x80\x81\x1f",
       std::vector{h(556), h(350), h(0)},
       false,
       "standard widths through the font's encoding (0x81 a bullet, 0x1F nothing)"},
      {"<< /Subtype /Type1 /BaseFont /MyFont /Widths [1 2 3] >>",
       {},
       "A",
       std::nullopt,
       false,
       "no /FirstChar and not a standard font: no metrics"},
      {"<< /Subtype /Type3 /FirstChar 65 /Widths [500] /FontMatrix [0.001 0 0 0.001 0 0] >>",
       {},
       "AB",
       std::vector{h(500), h(0)},
       false,
       "Type 3 at the usual scale"},
      {"<< /Subtype /Type3 /FirstChar 65 /Widths [50] /FontMatrix [0.01 0 0 0.01 0 0] "
       "/FontDescriptor << /MissingWidth 2 >> >>",
       {},
       "AB",
       std::vector{h(500), h(20)},
       false,
       "Type 3 widths scaled by the font matrix"},
      {"<< /Subtype /Type3 /FirstChar 65 /Widths [50] >>",
       {},
       "A",
       std::nullopt,
       false,
       "Type 3 without a font matrix"},
      {identity_h,
       {"<< /W [1 [500 600] 10 20 300] /DW 700 >>"},
       cids,
       two_byte({h(500), h(600), h(300), h(300), h(700)}),
       false,
       "W lists and ranges"},
      {identity_h,
       {"<< /W [0 70000 500] >>"},
       cids,
       two_byte({h(1000), h(1000), h(1000), h(1000), h(1000)}),
       false,
       "a range that is too wide ends the walk"},
      {identity_h,
       {"<< /W [5 4 500] >>"},
       std::string("\x00\x04\x00\x05", 4),
       two_byte({h(1000), h(1000)}),
       false,
       "a range that runs backwards ends the walk"},
      {identity_h,
       {"<< /W [1 [500] /Foo 3 [600]] >>"},
       std::string("\x00\x01\x00\x03", 4),
       two_byte({h(500), h(1000)}),
       false,
       "a name ends the reading"},
      {identity_h,
       {"<< /W [1 3 400 2 [700]] >>"},
       std::string("\x00\x01\x00\x02\x00\x03", 6),
       two_byte({h(400), h(700), h(400)}),
       false,
       "a later assignment wins"},
      {identity_h,
       {"<< /W 12 0 R >>", "[65 [250]]"},
       std::string("\x00\x41"
                   "B",
                   3),
       std::vector{two_byte({h(250)})[0], h(1000)},
       false,
       "an odd last byte is a CID of its own"},
      {identity_v,
       {"<< /DW 600 >>"},
       std::string("\x00\x01", 2),
       two_byte({v(600, 300, 880, -1000)}),
       true,
       "Identity-V defaults"},
      {identity_v,
       {"<< /W [5 [400]] /W2 [5 [-900 300 800]] /DW2 [900 -1100] >>"},
       std::string("\x00\x05\x00\x06", 4),
       two_byte({v(400, 300, 800, -900), v(1000, 500, 900, -1100)}),
       true,
       "W2 and DW2"},
      {identity_v,
       {"<< /DW2 [900] >>"},
       std::string("\x00\x06", 2),
       two_byte({v(1000, 500, 880, -1000)}),
       true,
       "a malformed DW2 keeps the defaults"},
      {"<< /Subtype /Type0 /Encoding /B5pc-H /DescendantFonts [11 0 R] >>",
       {"<< /CIDSystemInfo << /Registry (Adobe) /Ordering (CNS1) >> >>"},
       "A",
       std::nullopt,
       false,
       "a predefined CMap without a table"},
      {"<< /Subtype /Type0 /Encoding /90ms-RKSJ-V /DescendantFonts [11 0 R] >>",
       {"<< " + kJapan1 + " /W [231 [111]] >>"},
       " \x88\x9F",
       std::vector{v(111, 55.5f, 880, -1000, true), two_byte({v(1000, 500, 880, -1000)})[0]},
       true,
       "a vertical predefined CMap; CIDs from its table"},
      {"<< /Subtype /Type0 /Encoding /UniJIS-UCS2-H /DescendantFonts [11 0 R] >>",
       {"<< /CIDSystemInfo << /Registry (Adobe) /Ordering (Identity) >> >>"},
       "A",
       std::nullopt,
       false,
       "a Unicode CMap with an ordering that has no table"},
      {"<< /Subtype /Type0 /Encoding 12 0 R /DescendantFonts [11 0 R] >>",
       {"<< /CIDSystemInfo << /Registry (Adobe) /Ordering (Japan1) >> /W [34 [640]] >>",
        stream("/WMode 1",
               "begincodespacerange <00> <FF> endcodespacerange\n"
               "begincidrange <20> <7E> 1 endcidrange")},
       "A ",
       std::vector{v(640, 320, 880, -1000), v(1000, 500, 880, -1000, true)},
       true,
       "an embedded vertical CMap"},
  };
  for (const Case& c : cases) {
    const RawDocument doc = font_doc(c.font, c.extra);
    const RawFontResolver resolver;
    const auto found = RawFontResolver::find_font(doc, kResolverPage, "F1");
    ASSERT_TRUE(found) << c.what;
    // Once cold, once warm: both must agree.
    for (int round = 0; round < 2; ++round) {
      EXPECT_EQ(resolver.glyph_advances(doc, *found, bytes_of(c.bytes)), c.advances)
          << c.what << " round " << round;
      EXPECT_EQ(resolver.is_vertical_font(doc, *found), c.vertical) << c.what;
    }
    // Measured into room that held a longer string of other advances: nothing of it is left.
    std::vector<GlyphAdvance> room(64, GlyphAdvance{std::array{1.0f, 2.0f, 3.0f}, 7.0f, true, 3});
    // This form takes the font by name and writes into the caller's vector, so it must both resize
    // the vector and overwrite every field. The vector is compared only when the call reports
    // success; after a failure its content is left open.
    const bool measured =
        resolver.glyph_advances_into(doc, kResolverPage, "F1", bytes_of(c.bytes), room);
    EXPECT_EQ(measured, c.advances.has_value()) << c.what;
    if (measured) {
      EXPECT_EQ(room, *c.advances) << c.what;
    }
    // Three measurements, by key and by name, share one entry. It exists even for fonts without
    // metrics, so that answer is remembered as well.
    EXPECT_EQ(resolver.entry_count(FontCache::Metrics), 1u) << c.what;
  }
}

// ---------------------------------------------------------------------------------------------
// The per-thread memo in front of the caches

std::vector<size_t> shared_lookups(const RawFontResolver& resolver) {
  // Reads one counter per cache, in the order of kFontCaches. Tests that pick a count by the
  // numeric value of a FontCache depend on that order matching the enumeration.
  std::vector<size_t> counts;
  for (const FontCache c : kFontCaches) counts.push_back(resolver.shared_lookups(c));
  return counts;
}

// What one text-showing operation asks of the resolver, and what a renderer asks besides.
struct ShowAnswer {
  std::pair<std::string, uint8_t> text;
  std::optional<std::vector<GlyphAdvance>> advances;
  bool vertical;
  DeclaredStyle style;
  bool operator==(const ShowAnswer&) const = default;
};

ShowAnswer show(const RawFontResolver& resolver, const RawDocument& doc, std::string_view font,
                std::string_view bytes) {
  const auto found = resolver.find_font_memo(doc, kResolverPage, font);
  // Without a font there is no key to ask metrics or style with, but the text is still decoded
  // from the bare bytes, so that answer is kept and the others stay empty.
  if (!found)
    return {resolver.decode_text(doc, kResolverPage, font, bytes_of(bytes)), {}, false, {}};
  return {resolver.decode_text(doc, kResolverPage, font, bytes_of(bytes)),
          resolver.glyph_advances(doc, *found, bytes_of(bytes)),
          resolver.is_vertical_font(doc, *found), resolver.declared_style(doc, *found)};
}

TEST(FontCacheMemo, RepeatedLookupsOnOneThreadTakeNoLock) {
  // One simple and two composite fonts, so that a pass touches different caches. /B and /C share
  // descendant 14 but are fonts with separate keys.
  const RawDocument doc = make_doc({
      {3,
       "<< /Type /Page /Parent 2 0 R /Resources << /Font << /A 10 0 R /B 11 0 R /C 12 0 R "
       ">> >> >>"},
      {10, kWinAnsi + " /ToUnicode 13 0 R /FirstChar 65 /Widths [500 600] >>"},
      {11, "<< /Subtype /Type0 /Encoding /90ms-RKSJ-H /DescendantFonts [14 0 R] >>"},
      {12, "<< /Subtype /Type0 /Encoding /Identity-V /DescendantFonts [14 0 R] >>"},
      {13, to_unicode("<00> <FF>", "<41> <0058>")},
      {14, "<< " + kJapan1 + " /W [1 100 700] >>"},
  });
  const RawFontResolver resolver;
  const std::pair<std::string, std::string> shows[] = {
      {"A", "AB"}, {"B", "\x88\x9F"}, {"C", std::string("\x00\x05", 2)}};
  // Each pass runs on a new thread, whose memos hold nothing yet.
  std::vector<ShowAnswer> first;
  // The counters after the first pass, when the thread's memos have just been filled. It is the
  // base for both later comparisons.
  std::vector<size_t> warm;
  // Joined at once, so the vectors and counters captured by reference are never used by two
  // threads at the same time.
  std::thread([&] {
    for (const auto& [font, bytes] : shows) first.push_back(show(resolver, doc, font, bytes));
    warm = shared_lookups(resolver);
    for (int round = 0; round < 3; ++round) {
      for (size_t i = 0; i < std::size(shows); ++i) {
        // The remembered answers must equal the first ones, so that saving lookups cannot hide a
        // wrong result.
        EXPECT_EQ(show(resolver, doc, shows[i].first, shows[i].second), first[i]) << i;
      }
    }
    // Three more passes without a single new shared lookup, in any of the caches: every question
    // was answered from the thread's own memos.
    EXPECT_EQ(shared_lookups(resolver), warm);
  }).join();
  // Guards the check above, which would also pass if the counter never moved.
  EXPECT_GT(warm[static_cast<size_t>(FontCache::Metrics)], 0u);
  EXPECT_EQ(resolver.entry_count(FontCache::Metrics), 3u);

  // Another thread has its own memos: it asks the shared caches as often as the first did and
  // gets the same answers.
  std::vector<ShowAnswer> other;
  std::thread([&] {
    for (const auto& [font, bytes] : shows) other.push_back(show(resolver, doc, font, bytes));
  }).join();
  EXPECT_EQ(other, first);
  const std::vector<size_t> after_other = shared_lookups(resolver);
  for (size_t c = 0; c < warm.size(); ++c) {
    // The new thread starts with empty memos and has to repeat the first thread's shared lookups
    // exactly, so each count doubles. A smaller count would mean that memos leak between threads.
    EXPECT_EQ(after_other[c], 2 * warm[c]) << c;
  }
  // More lookups but no more entries: the second thread found what the first had stored.
  EXPECT_EQ(resolver.entry_count(FontCache::Metrics), 3u);
}

TEST(FontCacheMemo, ReplacesItsOldestFontPastItsBound) {
  // One font more than the memo holds, all shown on one page.
  const size_t fonts = limits::kFoundFontMemoEntries + 1;
  std::map<uint32_t, std::string> objects;
  std::string names;
  for (size_t i = 0; i < fonts; ++i) {
    const auto num = static_cast<uint32_t>(10 + i);
    names += fmt::format("/F{} {} 0 R ", i, num);
    // Font i has width 100 + i for the letter A, so an answer taken from the wrong memo place
    // shows up as a wrong number.
    objects[num] =
        fmt::format("<< /Subtype /Type1 /BaseFont /F{} /FirstChar 65 /Widths [{}] >>", i, 100 + i);
  }
  objects[3] = "<< /Type /Page /Parent 2 0 R /Resources << /Font << " + names + ">> >> >>";
  const RawDocument doc = make_doc(objects);
  const RawFontResolver resolver;
  const auto advance_of = [&](size_t i) {
    return resolver.glyph_advances(doc, kResolverPage, fmt::format("F{}", i), bytes_of("A"));
  };
  for (size_t i = 0; i < fonts; ++i) {
    EXPECT_EQ(advance_of(i), std::vector{h(static_cast<float>(100 + i))}) << i;
  }
  const size_t locked = resolver.shared_lookups(FontCache::Metrics);
  // Each font was asked for once and was new to the memo, so each cost one shared lookup.
  EXPECT_EQ(locked, fonts);
  // The last font took the place of the first; the first comes back in the place of the oldest.
  EXPECT_EQ(advance_of(fonts - 1), std::vector{h(static_cast<float>(100 + fonts - 1))});
  // The last font is still remembered and costs nothing.
  EXPECT_EQ(resolver.shared_lookups(FontCache::Metrics), locked);
  EXPECT_EQ(advance_of(0), std::vector{h(100)});
  // The first font had been pushed out, so it costs exactly one lookup. Its return replaces the
  // then oldest font, which is not the last one, as the next check shows.
  EXPECT_EQ(resolver.shared_lookups(FontCache::Metrics), locked + 1);
  EXPECT_EQ(advance_of(fonts - 1), std::vector{h(static_cast<float>(100 + fonts - 1))});
  EXPECT_EQ(resolver.shared_lookups(FontCache::Metrics), locked + 1);
  // Losing a place in the memo does not remove a font from the shared cache, which still holds all
  // of them.
  EXPECT_EQ(resolver.entry_count(FontCache::Metrics), fonts);
}

// A font asked for by name is remembered only under a name the memo has room for; one the caller
// found is remembered by its key, which for a font written inline in the resources is that same
// name, and for a font held by reference is its object whatever the name. A font not remembered
// is searched for in the shared caches at every ask.
TEST(FontCacheMemo, RemembersAFontOnlyUnderANameItHasRoomFor) {
  // The longest name the memo keeps; the table tests one byte less, exactly this length, and one
  // and two bytes more.
  constexpr size_t kRoom = limits::kMaxRememberedFontName;
  const std::string font = "<< /Subtype /Type1 /BaseFont /Wide /FirstChar 65 /Widths [321] >>";
  struct Case {
    size_t name_bytes;
    bool written_inline;
    bool asked_by_name;
    bool remembered;
  };
  // Covers all sixteen combinations of four lengths, two ways of writing the font and two ways of
  // asking. With names too long to keep, only a font held by reference and asked for by key is
  // remembered, because its key holds an object number and not the name.
  const Case cases[] = {
      {kRoom - 1, false, true, true},  {kRoom, false, true, true},
      {kRoom + 1, false, true, false}, {kRoom + 2, false, true, false},
      {kRoom - 1, true, true, true},   {kRoom, true, true, true},
      {kRoom + 1, true, true, false},  {kRoom + 2, true, true, false},
      {kRoom - 1, false, false, true}, {kRoom, false, false, true},
      {kRoom + 1, false, false, true}, {kRoom + 2, false, false, true},
      {kRoom - 1, true, false, true},  {kRoom, true, false, true},
      {kRoom + 1, true, false, false}, {kRoom + 2, true, false, false},
  };
  // More than one, so that a remembered font (one shared lookup) and a forgotten one (three) give
  // different counts.
  constexpr size_t kAsks = 3;
  for (const Case& c : cases) {
    std::string name;
    for (size_t i = 0; i < c.name_bytes; ++i) name += static_cast<char>('A' + i % 26);
    const RawDocument doc = make_doc({
        {3, fmt::format("<< /Type /Page /Parent 2 0 R /Resources << /Font << /{} {} >> >> >>", name,
                        c.written_inline ? font : "10 0 R")},
        {10, font},
    });
    const RawFontResolver resolver;
    // The static lookup is done once, outside the loop, so the rows asking by key do not depend on
    // the name being remembered.
    const auto found = RawFontResolver::find_font(doc, kResolverPage, name);
    ASSERT_TRUE(found) << c.name_bytes;
    for (size_t ask = 0; ask < kAsks; ++ask) {
      EXPECT_EQ(c.asked_by_name ? resolver.glyph_advances(doc, kResolverPage, name, bytes_of("A"))
                                : resolver.glyph_advances(doc, *found, bytes_of("A")),
                std::vector{h(321)})
          << c.name_bytes;
    }
    // The first ask always reaches the shared cache. A remembered font stops there at 1; otherwise
    // all three asks arrive.
    EXPECT_EQ(resolver.shared_lookups(FontCache::Metrics), c.remembered ? 1 : kAsks)
        << c.name_bytes << (c.written_inline ? " inline" : " by reference")
        << (c.asked_by_name ? ", asked by name" : ", asked by key");
  }
}

// Two fonts whose names differ only in their last byte, at every length the memo keeps, asked for
// in turn on one page: each answers with its own encoding and widths, however far into the names
// the difference lies.
TEST(FontCacheMemo, NamesDifferingOnlyInTheirLastByteFindTheirOwnFonts) {
  constexpr size_t kRoom = limits::kMaxRememberedFontName;
  // Lengths from two bytes up to the limit, so that a comparison which looked only at a leading
  // part of the name, or skipped its tail, would confuse the two fonts.
  for (const size_t length : {size_t{2}, size_t{64}, size_t{101}, size_t{112}, kRoom}) {
    const std::string stem(length - 1, 'N');
    const std::string plain = stem + "Z";
    const std::string swapped = stem + "A";
    // Both fonts receive the same code 90, the letter Z. The plain one reads it as Z with width
    // 611, the other turns it into A through /Differences and has width 667, so text and width
    // each reveal a mix-up.
    const RawDocument doc = make_doc({
        {3, fmt::format("<< /Type /Page /Parent 2 0 R /Resources << /Font << /{} 10 0 R /{} 11 0 R "
                        ">> >> >>",
                        plain, swapped)},
        {10, kWinAnsi + " /FirstChar 90 /Widths [611] >>"},
        {11,
         "<< /Subtype /Type1 /BaseFont /MyFont /Encoding << /BaseEncoding /WinAnsiEncoding "
         "/Differences [90 /A] >> /FirstChar 90 /Widths [667] >>"},
    });
    const RawFontResolver resolver;
    // The first round fills the memo and the second reads from it. The two names alternate, so
    // each question follows one for the nearly identical name.
    for (int round = 0; round < 2; ++round) {
      EXPECT_EQ(resolver.decode_text(doc, kResolverPage, plain, bytes_of("ZZZ")).first, "ZZZ")
          << length;
      EXPECT_EQ(resolver.decode_text(doc, kResolverPage, swapped, bytes_of("ZZZ")).first, "AAA")
          << length;
      EXPECT_EQ(resolver.glyph_advances(doc, kResolverPage, plain, bytes_of("Z")),
                std::vector{h(611)})
          << length;
      EXPECT_EQ(resolver.glyph_advances(doc, kResolverPage, swapped, bytes_of("Z")),
                std::vector{h(667)})
          << length;
    }
  }
}

TEST(FontCacheMemo, ADestroyedResolversEntriesAreNotServedToItsSuccessor) {
  // Same font key (object 10) in both documents, different answers.
  const RawDocument first = font_doc(kWinAnsi + " /ToUnicode 11 0 R /FirstChar 65 /Widths [500] >>",
                                     {to_unicode("<00> <FF>", "<41> <0058>")});
  // The descendant is written inline here. Code 00 41 is CID 65, whose width is 700, and the font
  // is vertical, so text, advances and direction all differ from the first document's font.
  const RawDocument second = font_doc(
      "<< /Subtype /Type0 /Encoding /Identity-V "
      "/DescendantFonts [<< " +
      kJapan1 + " /W [65 [700]] >>] >>");
  // An optional builds its value inside its own storage, so the second resolver gets the address
  // of the first. That is the situation in which a memo that knew its resolver by address alone
  // would serve old entries.
  std::optional<RawFontResolver> slot;
  slot.emplace();
  const RawFontResolver* const address = &*slot;
  // Fills this thread's memos with answers belonging to the first resolver.
  const ShowAnswer old = show(*slot, first, "F1", "A");
  EXPECT_EQ(old.text, (std::pair<std::string, uint8_t>("X", kTextStands)));
  EXPECT_FALSE(old.vertical);
  slot.reset();
  slot.emplace();
  // If the address were different, the rest of the test would pass without testing anything, so it
  // stops here.
  ASSERT_EQ(&*slot, address) << "the successor should reuse the storage";
  // The new resolver starts with all counters at zero, which gives the check on the metrics
  // counter below its meaning.
  EXPECT_EQ(shared_lookups(*slot), std::vector<size_t>(std::size(kFontCaches), 0));
  const ShowAnswer fresh = show(*slot, second, "F1", std::string("\x00\x41", 2));
  EXPECT_TRUE(fresh.vertical);
  EXPECT_NE(fresh.text, old.text);
  // The successor had to ask its own shared cache, so its metrics did not come from what the
  // thread remembered.
  EXPECT_GT(slot->shared_lookups(FontCache::Metrics), 0u);
  // The answers are the ones a resolver that never shared a thread with the first would give.
  std::optional<ShowAnswer> alone;
  // A new thread has empty memos, so this result cannot be influenced by the first resolver and
  // serves as the reference.
  std::thread([&] {
    const RawFontResolver separate;
    alone = show(separate, second, "F1", std::string("\x00\x41", 2));
  }).join();
  EXPECT_EQ(fresh, alone);
}

// ---------------------------------------------------------------------------------------------
// The back end's slots

TEST(BackendFontSlots, GoThroughTheResolver) {
  // The file is built by hand because the back end loads from file bytes and not from a finished
  // document as make_doc returns it.
  tavlo_test::PdfBuilder b;
  b.objects[1] = "<< /Type /Catalog /Pages 2 0 R >>";
  b.objects[2] = "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
  b.objects[3] =
      "<< /Type /Page /Parent 2 0 R /Resources << /Font << /F1 10 0 R /V 11 0 R >> >> >>";
  b.objects[10] =
      "<< /Subtype /Type1 /BaseFont /MyFont /ToUnicode 12 0 R /FirstChar 65 "
      "/Widths [600] >>";
  // An empty descendant dictionary is enough here, since the writing direction comes from the name
  // Identity-V.
  b.objects[11] = "<< /Subtype /Type0 /Encoding /Identity-V /DescendantFonts [<< >>] >>";
  // One code becomes four characters: A, U+0001, B and U+0085. Half of them are control
  // characters, yet text from a ToUnicode map stands, and the back end then removes the two
  // controls, leaving "AB".
  b.objects[12] = to_unicode("<00> <FF>", "<41> <0041000100420085>");
  const std::string file = b.classic();
  auto backend = RawBackend::load_bytes_with_password(bytes_of(file), std::nullopt);
  ASSERT_TRUE(backend.ok());
  // Calls go through the general interface, so the test covers the slots that other code uses and
  // not only the raw class.
  const PdfBackend& be = **backend;
  // Control characters are cleaned out of decoded text; the status passes unchanged.
  EXPECT_EQ(be.decode_text(kResolverPage, "F1", bytes_of("A")),
            (std::pair<std::string, uint8_t>("AB", kTextStands)));
  EXPECT_EQ(be.glyph_advances(kResolverPage, "F1", bytes_of("A")), std::vector{h(600)});
  // An undefined name gives no advances at all, and for the direction below it counts as
  // horizontal.
  EXPECT_FALSE(be.glyph_advances(kResolverPage, "F9", bytes_of("A")));
  EXPECT_TRUE(be.is_vertical_font(kResolverPage, "V"));
  EXPECT_FALSE(be.is_vertical_font(kResolverPage, "F1"));
  EXPECT_FALSE(be.is_vertical_font(kResolverPage, "F9"));
  const auto fonts = be.page_fonts(kResolverPage);
  ASSERT_TRUE(fonts.ok());
  EXPECT_EQ(fonts->size(), 2u);
}

// Eight workers resolve and decode the same fonts at once; every answer must equal the one
// computed alone. Run under ThreadSanitizer to see the locking hold.
TEST(FontResolverConcurrency, EightWorkersShareTheCaches) {
  // Four fonts of different kinds on one page; /B and /D share descendant 15, so the workers also
  // meet in fonts that read the same object.
  const RawDocument doc = make_doc({
      {3,
       "<< /Type /Page /Parent 2 0 R /Resources << /Font << /A 10 0 R /B 11 0 R /C 12 0 R "
       "/D 14 0 R >> >> >>"},
      {10, kWinAnsi + " /ToUnicode 13 0 R /FirstChar 65 /Widths [500 600] >>"},
      {11, "<< /Subtype /Type0 /Encoding /90ms-RKSJ-H /DescendantFonts [15 0 R] >>"},
      {12,
       "<< /Subtype /Type1 /BaseFont /Helvetica-Bold /Encoding << /Differences [65 /B] >> "
       ">>"},
      {13, to_unicode("<00> <FF>", "<41> <0058>")},
      {14, "<< /Subtype /Type0 /Encoding /Identity-V /DescendantFonts [15 0 R] >>"},
      {15, "<< " + kJapan1 + " /W [1 100 700] >>"},
  });
  const std::vector<std::pair<std::string, std::string>> shows = {
      {"A", "ABC"},
      {"B",
       "\x88\x9F"
       "A"},
      {"C", "AB"},
      {"D", std::string("\x00\x05", 2)}};
  struct Answer {
    std::pair<std::string, uint8_t> text;
    std::optional<std::vector<GlyphAdvance>> advances;
    bool vertical;
    std::vector<BackendFontInfo> fonts;
    bool operator==(const Answer&) const = default;
  };
  // Every call asks for text, advances, direction and the font list, so that several caches are
  // filled at the same time. The index wraps around the list, which lets callers simply count
  // upwards.
  const auto ask = [&](const RawFontResolver& resolver, size_t i) {
    const auto& [font, bytes] = shows[i % shows.size()];
    const auto found = RawFontResolver::find_font(doc, kResolverPage, font);
    return Answer{resolver.decode_text(doc, kResolverPage, font, bytes_of(bytes)),
                  resolver.glyph_advances(doc, *found, bytes_of(bytes)),
                  resolver.is_vertical_font(doc, *found), resolver.page_fonts(doc, kResolverPage)};
  };
  std::vector<Answer> expected;
  {
    // The reference answers come from a separate resolver used by one thread, so they cannot be
    // affected by the shared one and leave it empty for the workers.
    const RawFontResolver alone;
    for (size_t i = 0; i < shows.size(); ++i) expected.push_back(ask(alone, i));
  }
  const RawFontResolver shared;
  // Given its full size before any thread starts. Each worker appends only to its own inner
  // vector, so the results need no lock.
  std::vector<std::vector<Answer>> got(8);
  std::vector<std::thread> workers;
  for (size_t t = 0; t < 8; ++t) {
    // `t` is captured by value because the loop changes it while the workers are already running;
    // the rest is shared by reference and outlives them through the joins below.
    workers.emplace_back([&, t] {
      // Worker t begins at font t, so the workers ask for different fonts at the same moment while
      // the caches are still cold.
      for (size_t i = 0; i < 200; ++i) got[t].push_back(ask(shared, i + t));
    });
  }
  for (auto& w : workers) w.join();
  for (size_t t = 0; t < 8; ++t) {
    for (size_t i = 0; i < got[t].size(); ++i) {
      // Uses the same offset as the worker did: call i of worker t asked for entry (i + t) modulo
      // 4.
      ASSERT_EQ(got[t][i], expected[(i + t) % shows.size()]) << "worker " << t << " call " << i;
    }
  }
  // Eight workers asking 200 times each leave one entry per font, so threads racing for the same
  // missing entry do not store it twice.
  EXPECT_EQ(shared.entry_count(FontCache::Metrics), 4u);
  EXPECT_EQ(shared.entry_count(FontCache::DeclaredStyle), 4u);
}

// ---------------------------------------------------------------------------------------------
// Fixture files, one per kind of font (see tests/fixtures/fonts/make_font_fixtures.py)

// The decoded text of the first page, a line ending at every ET or line move, with the statuses
// of runs that were dropped.
struct PageText {
  std::vector<std::string> lines;
  std::vector<uint8_t> dropped;
};

// A small reader of page content that follows just the operators the fixtures need: font
// selection, text showing and line moves. It keeps no graphics state stack, and text that no ET or
// line move follows is not returned.
PageText show_page(const RawBackend& backend) {
  PageText out;
  const ObjectId page = backend.pages().at(1);
  const ResourceScope scope{std::nullopt, page};
  const auto content = backend.page_content(page);
  // Returns an empty result, so that the caller's comparison with the expected lines fails instead
  // of the program.
  if (!content.ok()) return out;
  std::string font;
  std::string line;
  // Uses the font selected by the latest Tf, because `font` is captured by reference. A run that
  // does not stand adds its status instead of text, so dropped runs can be counted.
  const auto show = [&](std::span<const uint8_t> bytes) {
    auto [text, status] = backend.decode_text(scope, font, bytes);
    if (status == kTextStands) {
      line += text;
    } else {
      out.dropped.push_back(status);
    }
  };
  for (const raw::ContentOp& op : backend.decode_content(*content)) {
    if (op.op == "Tf" && !op.operands.empty() && op.operands[0].as_name()) {
      font = *op.operands[0].as_name();
    } else if ((op.op == "Tj" || op.op == "'" || op.op == "\"") && !op.operands.empty() &&
               op.operands.back().as_string()) {
      // Takes the last operand because the double quote operator has two spacing numbers before
      // its string, while the other two have the string alone.
      show(*op.operands.back().as_string());
    } else if (op.op == "TJ" && !op.operands.empty() && op.operands[0].as_array()) {
      for (const raw::PdfValue& item : op.operands[0].as_array()->items) {
        // The numbers in a TJ array are position adjustments and are passed over, so the strings
        // around them join into one line.
        if (item.as_string()) show(*item.as_string());
      }
    } else if (op.op == "ET" || op.op == "Td" || op.op == "TD" || op.op == "T*") {
      // Moves without text in between add no empty lines, so a Td directly after BT leaves no
      // trace in the result.
      if (!line.empty()) out.lines.push_back(std::move(line));
      // A moved-from string has no guaranteed content, so it is emptied explicitly before the next
      // line.
      line.clear();
    }
  }
  return out;
}

// The words of a text in sorted order (the peer lays text out by position, so only the words
// themselves are compared); en, em and ideographic spaces separate words too.
std::vector<std::string> words_of(std::string text) {
  // Stream extraction splits at ASCII white space and would keep these three inside a word, since
  // each is a sequence of three bytes in UTF-8.
  for (const std::string_view space : {"\u2002", "\u2003", "\u3000"}) {
    for (size_t at; (at = text.find(space)) != std::string::npos;)
      text.replace(at, space.size(), " ");
  }
  std::vector<std::string> words;
  std::istringstream in(text);
  for (std::string w; in >> w;) words.push_back(w);
  // Repeated words stay in the list, so the comparison also notices a word that occurs too often
  // or too rarely.
  std::sort(words.begin(), words.end());
  return words;
}

// pdftotext's words of the first page, or none when poppler-utils is not installed.
std::optional<std::vector<std::string>> pdftotext_words(const std::string& path) {
  // Restricted to page 1 because show_page reads that page alone; error output is discarded so
  // that a missing program leaves no noise in the test log.
  const std::string command = "pdftotext -q -f 1 -l 1 -enc UTF-8 '" + path + "' - 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  std::string text;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) text.append(buffer, n);
  // popen succeeds even when the shell cannot find the program; the exit status reveals it. Any
  // other failure of the tool likewise counts as "no peer" and not as an empty page.
  if (pclose(pipe) != 0) return std::nullopt;
  return words_of(text);
}

// Checks whole files in two ways: against fixed lines and, where both readers should agree,
// against the words of an independent program.
TEST(FontFixtures, DecodeEveryKindOfFont) {
  struct Case {
    const char* file;
    std::vector<std::string> lines;
    std::vector<uint8_t> dropped;
    bool cross_check;  // pdftotext reads the same words
  };
  // In the file without ToUnicode the two Greek runs are reported as dropped, while the spaces and
  // the number between and after them remain, which gives the line "  42".
  const Case cases[] = {
      {"standard.pdf", {"Hello World", "Bold café naïve", "mono 1+1=2", "αβγ"}, {}, true},
      {"differences.pdf", {"Text Zß€", "Glyphs"}, {}, true},
      {"cairo_cid.pdf", {"Grüße aus Köln", "Ωμέγα ≈ 42"}, {}, true},
      // The Greek glyphs sit in an Identity-H subset without cmap table: with /ToUnicode
      // removed, nothing can read them and those runs are dropped.
      // (The peer prints the glyph numbers as control characters there.)
      {"cairo_cid_no_tounicode.pdf",
       {"Grüße aus Köln", "  42"},
       {kCompositeUnresolved, kCompositeUnresolved},
       false},
      // Identity-H without /ToUnicode: the embedded program's cmap table gives the text (a peer
      // that does not read it sees nothing, so no cross-check).
      {"truetype_identity.pdf", {"Hallo Welt"}, {}, false},
      {"predefined.pdf",
       // 90ms-RKSJ's single-byte space is Japan1 CID 231, an en space.
       {"日本語テキスト", "東京タワー\u2002ABC", "中文文本", "한국어 문장", "繁體中文"},
       {},
       true},
  };
  for (const Case& c : cases) {
    const std::string path = tavlo_test::fixture_path(std::string("fonts/") + c.file);
    // Read by the test itself, while the peer program gets the path, so both work from the same
    // file.
    const auto bytes = tavlo_test::read_fixture(std::string("fonts/") + c.file);
    ASSERT_FALSE(bytes.empty()) << path;
    auto backend = RawBackend::load_bytes_with_password(bytes, std::nullopt);
    ASSERT_TRUE(backend.ok()) << c.file;
    const PageText got = show_page(**backend);
    const std::vector<std::string>& lines = got.lines;
    EXPECT_EQ(lines, c.lines) << c.file;
    EXPECT_EQ(got.dropped, c.dropped) << c.file;
    if (!c.cross_check) continue;
    const auto peer = pdftotext_words(path);
    if (!peer) {
      // A missing tool is reported but does not fail the test; the fixed lines above have been
      // checked by then.
      std::cout << "pdftotext not available; " << c.file << " not cross-checked\n";
      continue;
    }
    std::string all;
    // The line feed keeps the last word of one line from joining the first of the next.
    for (const std::string& l : lines) all += l + "\n";
    EXPECT_EQ(words_of(all), *peer) << c.file << " against pdftotext";
  }
}

// Measures fonts from real files through the back end: standard widths, a Type 3 font, an
// Identity-H font with /W, and a predefined CMap with codes of mixed length.
TEST(FontFixtures, AdvancesOfTheFixtureFonts) {
  const auto load = [](const char* file) {
    auto backend = RawBackend::load_bytes_with_password(
        tavlo_test::read_fixture(std::string("fonts/") + file), std::nullopt);
    // An EXPECT and not an ASSERT, because the lambda returns the back end and an ASSERT may only
    // stand in a function returning void.
    EXPECT_TRUE(backend.ok()) << file;
    return std::move(backend).value();
  };
  {
    const auto backend = load("differences.pdf");
    const ResourceScope scope{std::nullopt, backend->pages().at(1)};
    // Helvetica without /Widths: standard widths through the font's own encoding (code 1 is T).
    EXPECT_EQ(backend->glyph_advances(scope, "T1", bytes_of("\x01 A")),
              (std::vector{h(611), h(278, true), h(611)}));
    // Code 7 has no width in this Type 3 font and gives 0, but it still yields an entry, so the
    // list keeps one advance per code.
    EXPECT_EQ(backend->glyph_advances(scope, "T3", bytes_of("\x01\x07")),
              (std::vector{h(500), h(0)}));
    EXPECT_FALSE(backend->is_vertical_font(scope, "T3"));
  }
  {
    const auto backend = load("truetype_identity.pdf");
    const ResourceScope scope{std::nullopt, backend->pages().at(1)};
    // Glyphs of "Hallo" with their /W widths; an unlisted glyph takes /DW.
    EXPECT_EQ(backend->glyph_advances(scope, "F1",
                                      bytes_of(std::string("\0\2\0\4\0\6\0\6\0\7\0\x63", 12))),
              two_byte({h(752), h(613), h(278), h(278), h(612), h(1000)}));
  }
  {
    const auto backend = load("predefined.pdf");
    const ResourceScope scope{std::nullopt, backend->pages().at(1)};
    const auto advances = backend->glyph_advances(scope, "C1",
                                                  bytes_of("\x93\x8C"
                                                           "A"));
    ASSERT_TRUE(advances);
    // Three bytes make two codes, since 93 8C belong together and A stands alone. The count shows
    // the split without fixing any widths.
    EXPECT_EQ(advances->size(), 2u);
    EXPECT_FALSE(backend->is_vertical_font(scope, "C1"));
  }
}

// Identity-H fonts without /ToUnicode over one embedded TrueType program with a cmap table: /F1
// shows glyph ids, /F2 shows CIDs that its /CIDToGIDMap stream turns into those glyph ids. Both
// read "Hello"; taking /F2's CIDs as glyph ids would read " Helo".
TEST(FontFixtures, CidToGidMapSelectsTheGlyphOfEachShownCid) {
  const auto bytes = tavlo_test::read_fixture("font/dejavu_cmap_identity.pdf");
  ASSERT_FALSE(bytes.empty());
  auto backend = RawBackend::load_bytes_with_password(bytes, std::nullopt);
  ASSERT_TRUE(backend.ok());
  // One line for each font, in the order in which the page shows them; the second is right only
  // when the mapping stream is applied before the cmap table is read backwards from glyph to
  // character.
  EXPECT_EQ(show_page(**backend).lines, (std::vector<std::string>{"Hello", "Hello"}));
}

}  // namespace
}  // namespace tavlo::parser::backend
