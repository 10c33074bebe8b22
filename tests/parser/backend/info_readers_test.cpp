/*
 * Runs the metadata, outline, form field and integrity readers on small PDFs and compares their
 * results with expected values. Documents are either written as text by load_doc, which puts a
 * catalog, a page tree and three pages around a test's own objects, or read from stored fixtures
 * by load_fixture. Since objects 1 to 5 belong to load_doc, tests number theirs from 10 up and
 * hook them in through the catalog or trailer text. PrintTo at the end makes failing field lists
 * readable.
 */
#include "tavlo/parser/backend/info_readers.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "support/pdf_builder.h"
#include "tavlo/limits.h"

namespace tavlo::parser::backend {
namespace {

using model::FieldBoolean;
using model::FieldChoice;
using model::FieldChoices;
using model::FieldText;
using model::FieldType;
using model::FormField;
using raw::RawDocument;
// One numbered object body (generation 0).
struct ObjectText {
  // Numbers 1 to 5 are reserved: load_doc copies the given bodies first and then writes its own
  // objects over them. If a list repeats a number, the later body wins.
  uint32_t number;
  std::string body;
};

// Three pages (objects 3, 4 and 5) under catalog 1 and page tree 2, plus the given objects.
// `catalog` and `trailer` are extra entries of those dictionaries.
RawDocument load_doc(std::vector<ObjectText> objects, const std::string& catalog = "",
                     const std::string& trailer = "") {
  tavlo_test::PdfBuilder pdf;
  for (auto& o : objects) pdf.objects[o.number] = std::move(o.body);
  pdf.objects[1] = "<< /Type /Catalog /Pages 2 0 R " + catalog + " >>";
  pdf.objects[2] = "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>";
  // Object n becomes page n - 2, so a destination of [5 0 R /Fit] means page 3. The outline tests
  // rely on this.
  for (uint32_t n = 3; n <= 5; ++n) {
    pdf.objects[n] = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] >>";
  }
  pdf.trailer = "/Root 1 0 R " + trailer;
  const std::string text = pdf.classic();
  const std::vector<uint8_t> bytes(text.begin(), text.end());
  auto doc = RawDocument::load_with_password(bytes, std::nullopt);
  // Thrown, not asserted, because gtest's fatal assertions return without a value and cannot be
  // used in a function that returns one.
  if (!doc.ok()) throw std::runtime_error("test document does not load: " + doc.error().message());
  return std::move(*doc);
}

RawDocument load_fixture(const std::string& name) {
  const auto bytes = tavlo_test::read_fixture("info/" + name);
  auto doc = RawDocument::load_with_password(bytes, std::nullopt);
  if (!doc.ok()) throw std::runtime_error(name + " does not load: " + doc.error().message());
  return std::move(*doc);
}

// ---- Metadata ---------------------------------------------------------------------------------

TEST(ReadMetadata, TitleForms) {
  struct Case {
    const char* label;
    std::string title;                // value of /Title in the Info dictionary (object 10)
    std::vector<ObjectText> objects;  // further objects
    // nullopt means no title at all. A string that decodes but loses all its characters gives ""
    // instead.
    std::optional<std::string> expected;
  };
  // FEFF0041004200E9 is the big-endian mark followed by U+0041, U+0042 and U+00E9, and the last is
  // C3 A9 in UTF-8. Octal \351 and \200 are the bytes 0xE9 and 0x80, and PDFDocEncoding makes 0x80
  // the bullet U+2022, E2 80 A2. Three bytes after the mark cannot form whole 16-bit units, so
  // that title is dropped, not cut short. Control characters are removed, but tab stays.
  const Case cases[] = {
      {"literal string", "(Plain title)", {}, "Plain title"},
      {"name", "/Report", {}, "Report"},
      {"name that is not utf-8", "/Bad#FF", {}, std::nullopt},
      {"utf-16be with mark", "<FEFF0041004200E9>", {}, "AB\xC3\xA9"},
      {"utf-16be with odd payload", "<FEFF0041 00>", {}, std::nullopt},
      {"utf-8 with mark", "<EFBBBFC3A9>", {}, "\xC3\xA9"},
      {"pdfdocencoding", "(caf\\351 \\200)", {}, "caf\xC3\xA9 \xE2\x80\xA2"},
      {"only control characters", "(\\001\\002\\177)", {}, ""},
      {"control characters removed", "(A\\000B\\tC)", {}, "AB\tC"},
      {"indirect string", "11 0 R", {{11, "(Indirect)"}}, "Indirect"},
      {"number", "42", {}, std::nullopt},
      {"reference to nothing", "99 0 R", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    std::vector<ObjectText> objects = c.objects;
    objects.push_back({10, "<< /Title " + c.title + " >>"});
    const RawDocument doc = load_doc(objects, "", "/Info 10 0 R");
    EXPECT_EQ(read_metadata(doc).title, c.expected) << c.label;
  }
}

// /Info is followed only when it is a reference that ends at a dictionary. One written directly in
// the trailer is ignored, even though it is well formed.
TEST(ReadMetadata, InfoMustBeAReferenceToADictionary) {
  struct Case {
    const char* label;
    std::string trailer;
  };
  const Case cases[] = {
      {"direct dictionary", "/Info << /Title (Direct) /Author (A) >>"},
      {"missing object", "/Info 77 0 R"},
      {"reference to a non-dictionary", "/Info 10 0 R"},
      {"absent", ""},
  };
  for (const auto& c : cases) {
    const RawDocument doc = load_doc({{10, "(not a dictionary)"}}, "", c.trailer);
    const PdfMetadataRaw meta = read_metadata(doc);
    // Comparing the whole struct shows that no other field gets filled. The version is still set
    // because it does not depend on the Info dictionary.
    PdfMetadataRaw expected;
    expected.version = "1.7";
    EXPECT_EQ(meta, expected) << c.label;
  }
}

TEST(ReadMetadata, EveryTextInTheEncodingsProducersUse) {
  const RawDocument doc = load_fixture("info_encodings.pdf");
  const PdfMetadataRaw meta = read_metadata(doc);
  EXPECT_EQ(meta.version, doc.version());
  EXPECT_FALSE(meta.encrypted);
  EXPECT_EQ(meta.title, "Annual report \xE2\x80\x93 \xC3\xA9t\xC3\xA9");
  EXPECT_EQ(meta.author, "Zo\xC3\xAB M\xC3\xBCller");
  // PDFDocEncoding: 0x93 fi, 0x94 fl, 0x80 bullet, 0xA0 euro.
  EXPECT_EQ(meta.subject, "Caf\xC3\xA9 \xEF\xAC\x81menu\xEF\xAC\x82 \xE2\x80\xA2 \xE2\x82\xAC");
  EXPECT_EQ(meta.keywords, "서울대학교 연구 보고서 초안");
  EXPECT_EQ(meta.creator, "北京大学学报编辑部年度报告");
  EXPECT_EQ(meta.producer, "東京大学研究報告書の概要");
  // Dates stay raw PDF text: the D: prefix, the offset with its apostrophes and the Z are all
  // kept, and nothing is converted to another time zone.
  EXPECT_EQ(meta.creation_date, "D:20240102030405+01'00'");
  EXPECT_EQ(meta.mod_date, "D:20240506070809Z");
}

// ---- Outline ----------------------------------------------------------------------------------

RawOutlineItem item(std::string title, std::optional<uint32_t> page, uint8_t level,
                    std::vector<RawOutlineItem> children = {}) {
  // The level is not worked out from the nesting, so a caller must pass 0 for a top item and one
  // more for each step down.
  RawOutlineItem i;
  i.title = std::move(title);
  i.page = page;
  i.level = level;
  i.children = std::move(children);
  return i;
}

TEST(ReadOutline, FixtureTree) {
  const RawDocument doc = load_fixture("outline.pdf");
  const auto outline = read_outline(doc);
  ASSERT_TRUE(outline.ok());
  // Pages count from 1, and a child may point before its parent, as "Section" on page 2 does under
  // "Chapter" on page 3.
  const std::vector<RawOutlineItem> expected = {
      item("Intro", 1, 0),
      item("Chapter", 3, 0, {item("Section", 2, 1)}),
  };
  EXPECT_EQ(*outline, expected);
}

TEST(ReadOutline, DestinationPages) {
  struct Case {
    const char* label;
    std::string entries;  // of the single item (object 21)
    std::vector<ObjectText> objects;
    std::optional<uint32_t> page;
  };
  // The page comes from /Dest if its first element is a reference to a page object, and otherwise
  // from /D of the action in /A. In the GoTo case with both, object 1 is the catalog, so /Dest
  // yields nothing and object 4 gives page 2. The action's /S plays no part: a /URI action with /D
  // [3 0 R /Fit] still gives page 1. Named destinations are not looked up, and the number in [2
  // /Fit] is not taken as a page index.
  const Case cases[] = {
      {"explicit destination", "/Dest [5 0 R /XYZ 0 792 0]", {}, 3},
      {"destination held indirectly", "/Dest 30 0 R", {{30, "[4 0 R /Fit]"}}, 2},
      {"named destination, no action", "/Dest (chapter1)", {}, std::nullopt},
      {"name destination", "/Dest /chapter1", {}, std::nullopt},
      {"first element not a reference", "/Dest [2 /Fit]", {}, std::nullopt},
      {"reference to a non-page", "/Dest [1 0 R /Fit]", {}, std::nullopt},
      {"non-page destination, GoTo action",
       "/Dest [1 0 R /Fit] /A << /S /GoTo /D [4 0 R /Fit] >>",
       {},
       2},
      {"action held indirectly", "/A 31 0 R", {{31, "<< /S /GoTo /D [5 0 R /Fit] >>"}}, 3},
      {"action type is not examined", "/A << /S /URI /D [3 0 R /Fit] >>", {}, 1},
      {"action without /D", "/A << /S /GoTo >>", {}, std::nullopt},
      {"action that is no dictionary", "/A [3 0 R]", {}, std::nullopt},
      {"no destination at all", "", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    std::vector<ObjectText> objects = c.objects;
    objects.push_back({20, "<< /Type /Outlines /First 21 0 R >>"});
    objects.push_back({21, "<< /Title (Item) " + c.entries + " >>"});
    const RawDocument doc = load_doc(objects, "/Outlines 20 0 R");
    const auto outline = read_outline(doc);
    ASSERT_TRUE(outline.ok()) << c.label;
    // An item whose page cannot be found still belongs in the outline; only its page is empty.
    ASSERT_EQ(outline->size(), 1u) << c.label;
    EXPECT_EQ(outline->at(0).page, c.page) << c.label;
  }
}

// There are two cycles: the top chain 21, 22, 23 returns to 21, and child 24 names its own parent
// as its next sibling. Without a record of the items already read, following /Next would not end.
TEST(ReadOutline, LoopingSiblingChainReadsEachItemOnce) {
  const RawDocument doc = load_doc(
      {
          {20, "<< /First 21 0 R >>"},
          {21, "<< /Title (A) /Next 22 0 R /First 24 0 R >>"},
          {22, "<< /Title (B) /Next 23 0 R >>"},
          {23, "<< /Title (C) /Next 21 0 R >>"},
          {24, "<< /Title (A1) /Next 21 0 R >>"},  // a child pointing back at its parent
      },
      "/Outlines 20 0 R");
  const auto outline = read_outline(doc);
  ASSERT_TRUE(outline.ok());
  // A1 gets no sibling, since 21 is not read again below itself. Meeting 21 from below does not
  // stop the top chain either, which still goes on to B and C.
  const std::vector<RawOutlineItem> expected = {
      item("A", std::nullopt, 0, {item("A1", std::nullopt, 1)}),
      item("B", std::nullopt, 0),
      item("C", std::nullopt, 0),
  };
  EXPECT_EQ(*outline, expected);
}

TEST(ReadOutline, NestingStopsBelowTheLevelLimit) {
  // Items 100, 101, ... each the only child of the one before, two levels deeper than read.
  const uint32_t depth = limits::kMaxOutlineLevel + 2;
  std::vector<ObjectText> objects = {{20, "<< /First 100 0 R >>"}};
  for (uint32_t i = 0; i < depth; ++i) {
    std::string body = "<< /Title (L" + std::to_string(i) + ")";
    // Item i is object 100 + i, so its child is 101 + i. The last item gets no /First.
    if (i + 1 < depth) body += " /First " + std::to_string(101 + i) + " 0 R";
    objects.push_back({100 + i, body + " >>"});
  }
  const RawDocument doc = load_doc(objects, "/Outlines 20 0 R");
  const auto outline = read_outline(doc);
  ASSERT_TRUE(outline.ok());
  const RawOutlineItem* deepest = &outline->at(0);
  uint32_t levels = 1;
  while (!deepest->children.empty()) {
    ASSERT_EQ(deepest->children.size(), 1u);
    deepest = &deepest->children[0];
    ++levels;
  }
  // Levels start at 0, so a limit of 64 keeps 65 nested items, L0 to L64, and L65 is cut off
  // without an error. The literal title below ties the test to that value: a change of
  // kMaxOutlineLevel has to be made there too.
  EXPECT_EQ(levels, limits::kMaxOutlineLevel + 1u);
  EXPECT_EQ(deepest->level, limits::kMaxOutlineLevel);
  EXPECT_EQ(deepest->title, "L64");
}

TEST(ReadOutline, LongSiblingChainDoesNotRecursePerSibling) {
  // Large enough that one nested call per sibling could exhaust the stack. All items are on level
  // 0, so the level limit does not come into play.
  constexpr uint32_t kItems = 20000;
  std::vector<ObjectText> objects = {{20, "<< /First 100 0 R >>"}};
  objects.reserve(kItems + 1);
  for (uint32_t i = 0; i < kItems; ++i) {
    std::string body = "<< /Title (x)";
    if (i + 1 < kItems) body += " /Next " + std::to_string(101 + i) + " 0 R";
    objects.push_back({100 + i, body + " >>"});
  }
  const RawDocument doc = load_doc(objects, "/Outlines 20 0 R");
  const auto outline = read_outline(doc);
  ASSERT_TRUE(outline.ok());
  EXPECT_EQ(outline->size(), kItems);
}

TEST(ReadOutline, MissingPiecesGiveAnEmptyOutline) {
  struct Case {
    const char* label;
    std::string catalog;
    std::vector<ObjectText> objects;
  };
  // An absent or malformed outline is an empty result, not an error, so ok() must hold for each
  // case. /First has to be a reference: the item written in place is not read, although it has a
  // title.
  const Case cases[] = {
      {"no /Outlines", "", {}},
      {"/Outlines not a dictionary", "/Outlines 20 0 R", {{20, "[1 2]"}}},
      {"/Outlines reference to nothing", "/Outlines 88 0 R", {}},
      {"/First written in place", "/Outlines << /First << /Title (X) >> >>", {}},
      {"/First absent", "/Outlines << /Count 0 >>", {}},
      {"/First to a non-dictionary", "/Outlines << /First 20 0 R >>", {{20, "(text)"}}},
  };
  for (const auto& c : cases) {
    const RawDocument doc = load_doc(c.objects, c.catalog);
    const auto outline = read_outline(doc);
    ASSERT_TRUE(outline.ok()) << c.label;
    EXPECT_TRUE(outline->empty()) << c.label;
  }
}

TEST(ReadOutline, DirectOutlinesDictionaryAndTitles) {
  // The outline root may be written straight into the catalog, unlike /Info in the trailer.
  // FEFF00DC is U+00DC, C3 9C in UTF-8. Item 22 is an empty dictionary and still gives an entry.
  const RawDocument doc = load_doc({{21, "<< /Title <FEFF00DC> /Next 22 0 R >>"}, {22, "<< >>"}},
                                   "/Outlines << /First 21 0 R >>");
  const auto outline = read_outline(doc);
  ASSERT_TRUE(outline.ok());
  ASSERT_EQ(outline->size(), 2u);
  EXPECT_EQ(outline->at(0).title, "\xC3\x9C");
  EXPECT_EQ(outline->at(1).title, "");  // no usable /Title
}

// ---- Form fields ------------------------------------------------------------------------------

FormField field(std::string name, FieldType type, std::optional<model::FieldValue> value = {},
                std::optional<model::FieldValue> default_value = {}) {
  // Arguments left out become empty optionals, meaning no value, which is not the same as an empty
  // text or an empty choice list.
  return FormField{std::move(name), type, std::move(value), std::move(default_value)};
}

TEST(ReadAcroformFields, ReportlabForm) {
  const RawDocument doc = load_fixture("forms.pdf");
  const std::vector<FormField> expected = {
      field("person", FieldType::Text, FieldText{"Ada"}, FieldText{"Ada"}),
      field("agree", FieldType::Checkbox, FieldBoolean{true}),
      field("spam", FieldType::Checkbox, FieldBoolean{false}),
      // One radio group: its two widgets are not fields of their own.
      field("colour", FieldType::RadioButton, FieldBoolean{true}),
      field("size", FieldType::Dropdown, FieldChoice{"M"}, FieldChoice{"M"}),
      field("fruit", FieldType::ListBox, FieldChoice{"pear"}, FieldChoice{"pear"}),
  };
  EXPECT_EQ(read_acroform_fields(doc), expected);
}

// A full name joins the /T entries on the way down, and a node without /T adds nothing. The type
// comes from the nearest /FT on that path: "top" is /Tx, so "top.mid.leaf" is a text field. /Ff
// and /V are not handed down: "group" has the radio flag 32768, yet "group.one" is a checkbox, and
// widget 51 of "g" shows no value although its parent has one.
TEST(ReadAcroformFields, HandMadeTrees) {
  struct Case {
    const char* label;
    std::vector<ObjectText> objects;  // object 40 is the AcroForm dictionary
    // What counts as a value depends on the type. For a checkbox or radio button, the name /Off is
    // false, another name is true, and a string gives nothing. Text fields accept only strings. A
    // choice field takes a string as one choice and an array as the list of its strings, so [(A)
    // (B) 3] gives A and B, and [1 2] gives an empty list, not an absent value.
    std::vector<FormField> expected;
  };
  // /Kids decides what becomes a field. If a typed parent has only bare widgets, meaning kids
  // without /T, the parent alone is the field: "city" keeps Oslo, not the widget's Bergen. If the
  // parent is untyped or a kid is named, the kids are read one by one, giving "city" twice, or "g"
  // and "g.k". A /Kids array that is empty or wholly unreadable gives nothing. As for flags, 49152
  // is 32768 + 16384, and 32768 alone makes a radio button; 65536 makes a push button, and 131072
  // turns a list box into a dropdown.
  const std::vector<Case> cases = {
      {"full names join with a period",
       {{40, "<< /Fields [50 0 R] >>"},
        {50, "<< /T (person) /Kids [51 0 R] >>"},
        {51, "<< /T (name) /FT /Tx /V (Ada) /DV (none) >>"}},
       {field("person.name", FieldType::Text, FieldText{"Ada"}, FieldText{"none"})}},
      {"a typed field whose kids are all bare widgets is one field",
       {{40, "<< /Fields [50 0 R] >>"},
        {50, "<< /T (city) /FT /Tx /V (Oslo) /Kids [51 0 R 52 0 R] >>"},
        {51, "<< /Subtype /Widget /V (Bergen) >>"},
        {52, "<< /Subtype /Widget >>"}},
       {field("city", FieldType::Text, FieldText{"Oslo"})}},
      {"radio group with its widgets",
       {{40, "<< /Fields [50 0 R] >>"},
        {50, "<< /T (colour) /FT /Btn /Ff 49152 /V /blue /DV /Off /Kids [51 0 R 52 0 R] >>"},
        {51, "<< /Subtype /Widget /FT /Btn /AS /Off >>"},
        {52, "<< /Subtype /Widget /FT /Btn /AS /blue >>"}},
       {field("colour", FieldType::RadioButton, FieldBoolean{true}, FieldBoolean{false})}},
      {"untyped parent: each widget is read with the parent's name",
       {{40, "<< /Fields [50 0 R] >>"},
        {50, "<< /T (city) /Kids [51 0 R 52 0 R] >>"},
        {51, "<< /Subtype /Widget /FT /Tx /V (Oslo) >>"},
        {52, "<< /Subtype /Widget /FT /Tx >>"}},
       {field("city", FieldType::Text, FieldText{"Oslo"}), field("city", FieldType::Text)}},
      {"kids with names are fields, not widgets",
       {{40, "<< /Fields [50 0 R] >>"},
        {50, "<< /T (g) /FT /Tx /V (parent) /Kids [51 0 R 52 0 R] >>"},
        {51, "<< /Subtype /Widget >>"},
        {52, "<< /T (k) /V (kid) >>"}},
       {field("g", FieldType::Text), field("g.k", FieldType::Text, FieldText{"kid"})}},
      {"unreadable kids alone do not make a field",
       {{40, "<< /Fields [50 0 R] >>"}, {50, "<< /T (x) /FT /Tx /V (v) /Kids [98 0 R] >>"}},
       {}},
      {"empty /Kids gives no field",
       {{40, "<< /Fields [50 0 R] >>"}, {50, "<< /T (x) /FT /Tx /Kids [] >>"}},
       {}},
      {"/Kids that is no array counts as absent",
       {{40, "<< /Fields [50 0 R] >>"}, {50, "<< /T (x) /FT /Tx /Kids 7 /V (v) >>"}},
       {field("x", FieldType::Text, FieldText{"v"})}},
      {"no type, no field", {{40, "<< /Fields [50 0 R] >>"}, {50, "<< /T (x) /V (v) >>"}}, {}},
      {"unknown type, no field",
       {{40, "<< /Fields [50 0 R] >>"}, {50, "<< /T (x) /FT /Zz >>"}},
       {}},
      {"button flags",
       {{40, "<< /Fields [50 0 R 51 0 R 52 0 R 53 0 R] >>"},
        {50, "<< /T (r) /FT /Btn /Ff 32768 /V /Off >>"},
        {51, "<< /T (p) /FT /Btn /Ff 65536 /V /Yes >>"},
        {52, "<< /T (c) /FT /Btn /Ff 0 /V /Yes /DV /Off >>"},
        {53, "<< /T (s) /FT /Btn /V (Yes) >>"}},
       {field("r", FieldType::RadioButton, FieldBoolean{false}), field("p", FieldType::PushButton),
        field("c", FieldType::Checkbox, FieldBoolean{true}, FieldBoolean{false}),
        field("s", FieldType::Checkbox)}},
      {"choice fields",
       {{40, "<< /Fields [50 0 R 51 0 R 52 0 R] >>"},
        {50, "<< /T (d) /FT /Ch /Ff 131072 /V (A) >>"},
        {51, "<< /T (l) /FT /Ch /V [(A) (B) 3] >>"},
        {52, "<< /T (e) /FT /Ch /V [1 2] /DV /Name >>"}},
       {field("d", FieldType::Dropdown, FieldChoice{"A"}),
        field("l", FieldType::ListBox, FieldChoices{{"A", "B"}}),
        field("e", FieldType::ListBox, FieldChoices{{}})}},
      {"signature has no value",
       {{40, "<< /Fields [50 0 R] >>"},
        {50, "<< /T (sig) /FT /Sig /V 60 0 R >>"},
        {60, "<< /Type /Sig >>"}},
       {field("sig", FieldType::Signature)}},
      {"flags are not inherited",
       {{40, "<< /Fields [50 0 R] >>"},
        {50, "<< /T (group) /FT /Btn /Ff 32768 /Kids [51 0 R] >>"},
        {51, "<< /T (one) /V /On >>"}},
       {field("group.one", FieldType::Checkbox, FieldBoolean{true})}},
      {"own /FT replaces the inherited one",
       {{40, "<< /Fields [50 0 R] >>"},
        {50, "<< /T (a) /FT /Btn /Kids [51 0 R] >>"},
        {51, "<< /T (b) /FT /Tx /V (t) >>"}},
       {field("a.b", FieldType::Text, FieldText{"t"})}},
      {"text values in the text-string forms",
       {{40, "<< /Fields [50 0 R 51 0 R 52 0 R] >>"},
        {50, "<< /T <FEFF004E00E4006D0065> /FT /Tx /V <FEFF00DC> >>"},
        {51, "<< /T (ctl\\001) /FT /Tx /V (caf\\351) >>"},
        {52, "<< /T <FEFF00> /FT /Tx /V 53 0 R >>"},
        {53, "(indirect)"}},
       {field("N\xC3\xA4me", FieldType::Text, FieldText{"\xC3\x9C"}),
        field("ctl", FieldType::Text, FieldText{"caf\xC3\xA9"}),
        // Bad UTF-16 falls back to PDFDocEncoding: FE FF 00 -> U+00FE U+00FF, U+0000 dropped.
        field("\xC3\xBE\xC3\xBF", FieldType::Text, FieldText{"indirect"})}},
      {"text field with a non-string value",
       {{40, "<< /Fields [50 0 R] >>"}, {50, "<< /T (t) /FT /Tx /V /Name /DV 3 >>"}},
       {field("t", FieldType::Text)}},
      {"direct entries and unreadable references in /Fields are skipped",
       {{40, "<< /Fields [<< /T (direct) /FT /Tx >> 99 0 R 50 0 R] >>"},
        {50, "<< /T (kept) /FT /Tx >>"}},
       {field("kept", FieldType::Text)}},
      {"a kid that leads back to an ancestor is not entered again",
       {{40, "<< /Fields [50 0 R] >>"},
        {50, "<< /T (top) /FT /Tx /Kids [51 0 R] >>"},
        {51, "<< /T (mid) /Kids [50 0 R 52 0 R] >>"},
        {52, "<< /T (leaf) >>"}},
       {field("top.mid.leaf", FieldType::Text)}},
      {"a field listed twice is read once",
       {{40, "<< /Fields [50 0 R 50 0 R] >>"}, {50, "<< /T (once) /FT /Tx >>"}},
       {field("once", FieldType::Text)}},
      {"/Fields held indirectly",
       {{40, "<< /Fields 41 0 R >>"}, {41, "[50 0 R]"}, {50, "<< /T (x) /FT /Tx >>"}},
       {field("x", FieldType::Text)}},
      {"/Fields that is no array", {{40, "<< /Fields 5 >>"}}, {}},
  };
  for (const auto& c : cases) {
    const RawDocument doc = load_doc(c.objects, "/AcroForm 40 0 R");
    EXPECT_EQ(read_acroform_fields(doc), c.expected) << c.label;
  }
}

TEST(ReadAcroformFields, DepthIsBounded) {
  // A chain of nested fields far deeper than any real form; the leaf lies beyond the bound.
  const uint32_t depth = static_cast<uint32_t>(limits::kMaxFormFieldDepth) + 10;
  std::vector<ObjectText> objects = {{40, "<< /Fields [100 0 R] >>"}};
  for (uint32_t i = 0; i < depth; ++i) {
    // Each link has its own /T, so it is a field and not a bare widget of the link above. The
    // chain can therefore yield a field only at its leaf.
    std::string body = "<< /T (n) /FT /Tx";
    if (i + 1 < depth) body += " /Kids [" + std::to_string(101 + i) + " 0 R]";
    objects.push_back({100 + i, body + " >>"});
  }
  const RawDocument doc = load_doc(objects, "/AcroForm 40 0 R");
  // Stopping at the bound must not turn the last link reached into a field, hence an empty list.
  EXPECT_TRUE(read_acroform_fields(doc).empty());

  // At exactly the bound the leaf is still read.
  std::vector<ObjectText> fits = {{40, "<< /Fields [100 0 R] >>"}};
  // The top field is at depth 0, so a leaf exactly at the bound takes one link more than the
  // bound.
  const uint32_t levels = static_cast<uint32_t>(limits::kMaxFormFieldDepth) + 1;
  for (uint32_t i = 0; i < levels; ++i) {
    std::string body = "<< /T (n) /FT /Tx";
    if (i + 1 < levels) body += " /Kids [" + std::to_string(101 + i) + " 0 R]";
    fits.push_back({100 + i, body + " >>"});
  }
  const auto fields = read_acroform_fields(load_doc(fits, "/AcroForm 40 0 R"));
  ASSERT_EQ(fields.size(), 1u);
  // One letter per link and a period between neighbours: three links would give "n.n.n", 2 * 3 - 1
  // = 5 characters. A shorter name would mean a lost level.
  EXPECT_EQ(fields[0].name.size(), 2 * levels - 1);
}

TEST(ReadAcroformFields, MissingFormGivesNoFields) {
  // In order: no form, a reference to nothing, a string, and a dictionary without /Fields.
  const std::string catalogs[] = {"", "/AcroForm 88 0 R", "/AcroForm (x)", "/AcroForm << >>"};
  for (const auto& catalog : catalogs) {
    EXPECT_TRUE(read_acroform_fields(load_doc({}, catalog)).empty()) << catalog;
  }
}

// ---- Integrity --------------------------------------------------------------------------------

TEST(ReadIntegrity, CountsOfAHealthyDocument) {
  // The page tree from load_doc states /Count 3 and lists three pages that exist, so both counts
  // agree and nothing is unresolved or skipped.
  const IntegrityReport report = read_integrity(load_doc({}));
  EXPECT_EQ(report.declared_page_count, 3u);
  EXPECT_EQ(report.pages_found, 3u);
  EXPECT_EQ(report.unresolved_page_nodes, 0u);
  EXPECT_EQ(report.skipped_object_count, 0u);
}

}  // namespace
}  // namespace tavlo::parser::backend

namespace tavlo::model {
// Readable failure output for field lists.
void PrintTo(const FormField& f, std::ostream* os) {
  // gtest finds PrintTo by argument-dependent lookup, so it has to be in FormField's own
  // namespace. An absent value prints as "-", which keeps it apart from an empty text, "Text()".
  const auto value_text = [](const std::optional<FieldValue>& v) -> std::string {
    if (!v) return "-";
    if (const auto* t = std::get_if<FieldText>(&*v)) return "Text(" + t->text + ")";
    if (const auto* b = std::get_if<FieldBoolean>(&*v)) return b->value ? "true" : "false";
    if (const auto* c = std::get_if<FieldChoice>(&*v)) return "Choice(" + c->choice + ")";
    // FieldChoices is the alternative left over; std::get throws on another one, so a new value
    // type needs its own branch above. A and B print as "Choices(A;B;)".
    std::string out = "Choices(";
    for (const auto& c : std::get<FieldChoices>(*v).choices) out += c + ";";
    return out + ")";
  };
  *os << "{" << f.name << " type " << static_cast<int>(f.field_type) << " V " << value_text(f.value)
      << " DV " << value_text(f.default_value) << "}";
}
}  // namespace tavlo::model
