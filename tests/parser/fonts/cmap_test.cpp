/*
 * Tests CMaps from their text up to whole fonts. The text is first cut into keyword blocks and
 * parsed into a definition of codespaces, sorted CID ranges, writing mode and parent name. A CMap
 * joins that definition with a parent, which may be absent, identity, predefined or another
 * embedded CMap, and splits byte strings into codes by asking its own ranges before the parent.
 * The stream tests build such chains from PDF objects held in a small in-memory table, and the
 * last test reads them from a fixture document.
 */
#include "tavlo/parser/fonts/cmap.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "support/font_fixtures.h"
#include "tavlo/parser/fonts/cmap_table.h"

namespace tavlo::parser::cmap {
namespace {

using Bytes = std::vector<uint8_t>;
using raw::ObjectId;
using raw::PdfDict;
using raw::PdfObject;
using raw::PdfStream;

// Throws when the text yields no definition, so a typing error in a test shows up at once instead
// of as an access to an empty optional. Tests that need an empty definition therefore pass
// CMapDef{} to the constructor. The parent is moved because an embedded one is held by a
// unique_ptr.
CMap make(const std::string& text, Parent parent = NoParent{}) {
  auto def = parse(text);
  if (!def) throw std::runtime_error("CMap text did not parse");
  return CMap(std::move(*def), std::move(parent));
}

// A failed split and an empty list both come out as an empty vector, so tests that must tell them
// apart check the optional itself.
std::vector<uint32_t> cids_of(const std::optional<std::vector<Code>>& codes) {
  std::vector<uint32_t> out;
  if (codes) {
    for (const Code& c : *codes) out.push_back(c.cid);
  }
  return out;
}

TEST(CMapBlocks, FindsBodiesBetweenKeywords) {
  struct Case {
    std::string text;
    std::vector<std::string> bodies;
  };
  // A body runs from a start keyword to the next end keyword. A second start keyword before that
  // end is plain body text, an end keyword with no start before it is passed over, and a block
  // that is never closed is dropped.
  const Case cases[] = {
      {"a begincidrange 1 endcidrange b begincidrange 2 endcidrange", {" 1 ", " 2 "}},
      {"begincidrange 1 begincidrange 2 endcidrange", {" 1 begincidrange 2 "}},
      {"begincidrange 1 endcidrange begincidrange 2", {" 1 "}},
      {"endcidrange begincidrange", {}},
      {"begincidrangeendcidrange", {""}},
  };
  for (const Case& c : cases) {
    auto got = blocks(c.text, "begincidrange", "endcidrange");
    std::vector<std::string> bodies(got.begin(), got.end());
    EXPECT_EQ(bodies, c.bodies) << c.text;
  }
}

TEST(CMapParse, ReadsCodespacesRangesAndSingleMappings) {
  // Several entries are there to be dropped: the codespace <00> <FFFF> has ends of different
  // length, <0> <F> has half a byte per end, and the CID range <7E> <20> runs backwards. That
  // leaves two codespaces and four ranges. A single mapping is stored as a range whose first and
  // last code are equal.
  auto def = parse(
      "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
      "/WMode 1 def\n"
      "3 begincodespacerange <00> <80> <8140> <9FFC> <00> <FFFF> <0> <F> endcodespacerange\n"
      "2 begincidrange <20> <7E> 1 <7E> <20> 5 endcidrange\n"
      "1 begincidchar <20> 700 <8140> 633 endcidchar\n"
      "1 begincidrange <20> <20> 900 endcidrange\n"
      "endcmap");
  ASSERT_TRUE(def);
  ASSERT_EQ(def->codespaces.size(), 2u);
  EXPECT_EQ(def->codespaces[0].len, 1u);
  EXPECT_EQ(def->codespaces[0].low[0], 0x00);
  EXPECT_EQ(def->codespaces[0].high[0], 0x80);
  EXPECT_EQ(def->codespaces[1].len, 2u);
  EXPECT_EQ(def->codespaces[1].low[0], 0x81);
  EXPECT_EQ(def->codespaces[1].low[1], 0x40);
  EXPECT_EQ(def->codespaces[1].high[0], 0x9F);
  EXPECT_EQ(def->codespaces[1].high[1], 0xFC);
  // Sorted by (len, first); equal keys keep reading order: ranges of every block first, then
  // single mappings.
  EXPECT_EQ(def->ranges, (std::vector<CidRange>{{1, 0x20, 0x7E, 1},
                                                {1, 0x20, 0x20, 900},
                                                {1, 0x20, 0x20, 700},
                                                {2, 0x8140, 0x8140, 633}}));
  // The first flag says that the text stated a mode, the second that the mode is vertical. Keeping
  // them apart lets a stated WMode 0 override a parent.
  EXPECT_EQ(def->wmode, (WritingMode{true, true}));
  EXPECT_EQ(def->usecmap, std::nullopt);
}

// A bad CID and a bad code pair have different effects. When the CID cannot be read the rest of
// the block is lost, as with <05> <06> 30 in the first case, while a bad pair with a readable CID
// costs just that entry.
TEST(CMapParse, BlockRules) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<CidRange> ranges;
  };
  // The byte length of a code is half the number of characters between the brackets. So <+41> has
  // three characters and is refused, while <+041> has four and becomes a two-byte code with the
  // value 0x41. Codes of up to four bytes are accepted, which makes ten digits too long.
  const Case cases[] = {
      {"a word instead of a CID ends the block, later blocks still read",
       "begincidrange <01> <02> 10 <03> <04> x <05> <06> 30 endcidrange "
       "begincidrange <07> <07> 40 endcidrange",
       {{1, 1, 2, 10}, {1, 7, 7, 40}}},
      {"CID beyond 32 bits ends the block",
       "begincidrange <01> <02> 4294967296 <03> <04> 5 endcidrange",
       {}},
      {"largest CID accepted",
       "begincidrange <01> <02> 4294967295 endcidrange",
       {{1, 1, 2, 4294967295u}}},
      {"invalid entry skipped, reading goes on after its CID",
       "begincidrange <01> <0002> 10 <003> <004> 11 <05> <06> 12 endcidrange",
       {{1, 5, 6, 12}}},
      {"only white space after the tokens", "begincidrange <01> <02>   endcidrange", {}},
      {"CID may follow without space",
       "begincidchar <41>7 <42>\n\t8 endcidchar",
       {{1, 0x41, 0x41, 7}, {1, 0x42, 0x42, 8}}},
      {"plus sign counts in the length",
       "begincidchar <+41> 7 <+041> 8 endcidchar",
       {{2, 0x41, 0x41, 8}}},
      {"four-byte codes", "begincidrange <00000000> <0000FFFF> 1 endcidrange", {{4, 0, 0xFFFF, 1}}},
      {"ten digits are too long",
       "begincidchar <0000000041> 7 <41> 8 endcidchar",
       {{1, 0x41, 0x41, 8}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The added codespace keeps the definition from being empty. Without it, the cases that expect
    // no ranges would get no definition at all, and the assertion below would fail.
    auto def = parse(c.text + " begincodespacerange <00> <FF> endcodespacerange");
    ASSERT_TRUE(def);
    EXPECT_EQ(def->ranges, c.ranges);
  }
}

TEST(CMapParse, UsecmapWritingModeAndAbsence) {
  struct Case {
    const char* name;
    std::string text;
    bool present;
    std::optional<std::string> usecmap;
    WritingMode wmode;
  };
  // 64 characters is the longest name accepted; the case with one more N shows that a longer name
  // is refused, not cut.
  const std::string long_name(64, 'N');
  // A definition needs a codespace, a range or a usecmap name to exist. A writing mode alone is
  // not enough, which is why the WMode cases also carry "/X usecmap".
  const Case cases[] = {
      {"usecmap only", "/UniJIS-UCS2-H usecmap", true, "UniJIS-UCS2-H", {}},
      {"usecmap after other words",
       "12 dict begin\n/90ms-RKSJ-H\n  usecmap\nbegincmap",
       true,
       "90ms-RKSJ-H",
       {}},
      {"usecmap without slash", "UniJIS-UCS2-H usecmap", false, std::nullopt, {}},
      {"slash alone", "/ usecmap", false, std::nullopt, {}},
      {"longest name", "/" + long_name + " usecmap", true, long_name, {}},
      {"name too long", "/" + long_name + "N usecmap", false, std::nullopt, {}},
      {"nothing", "begincmap endcmap /WMode 1", false, std::nullopt, {}},
      {"WMode 0", "/WMode 0 def /X usecmap", true, "X", {true, false}},
      {"WMode 2 is set and horizontal", "/WMode 2 def /X usecmap", true, "X", {true, false}},
      {"WMode without number", "/WMode /V /X usecmap", true, "X", {}},
      {"only ignored codespace pairs",
       "begincodespacerange <00> <FFFF> <0> <F> endcodespacerange",
       false,
       std::nullopt,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto def = parse(c.text);
    ASSERT_EQ(def.has_value(), c.present);
    if (!def) continue;
    EXPECT_EQ(def->usecmap, c.usecmap);
    EXPECT_EQ(def->wmode, c.wmode);
  }
}

TEST(CMapParse, BoundsTheNumberOfEntries) {
  std::string spaces = "begincodespacerange\n";
  for (int i = 0; i < 65; ++i) spaces += "<00> <FF>\n";
  // This pair comes after the limit of 64 is reached and has another length, so the check on the
  // last codespace shows that the first entries are the ones kept.
  spaces += "<0000> <FFFF>\nendcodespacerange\n";
  auto def = parse(spaces);
  ASSERT_TRUE(def);
  EXPECT_EQ(def->codespaces.size(), 64u);
  EXPECT_EQ(def->codespaces.back().len, 1u);

  std::string ranges = "begincidrange\n";
  for (int i = 0; i < 200000; ++i) ranges += "<0001> <0001> 1\n";
  // Ranges are sorted by first code, so <0002> would end up last if it had been kept. Finding 1 at
  // the back shows that reading stopped at 200000 entries.
  ranges += "<0002> <0002> 2\nendcidrange";
  def = parse(ranges);
  ASSERT_TRUE(def);
  EXPECT_EQ(def->ranges.size(), 200000u);
  EXPECT_EQ(def->ranges.back().first, 1u);
}

TEST(CMapLookup, OwnCidFindsTheEntryThatContainsTheCode) {
  // A broad range with an override inside it: codes after the override still belong to the
  // broad range.
  CMap cmap = make(
      "begincodespacerange <00> <FF> endcodespacerange "
      "begincidrange <00> <FF> 0 endcidrange begincidchar <10> 5 endcidchar");
  struct Case {
    uint32_t code;
    std::optional<uint32_t> cid;
  };
  // The CID is the range's CID plus the distance from its first code. For 0x20 the entry with the
  // nearest start is the single code 0x10, which does not contain it, so the search has to go on
  // to earlier entries and finds 00-FF.
  const Case cases[] = {{0x10, 5}, {0x20, 0x20}, {0x0F, 0x0F}, {0xFF, 0xFF}};
  for (const Case& c : cases) EXPECT_EQ(cmap.own_cid(1, c.code), c.cid) << c.code;
  // The code length is part of the key: the two-byte code 0010 is not the one-byte code 10.
  EXPECT_EQ(cmap.own_cid(2, 0x10), std::nullopt);

  // Nested ranges: the innermost later-starting entry wins inside it, the wider ones outside.
  CMap nested =
      make("begincidrange <0000> <FFFF> 100000 <1000> <1FFF> 1 <1100> <11FF> 50000 endcidrange");
  EXPECT_EQ(nested.own_cid(2, 0x0FFF), 100000u + 0x0FFF);
  EXPECT_EQ(nested.own_cid(2, 0x1050), 1u + 0x50);
  EXPECT_EQ(nested.own_cid(2, 0x1150), 50000u + 0x50);
  // 0x1250 lies past 11FF, so the range starting at 1100 no longer applies and 1000-1FFF answers
  // again: 1 + 0x250 = 593.
  EXPECT_EQ(nested.own_cid(2, 0x1250), 1u + 0x250);
  EXPECT_EQ(nested.own_cid(2, 0x2000), 100000u + 0x2000);

  // Equal starts: the later-read entry wins where it reaches, the wider one beyond.
  CMap same_start = make("begincidrange <20> <7E> 1 <20> <30> 500 endcidrange");
  // 0x25 is 5 past the start of both ranges and the later one gives 500 + 5. 0x41 is beyond 0x30,
  // so the first range gives 1 + 33 = 34.
  EXPECT_EQ(same_start.own_cid(1, 0x25), 505u);
  EXPECT_EQ(same_start.own_cid(1, 0x41), 34u);

  // CIDs wrap modulo 2^32.
  CMap wrap = make("begincidrange <00> <FF> 4294967295 endcidrange");
  // 4294967295 + 2 is one more than 2^32, which leaves 1.
  EXPECT_EQ(wrap.own_cid(1, 2), 1u);
}

TEST(CMapLookup, OwnCidAsksEmbeddedParents) {
  auto parent = std::make_unique<const CMap>(make("begincidrange <20> <7E> 1 endcidrange"));
  // The child takes ownership of its parent. Its own entry for 41 wins over the parent's 34, code
  // 42 is answered by the parent with 1 + 34 = 35, and 10 is in neither.
  CMap child = make("begincidchar <41> 900 endcidchar", EmbeddedParent{std::move(parent)});
  EXPECT_EQ(child.own_cid(1, 0x41), 900u);
  EXPECT_EQ(child.own_cid(1, 0x42), 35u);
  EXPECT_EQ(child.own_cid(1, 0x10), std::nullopt);
}

TEST(CMapCodes, SplitsByCodespaces) {
  CMap sjis = make(
      "begincodespacerange <00> <80> <8140> <9FFC> endcodespacerange "
      "begincidrange <20> <7E> 1 <8140> <817E> 633 endcidrange");
  struct Case {
    Bytes bytes;
    std::vector<uint32_t> cids;
    std::vector<bool> single;
  };
  // In 81 30 the first byte is above 80 and the second below 40, so neither codespace matches. One
  // byte, the length of the shortest codespace, is consumed with CID 0, and splitting starts
  // afresh at 30, which gives 1 + 16 = 17. Taking two bytes there would swallow a valid code.
  const Case cases[] = {
      {{0x81, 0x40}, {633}, {false}},
      {{0x81, 0x30}, {0, 17}, {true, true}},  // no match: units of the shortest codespace
      {{0x41, 0x81, 0x41, 0x20}, {34, 634, 1}, {true, false, true}},
      {{0xA0}, {0}, {true}},  // no match: consumed in units of the shortest codespace
      {{}, {}, {}},
  };
  for (const Case& c : cases) {
    auto codes = sjis.codes("Japan1", c.bytes);
    ASSERT_TRUE(codes);
    EXPECT_EQ(cids_of(codes), c.cids);
    std::vector<bool> single;
    for (const Code& code : *codes) single.push_back(code.single_byte);
    EXPECT_EQ(single, c.single);
  }
  // With an empty ordering the CIDs are still found but no characters are. The stored byte is the
  // last one of the code, 40 for 81 40, and the space flag is set for the one-byte code 20.
  auto codes = sjis.codes("", Bytes{0x20, 0x81, 0x40});
  ASSERT_TRUE(codes);
  EXPECT_EQ((*codes)[0], (Code{std::nullopt, 1, true, 0x20, true}));
  EXPECT_EQ((*codes)[1], (Code{std::nullopt, 633, false, 0x40, false, 2}));
}

TEST(CMapCodes, ShortestCodespaceDecidesTheUnmatchedLength) {
  // Each byte is bounded separately: 81 30 lies outside 8140-9FFC and is still one 2-byte code.
  CMap sjis_two = make("begincodespacerange <8140> <9FFC> endcodespacerange");
  auto two = sjis_two.codes("", Bytes{0x81, 0x40, 0x81, 0x30});
  ASSERT_TRUE(two);
  ASSERT_EQ(two->size(), 2u);
  EXPECT_FALSE((*two)[1].single_byte);
  EXPECT_EQ((*two)[1].byte, 0x30);

  CMap wide = make("begincodespacerange <8140> <9FFC> <000000> <7FFFFF> endcodespacerange");
  // No codespace starts at FF, so the string is cut by the shortest length, which is two here:
  // five bytes give codes of 2, 2 and 1. The final code takes what is left, so splitting never
  // reads past the end.
  auto codes = wide.codes("", Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
  ASSERT_TRUE(codes);
  ASSERT_EQ(codes->size(), 3u);
  EXPECT_FALSE((*codes)[1].single_byte);
  EXPECT_TRUE((*codes)[2].single_byte);  // only one byte was left
  // Each code says how many bytes it took, so that the string can be cut code by code.
  EXPECT_EQ((*codes)[0].length, 2u);
  EXPECT_EQ((*codes)[1].length, 2u);
  EXPECT_EQ((*codes)[2].length, 1u);
  EXPECT_EQ(wide.codes("", Bytes{0xFF})->size(), 1u);
}

TEST(CMapCodes, ParentsDecideWhatOwnRangesDoNot) {
  // The expected CID comes from the table itself, so this test checks how the parents are used and
  // not the table's contents. value() throws if the table has no such character.
  const uint32_t japan_3042 = cmap_table::cid_of_char("Japan1", U'\u3042').value();

  // Only a usecmap name: split as UTF-16 under the predefined CMap.
  CMap unicode = make("/UniJIS-UCS2-H usecmap", PredefinedParent{"UniJIS-UCS2-H"});
  auto codes = unicode.codes("Japan1", Bytes{0x30, 0x42, 0x00, 0x41});
  ASSERT_TRUE(codes);
  ASSERT_EQ(codes->size(), 2u);
  EXPECT_EQ((*codes)[0], (Code{U'\u3042', japan_3042, false, 0x42, false, 2}));
  EXPECT_EQ((*codes)[1].unicode, U'A');

  // Own codespace and ranges over a predefined parent: own CID wins, the character stays.
  CMap over =
      make("begincodespacerange <0000> <FFFF> endcodespacerange begincidchar <3042> 7 endcidchar",
           PredefinedParent{"UniJIS-UCS2-H"});
  codes = over.codes("Japan1", Bytes{0x30, 0x42, 0x30, 0x44});
  ASSERT_TRUE(codes);
  // CID and character are settled separately. The own entry replaces just the CID, while U+3042
  // still comes from the predefined parent, so text extraction is not changed by the override.
  EXPECT_EQ((*codes)[0], (Code{U'\u3042', 7, false, 0x42, false, 2}));
  EXPECT_EQ((*codes)[1].cid, cmap_table::cid_of_char("Japan1", U'\u3044').value());

  // A predefined byte table over own codespaces, one code at a time.
  CMap rksj = make("begincodespacerange <00> <80> <8140> <9FFC> endcodespacerange",
                   PredefinedParent{"90ms-RKSJ-H"});
  // The space gets CID 231 from the predefined byte table, not 1, which cid_of_char would return
  // for U+0020. Going through the character would give the wrong CID here.
  EXPECT_EQ(cids_of(rksj.codes("Japan1", Bytes{0x88, 0x9F, 0x20})),
            (std::vector<uint32_t>{1125, 231}));

  // Identity parent with own codespace.
  CMap identity = make("begincodespacerange <0000> <FFFF> endcodespacerange", IdentityParent{});
  EXPECT_EQ(cids_of(identity.codes("", Bytes{0x12, 0x34})), (std::vector<uint32_t>{0x1234}));

  // Identity parent without codespace: pairs, and a trailing odd byte with CID 0.
  CMap bare_identity(CMapDef{}, IdentityParent{});
  EXPECT_EQ(cids_of(bare_identity.codes("", Bytes{0x12, 0x34, 0x20})),
            (std::vector<uint32_t>{0x1234, 0}));
  codes = bare_identity.codes("", Bytes{0x20});
  ASSERT_TRUE(codes);
  // The leftover byte 20 has CID 0 but still counts as a space, since the flag follows the byte
  // and not the CID.
  EXPECT_TRUE((*codes)[0].space);

  // Identity parent, own ranges still consulted first.
  CMap identity_ranges = make("begincidchar <0041> 5 endcidchar", IdentityParent{});
  // 0041 is remapped to 5, while 0042 has no own entry and so takes its code value as CID.
  EXPECT_EQ(cids_of(identity_ranges.codes("", Bytes{0x00, 0x41, 0x00, 0x42})),
            (std::vector<uint32_t>{5, 0x42}));

  // No codespace and no usable parent: nothing.
  EXPECT_FALSE(CMap(CMapDef{}, NoParent{}).codes("", Bytes{0x41}));
  EXPECT_FALSE(CMap(CMapDef{}, PredefinedParent{"Foo-H"}).codes("Japan1", Bytes{0x41}));
  // A known predefined name is not enough: this CMap belongs to Japan1, and with the ordering
  // Korea1 it gives no codes.
  EXPECT_FALSE(CMap(CMapDef{}, PredefinedParent{"90ms-RKSJ-H"}).codes("Korea1", Bytes{0x41}));
  // An empty string under a parent that can split gives an empty list.
  codes = CMap(CMapDef{}, PredefinedParent{"90ms-RKSJ-H"}).codes("Japan1", Bytes{});
  ASSERT_TRUE(codes);
  EXPECT_TRUE(codes->empty());
}

TEST(CMapCodes, InheritsCodespacesFromEmbeddedParents) {
  auto parent = std::make_unique<const CMap>(
      make("begincodespacerange <8140> <9FFC> endcodespacerange begincidrange <8140> <81FF> 10 "
           "endcidrange",
           PredefinedParent{"90ms-RKSJ-H"}));
  CMap child =
      make("begincodespacerange <00> <7F> endcodespacerange", EmbeddedParent{std::move(parent)});
  // The child's one-byte codespace and the parent's two-byte one are used together. Without the
  // inherited one, 81 40 could not be read as a single code.
  EXPECT_EQ(child.codespaces().size(), 2u);
  // 8140 from the parent's ranges; 889F and 20 from the final parent's table.
  EXPECT_EQ(cids_of(child.codes("Japan1", Bytes{0x81, 0x40, 0x88, 0x9F, 0x20})),
            (std::vector<uint32_t>{10, 1125, 231}));
  // The final parent is the first one up the chain that is not an embedded CMap, here the
  // predefined parent of the parent.
  EXPECT_TRUE(std::holds_alternative<PredefinedParent>(child.final_parent()));
}

TEST(CMapWritingMode, FirstStatedModeOrTheFinalParentName) {
  auto vertical_parent = [] {
    // Returns a new parent on each call, because every CMap owns its parent and cannot share it.
    // The name X-H ends in H although the mode is vertical, so the inherited case also shows that
    // a stated WMode beats the name.
    return std::make_unique<const CMap>(make("/WMode 1 /X usecmap", PredefinedParent{"X-H"}));
  };
  struct Case {
    const char* name;
    CMap cmap;
    bool vertical;
  };
  // The own mode is asked first, then that of the embedded parents, and last the name of a
  // predefined parent, where an ending V means vertical. With none of these the result is
  // horizontal.
  Case cases[] = {
      {"own WMode 0 beats a vertical parent",
       CMap(*parse("/WMode 0 /Y usecmap"), EmbeddedParent{vertical_parent()}), false},
      {"inherited WMode", CMap(*parse("/Y usecmap"), EmbeddedParent{vertical_parent()}), true},
      {"predefined -V", CMap(CMapDef{}, PredefinedParent{"UniJIS-UCS2-V"}), true},
      {"predefined -H", CMap(CMapDef{}, PredefinedParent{"UniJIS-UCS2-H"}), false},
      {"one-letter V", CMap(CMapDef{}, PredefinedParent{"V"}), true},
      {"identity", CMap(CMapDef{}, IdentityParent{}), false},
      {"no parent", CMap(CMapDef{}, NoParent{}), false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.cmap.is_vertical(), c.vertical) << c.name;
}

// --- Streams ---------------------------------------------------------------------------------

class Objects {
 public:
  // Stores the object under generation 0, replacing an earlier one with the same number.
  void put(uint32_t num, PdfObject object) { table_[ObjectId{num, 0}] = std::move(object); }

  // The resolver captures this object by address, so the Objects must outlive the access made from
  // it and must not be moved meanwhile. The pointer it returns leads into the table, or to the
  // argument itself when that is not a reference or its target is missing.
  StreamAccess access() const {
    return StreamAccess{[this](const PdfObject& o) -> const PdfObject* {
                          const PdfObject* at = &o;
                          // The limit ends a loop of references that point at each other, which
                          // would otherwise run forever.
                          for (int hops = 0; hops < 10; ++hops) {
                            auto ref = at->as_ref();
                            if (!ref) return at;
                            auto it = table_.find(*ref);
                            if (it == table_.end())
                              return at;  // a missing target leaves the reference
                            at = &it->second;
                          }
                          return at;
                        },
                        [](const PdfStream& s) -> std::optional<std::vector<uint8_t>> {
                          if (s.dict.get("Filter"))
                            return std::nullopt;  // stands for a filter that fails
                          return s.data;
                        }};
  }

 private:
  std::map<ObjectId, PdfObject> table_;
};

PdfStream cmap_stream(const std::string& text, PdfDict dict = {}) {
  return PdfStream{std::move(dict), Bytes(text.begin(), text.end())};
}

PdfDict dict_with(const std::string& key, PdfObject value) {
  PdfDict d;
  d.entries[key] = std::move(value);
  return d;
}

TEST(CMapStream, ParentsFromUseCMapOrUsecmap) {
  Objects objects;
  const std::string own = "begincodespacerange <0000> <FFFF> endcodespacerange";
  // This parent maps the two-byte code 0041 to 77, so that CID in a lookup shows that the embedded
  // parent was really used.
  objects.put(7, PdfObject(cmap_stream("begincidchar <0041> 77 endcidchar")));
  struct Case {
    const char* name;
    PdfStream stream;
    std::optional<std::string> parent_kind;  // none: no CMap at all
  };
  // A /UseCMap entry that cannot be used makes the whole CMap fail; it is not treated as if there
  // were no parent. A valid /UseCMap does not help either when the stream's own text defines
  // nothing, as in the case with the empty text.
  Case cases[] = {
      {"no parent", cmap_stream(own), "none"},
      {"usecmap names identity", cmap_stream(own + " /Identity-H usecmap"), "identity"},
      {"usecmap names a predefined CMap", cmap_stream(own + " /UniGB-UCS2-H usecmap"),
       "predefined"},
      {"UseCMap Identity-H", cmap_stream(own, dict_with("UseCMap", PdfObject::name("Identity-H"))),
       "identity"},
      {"UseCMap beats usecmap",
       cmap_stream(own + " /UniGB-UCS2-H usecmap",
                   dict_with("UseCMap", PdfObject::name("Identity-V"))),
       "identity"},
      {"UseCMap stream by reference",
       cmap_stream(own, dict_with("UseCMap", PdfObject(ObjectId{7, 0}))), "embedded"},
      {"UseCMap of the wrong type", cmap_stream(own, dict_with("UseCMap", PdfObject(int64_t{3}))),
       std::nullopt},
      {"UseCMap dangling", cmap_stream(own, dict_with("UseCMap", PdfObject(ObjectId{99, 0}))),
       std::nullopt},
      {"empty text with UseCMap",
       cmap_stream("begincmap endcmap", dict_with("UseCMap", PdfObject::name("Identity-H"))),
       std::nullopt},
      {"filter fails", cmap_stream(own, dict_with("Filter", PdfObject::name("Bad"))), std::nullopt},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto cmap = from_stream(c.stream, 0, objects.access());
    ASSERT_EQ(cmap.has_value(), c.parent_kind.has_value());
    if (!cmap) continue;
    const Parent& p = cmap->parent();
    std::string kind = std::holds_alternative<NoParent>(p)           ? "none"
                       : std::holds_alternative<IdentityParent>(p)   ? "identity"
                       : std::holds_alternative<PredefinedParent>(p) ? "predefined"
                                                                     : "embedded";
    EXPECT_EQ(kind, *c.parent_kind);
  }

  // The dictionary's parent is used, the text's name is kept.
  auto both = from_stream(
      cmap_stream(own + " /UniGB-UCS2-H usecmap", dict_with("UseCMap", PdfObject(ObjectId{7, 0}))),
      0, objects.access());
  ASSERT_TRUE(both);
  EXPECT_EQ(both->def().usecmap, "UniGB-UCS2-H");
  // The child has no ranges, so 77 can only come from object 7.
  EXPECT_EQ(both->own_cid(2, 0x41), 77u);

  auto identity = from_stream(cmap_stream(own, dict_with("UseCMap", PdfObject::name("Identity-H"))),
                              0, objects.access());
  ASSERT_TRUE(identity);
  EXPECT_EQ(cids_of(identity->codes("", Bytes{0x12, 0x34})), (std::vector<uint32_t>{0x1234}));
}

TEST(CMapStream, ChainsAreBoundedAndCyclesEnd) {
  // Object n's /UseCMap is object n + 1; the last of the chain has no parent.
  auto chain = [](uint32_t length) {
    Objects objects;
    for (uint32_t n = 1; n <= length; ++n) {
      PdfDict dict;
      if (n < length) dict.entries["UseCMap"] = PdfObject(ObjectId{n + 1, 0});
      objects.put(n, PdfObject(cmap_stream("begincidchar <" + std::string(n < 16 ? "0" : "") +
                                               "0123456789ABCDEF"[n % 16] + "> " +
                                               std::to_string(n) + " endcidchar",
                                           std::move(dict))));
    }
    return objects;
  };
  Objects eight = chain(8);
  // The reference passed in is a temporary, so the result outlives this statement just because
  // object 1 exists and the pointer leads into the table.
  auto head = eight.access().resolve(PdfObject(ObjectId{1, 0}));
  auto cmap = from_stream(*head->as_stream(), 0, eight.access());
  ASSERT_TRUE(cmap);
  EXPECT_EQ(cmap->own_cid(1, 8), 8u);  // found seven parents down

  Objects nine = chain(9);
  head = nine.access().resolve(PdfObject(ObjectId{1, 0}));
  // One link more than the eight above gives no CMap at all, instead of a chain cut off at the
  // limit.
  EXPECT_FALSE(from_stream(*head->as_stream(), 0, nine.access()));

  Objects cycle;
  // Object 5 names itself as its parent. Loading has to come to an end, and it ends without a CMap
  // although the text of the object is valid.
  cycle.put(5, PdfObject(cmap_stream("begincidchar <01> 1 endcidchar",
                                     dict_with("UseCMap", PdfObject(ObjectId{5, 0})))));
  head = cycle.access().resolve(PdfObject(ObjectId{5, 0}));
  EXPECT_FALSE(from_stream(*head->as_stream(), 0, cycle.access()));
}

TEST(CMapStream, WritingModeFromTextThenDictionaryThenParentName) {
  Objects objects;
  // Object 3 is the plain integer 1, the target for the case that gives /WMode as a reference.
  objects.put(3, PdfObject(int64_t{1}));
  const std::string base = "begincodespacerange <00> <FF> endcodespacerange ";
  struct Case {
    const char* name;
    PdfStream stream;
    bool vertical;
  };
  // A real number counts as no mode, so 1.0 leaves the CMap horizontal. /Identity-V ends
  // horizontal too, because the identity parent carries no name from which the direction could be
  // read later.
  Case cases[] = {
      {"text beats dictionary",
       cmap_stream(base + "/WMode 1 def", dict_with("WMode", PdfObject(int64_t{0}))), true},
      {"text 0 beats dictionary 1",
       cmap_stream(base + "/WMode 0 def", dict_with("WMode", PdfObject(int64_t{1}))), false},
      {"dictionary", cmap_stream(base, dict_with("WMode", PdfObject(int64_t{1}))), true},
      {"dictionary by reference", cmap_stream(base, dict_with("WMode", PdfObject(ObjectId{3, 0}))),
       true},
      {"dictionary real is ignored", cmap_stream(base, dict_with("WMode", PdfObject(1.0))), false},
      {"parent name", cmap_stream(base + "/UniJIS-UCS2-V usecmap"), true},
      {"identity from Identity-V stays horizontal", cmap_stream(base + "/Identity-V usecmap"),
       false},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto cmap = from_stream(c.stream, 0, objects.access());
    ASSERT_TRUE(cmap);
    EXPECT_EQ(cmap->is_vertical(), c.vertical);
  }
}

TEST(CMapStream, FromEncoding) {
  Objects objects;
  // The identity names give no CMap here, unlike in a usecmap or /UseCMap, where they become an
  // identity parent.
  EXPECT_FALSE(from_encoding(PdfObject::name("Identity-H"), objects.access()));
  EXPECT_FALSE(from_encoding(PdfObject::name("Identity-V"), objects.access()));
  EXPECT_FALSE(from_encoding(PdfObject(int64_t{1}), objects.access()));

  // An unknown name still produces a CMap, but one that cannot split strings. The failure shows
  // when codes are asked for, not when the encoding is read.
  auto unknown = from_encoding(PdfObject::name("Foo-H"), objects.access());
  ASSERT_TRUE(unknown);
  EXPECT_FALSE(unknown->codes("Japan1", Bytes{0x41}));

  auto predefined = from_encoding(PdfObject::name("90ms-RKSJ-V"), objects.access());
  ASSERT_TRUE(predefined);
  EXPECT_TRUE(predefined->is_vertical());
  EXPECT_EQ(cids_of(predefined->codes("Japan1", Bytes{0x81, 0x40})), (std::vector<uint32_t>{633}));

  auto embedded = from_encoding(
      PdfObject(cmap_stream("begincodespacerange <00> <FF> endcodespacerange")), objects.access());
  ASSERT_TRUE(embedded);
  // The codespace alone is enough to split the string. With no range and no parent to ask, the
  // code gets CID 0 instead of making the split fail.
  EXPECT_EQ(cids_of(embedded->codes("", Bytes{0x41})), (std::vector<uint32_t>{0}));
}

}  // namespace
}  // namespace tavlo::parser::cmap

namespace tavlo::parser::cmap {
namespace {

TEST(CMapDocument, ReadsFontCMapsFromADocument) {
  auto doc = tavlo_test::load_font_fixture("cmap_fonts.pdf");
  ASSERT_TRUE(doc) << "fixture missing or unreadable";
  struct Case {
    const char* font;
    bool present;
  };
  const Case cases[] = {{"C1", true}, {"C2", true}, {"C3", false}, {"C4", false}, {"T1", false}};
  for (const Case& c : cases) {
    const raw::PdfDict* font = tavlo_test::page_font(*doc, c.font);
    // Checked on its own so that a font missing from the fixture is not mistaken for a font
    // without a CMap, which is what the false cases expect.
    ASSERT_TRUE(font) << c.font;
    EXPECT_EQ(read_font_cmap(*doc, *font).has_value(), c.present) << c.font;
  }

  // C1: an embedded CMap (Flate) over an embedded parent by reference; the child says WMode 1.
  auto c1 = read_font_cmap(*doc, *tavlo_test::page_font(*doc, "C1"));
  ASSERT_TRUE(c1);
  EXPECT_TRUE(c1->is_vertical());
  EXPECT_TRUE(std::holds_alternative<EmbeddedParent>(c1->parent()));
  // 41 is taken as one byte and 81 41 as two, so the mixed code lengths also work when the CMap
  // and its parent are read from a file.
  EXPECT_EQ(cids_of(c1->codes("Japan1", Bytes{0x41, 0x81, 0x41})),
            (std::vector<uint32_t>{264, 634}));

  // C2: a predefined name.
  auto c2 = read_font_cmap(*doc, *tavlo_test::page_font(*doc, "C2"));
  ASSERT_TRUE(c2);
  EXPECT_EQ(cids_of(c2->codes("Japan1", Bytes{0x88, 0x9F})), (std::vector<uint32_t>{1125}));

  // The stream reader refuses what is not a stream.
  EXPECT_FALSE(parse_cmap_stream(*doc, PdfObject(int64_t{1}), 0));
}

}  // namespace
}  // namespace tavlo::parser::cmap
