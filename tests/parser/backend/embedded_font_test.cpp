/*
 * Checks how an embedded font program is found, unpacked and classified, and how its built-in
 * encoding and a CID to glyph table are read. The first tests call the byte-level readers directly
 * with short strings, bundled substitute fonts and, where present, installed ones. The later ones
 * build a PDF around a font dictionary and follow the path from descriptor to stream to program,
 * then on to the encoding. Which reader applies depends on the kind found on that path.
 */
#include "tavlo/parser/backend/embedded_font.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "support/pdf_builder.h"
#include "tavlo/parser/fonts/data/substitute_fonts_data.h"

namespace tavlo::parser::backend {
namespace {

std::vector<uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

TEST(Type1ProgramEncoding, ClearText) {
  const auto standard = encoding::build_encoding_map(encoding::BaseEncoding::Standard, {});
  struct Case {
    // Two different absences are kept apart: an empty want stands for the standard map, while
    // present set to false means no map is returned at all.
    const char* name;
    std::string program;
    std::optional<std::vector<std::pair<uint8_t, char32_t>>> want;  // none: the standard map
    bool present = true;
  };
  // In the explicit row, codes 67 and 68 get no entry, because g1234 and .notdef stand for no
  // character, while uni20AC spells out its code point. Without the word eexec the result is
  // empty, even if an Encoding line was there to read.
  const Case cases[] = {
      {"standard", "/Encoding StandardEncoding def\ncurrentfile eexec\x01\x02", std::nullopt},
      {"no encoding means standard", "/FontName /F def currentfile eexec", std::nullopt},
      {"explicit",
       "/Encoding 256 array\ndup 65 /A put\ndup 66 /uni20AC put\n"
       "dup 67 /g1234 put\ndup 68 /.notdef put\nreadonly def\ncurrentfile eexec",
       std::vector<std::pair<uint8_t, char32_t>>{{65, U'A'}, {66, U'\u20AC'}}},
      {"no eexec", "/Encoding StandardEncoding def", std::nullopt, false},
      {"too short", "eexe", std::nullopt, false},
  };
  for (const auto& c : cases) {
    const auto got = type1_program_encoding(bytes(c.program));
    ASSERT_EQ(got.has_value(), c.present) << c.name;
    if (!got) continue;
    if (!c.want) {
      EXPECT_EQ(*got, standard) << c.name;
      continue;
    }
    // Comparing complete maps also proves that nothing extra was stored for codes 67 and 68.
    encoding::EncodingMap want;
    for (const auto& [code, ch] : *c.want) want.set(code, ch);
    EXPECT_EQ(*got, want) << c.name;
  }
}

TEST(Type1ProgramEncoding, StandardMapHasTheStandardCodes) {
  const auto map = type1_program_encoding(bytes("/Encoding StandardEncoding def eexec"));
  ASSERT_TRUE(map.has_value());
  // Standard encoding differs from ASCII and Latin-1 in places: 0x27 is the curly right quote and
  // 0xA4 the fraction slash. Codes with no glyph, such as 0x80, have no entry.
  EXPECT_EQ(map->size(), 149u);
  EXPECT_EQ(map->get(0x27), U'\u2019');
  EXPECT_EQ(map->get(0xA4), U'\u2044');
  EXPECT_FALSE(map->get(0x80).has_value());
}

TEST(CffProgramEncoding, BuiltInSubstitutes) {
  // The symbol substitute carries the Symbol encoding; the text faces the standard one.
  const auto symbol = cff_program_encoding(data::symbol_font());
  // The remaining checks dereference the result, so the test has to stop here if it is empty.
  ASSERT_TRUE(symbol.has_value());
  EXPECT_EQ(symbol->get(0x61), U'\u03B1');
  EXPECT_EQ(symbol->get(0x41), U'\u0391');
  const auto sans = cff_program_encoding(data::sans_serif_fonts().at(0));
  ASSERT_TRUE(sans.has_value());
  EXPECT_EQ(*sans, encoding::build_encoding_map(encoding::BaseEncoding::Standard, {}));
}

TEST(CffProgramEncoding, ShortAndInstalled) {
  // Placed before the skip, so the short input is checked on machines without the fonts as well.
  EXPECT_FALSE(cff_program_encoding(std::vector<uint8_t>{1, 0}).has_value());
  const std::string t1 = "/usr/share/fonts/type1/urw-base35/D050000L.t1";
  if (!std::filesystem::exists(t1)) GTEST_SKIP() << "fonts-urw-base35 is not installed";
  // The dingbats font names its glyphs a1, a2, ...: glyph names with no character, so its
  // own encoding gives no map entries, while the symbol font's names all have characters.
  const auto dingbats = tavlo_test::read_file(t1);
  ASSERT_TRUE(dingbats.has_value());
  const auto d = type1_program_encoding(*dingbats);
  ASSERT_TRUE(d.has_value());
  // The map is present and still holds the space, whose glyph name does have a character; code
  // 0x21 has a name too, but one that maps to none.
  EXPECT_EQ(d->get(0x20), U' ');
  EXPECT_FALSE(d->get(0x21).has_value());
  const auto symbol =
      tavlo_test::read_file("/usr/share/fonts/type1/urw-base35/StandardSymbolsPS.t1");
  ASSERT_TRUE(symbol.has_value());
  const auto s = type1_program_encoding(*symbol);
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->get(0x61), U'\u03B1');
  EXPECT_EQ(s->get(0x22), U'\u2200');
}

TEST(CidToGidTable, Pairs) {
  struct Case {
    std::vector<uint8_t> decoded;
    std::vector<uint16_t> want;
  };
  // Each entry is a big-endian pair and its position is the CID, so {0, 0, 0, 5} sends CID 0 to
  // glyph 0 and CID 1 to glyph 5. A leftover odd byte is dropped, which makes a single byte an
  // empty table.
  const Case cases[] = {
      {{}, {}},
      {{0x12}, {}},
      {{0, 0, 0, 5, 0xFF, 0xFE, 9}, {0, 5, 0xFFFE}},  // seven bytes: three entries
  };
  for (const auto& c : cases) EXPECT_EQ(cid_to_gid_table(c.decoded), c.want);
}

TEST(CidToGidTable, Streams) {
  raw::PdfStream plain;
  plain.data = {0, 1, 0, 2, 7};
  EXPECT_EQ(cid_to_gid_table(plain), (std::vector<uint16_t>{1, 2}));
  raw::PdfStream damaged;
  // When decoding fails the table must be empty. Using the eight stored bytes instead would yield
  // four meaningless glyph numbers. An embedded font program is treated the other way round and
  // keeps its stored bytes.
  damaged.dict.entries.emplace("Filter", raw::PdfObject::name("FlateDecode"));
  damaged.data = {'n', 'o', 't', ' ', 'z', 'l', 'i', 'b'};
  EXPECT_TRUE(cid_to_gid_table(damaged).empty());
}

// ---------------------------------------------------------------------------------------------
// Programs inside documents

std::string embedded_stream_object(const std::string& entries, const std::string& data) {
  // The length is taken from the data as stored, so for a compressed stream the caller passes
  // bytes that are already compressed.
  return "<< " + entries + " /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
         "\nendstream";
}

std::string as_text(std::span<const uint8_t> b) { return {b.begin(), b.end()}; }

std::string deflate(const std::string& plain) {
  // compressBound gives the largest size the output can need. compress then overwrites size with
  // the number of bytes really written.
  uLongf size = compressBound(plain.size());
  std::string out(size, '\0');
  EXPECT_EQ(compress(reinterpret_cast<Bytef*>(out.data()), &size,
                     reinterpret_cast<const Bytef*>(plain.data()), plain.size()),
            Z_OK);
  // Without this trim the unused zero bytes would end up in the stream and be counted in its
  // Length.
  out.resize(size);
  return out;
}

// A document whose object 2 is the font and whose other objects are given; objects 10 and up
// are free for descriptors and programs.
raw::RawDocument document(const std::string& font, std::map<uint32_t, std::string> objects) {
  tavlo_test::PdfBuilder builder;
  builder.objects = std::move(objects);
  // Objects 1 and 2 are assigned last and replace any that a case supplied under those numbers.
  builder.objects[1] = "<< /Type /Catalog >>";
  builder.objects[2] = font;
  const std::string text = builder.classic();
  auto doc = raw::RawDocument::load_with_password(
      std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()), std::nullopt);
  // The ASSERT macros return without a value and so cannot be used in a function that returns
  // something. A failed load is only recorded here, before the result is dereferenced.
  EXPECT_TRUE(doc.ok());
  return std::move(*doc);
}

// The reference points into doc, so callers keep the document in a named variable. Object 2 must
// be a dictionary, since the pointer is not checked.
const raw::PdfDict& font_of(const raw::RawDocument& doc) {
  return *doc.get(raw::ObjectId{2, 0})->dict_of();
}

// The subtype stays Type1 even in rows that expect TrueType or OpenType, which shows that the
// descriptor decides the kind, not the font dictionary.
constexpr const char* kFont = "<< /Type /Font /Subtype /Type1 /FontDescriptor 10 0 R >>";

TEST(EmbeddedFontProgram, FindsAndClassifies) {
  struct Case {
    const char* name;
    std::string font;
    std::map<uint32_t, std::string> objects;
    std::optional<EmbeddedProgram> want;
  };
  using K = FontProgramKind;
  auto program = [](K kind, const std::string& text) {
    return std::optional<EmbeddedProgram>(EmbeddedProgram{kind, {text.begin(), text.end()}});
  };
  // FontFile2 alone means TrueType and FontFile alone means Type 1, but FontFile3 needs the
  // Subtype of its stream, and with an unknown or missing one there is no program. FontFile2 wins
  // over FontFile3 when both are streams; a value that is not a stream does not block the keys
  // after it. A descriptor may be a reference, an inline dictionary or a stream, whose dictionary
  // is then used.
  const Case cases[] = {
      {"TrueType before CFF",
       kFont,
       {{10, "<< /FontFile2 11 0 R /FontFile3 12 0 R >>"},
        {11, embedded_stream_object("", "ttf")},
        {12, embedded_stream_object("/Subtype /Type1C", "cff")}},
       program(K::TrueType, "ttf")},
      {"a FontFile2 that is not a stream is passed over",
       kFont,
       {{10, "<< /FontFile2 7 /FontFile 11 0 R >>"}, {11, embedded_stream_object("", "t1")}},
       program(K::Type1, "t1")},
      {"OpenType",
       kFont,
       {{10, "<< /FontFile3 11 0 R >>"}, {11, embedded_stream_object("/Subtype /OpenType", "otf")}},
       program(K::OpenType, "otf")},
      {"Type1C",
       kFont,
       {{10, "<< /FontFile3 11 0 R >>"}, {11, embedded_stream_object("/Subtype /Type1C", "cff")}},
       program(K::BareCff, "cff")},
      {"CIDFontType0C",
       kFont,
       {{10, "<< /FontFile3 11 0 R >>"},
        {11, embedded_stream_object("/Subtype /CIDFontType0C", "cid")}},
       program(K::BareCff, "cid")},
      {"unknown FontFile3 subtype",
       kFont,
       {{10, "<< /FontFile3 11 0 R >>"}, {11, embedded_stream_object("/Subtype /Foo", "x")}},
       std::nullopt},
      {"FontFile3 without subtype",
       kFont,
       {{10, "<< /FontFile3 11 0 R >>"}, {11, embedded_stream_object("", "x")}},
       std::nullopt},
      {"inline descriptor",
       "<< /Type /Font /FontDescriptor << /FontFile 11 0 R >> >>",
       {{11, embedded_stream_object("", "t1")}},
       program(K::Type1, "t1")},
      {"descriptor given as a stream",
       kFont,
       {{10, embedded_stream_object("/FontFile 11 0 R", "")},
        {11, embedded_stream_object("", "t1")}},
       program(K::Type1, "t1")},
      {"compressed program",
       kFont,
       {{10, "<< /FontFile 11 0 R >>"},
        {11, embedded_stream_object("/Filter /FlateDecode", deflate("%!PS-AdobeFont"))}},
       program(K::Type1, "%!PS-AdobeFont")},
      {"damaged compressed program keeps its stored bytes",
       kFont,
       {{10, "<< /FontFile 11 0 R >>"},
        {11, embedded_stream_object("/Filter /FlateDecode", "not deflate")}},
       program(K::Type1, "not deflate")},
      {"no program", kFont, {{10, "<< /FontName /X >>"}}, std::nullopt},
      {"descriptor not a dictionary", kFont, {{10, "42"}}, std::nullopt},
      {"no descriptor", "<< /Type /Font >>", {}, std::nullopt},
      {"dangling descriptor", kFont, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto doc = document(c.font, c.objects);
    const auto got = embedded_font_program(doc, font_of(doc));
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.name;
    if (!got) continue;
    EXPECT_EQ(got->kind, c.want->kind) << c.name;
    EXPECT_EQ(as_text(got->bytes), as_text(c.want->bytes)) << c.name;
  }
}

TEST(ProgramEncodingUncached, ByKindOfProgram) {
  const std::string t1 = "/Encoding 256 array dup 65 /Alpha put readonly def currentfile eexec";
  const std::string symbol = as_text(data::symbol_font());
  struct Case {
    const char* name;
    std::map<uint32_t, std::string> objects;
    bool composite;
    // Code 65 would be a Latin A in the standard encoding. Both sample programs put Alpha there,
    // so U+0391 can only come from the program's own encoding.
    std::optional<char32_t> code_65;  // none: no map at all
  };
  // The OpenType and TrueType rows carry the very bytes that give a map in the Type 1 and bare CFF
  // rows. An empty result there shows that the kind is what rules them out, not the content.
  const Case cases[] = {
      {"Type 1",
       {{10, "<< /FontFile 11 0 R >>"}, {11, embedded_stream_object("", t1)}},
       false,
       U'\u0391'},
      {"composite fonts have none",
       {{10, "<< /FontFile 11 0 R >>"}, {11, embedded_stream_object("", t1)}},
       true,
       std::nullopt},
      {"Type 1 without eexec",
       {{10, "<< /FontFile 11 0 R >>"}, {11, embedded_stream_object("", "/A")}},
       false,
       std::nullopt},
      {"bare CFF",
       {{10, "<< /FontFile3 11 0 R >>"}, {11, embedded_stream_object("/Subtype /Type1C", symbol)}},
       false,
       U'\u0391'},
      {"OpenType has none",
       {{10, "<< /FontFile3 11 0 R >>"},
        {11, embedded_stream_object("/Subtype /OpenType", symbol)}},
       false,
       std::nullopt},
      {"TrueType has none",
       {{10, "<< /FontFile2 11 0 R >>"}, {11, embedded_stream_object("", t1)}},
       false,
       std::nullopt},
  };
  for (const auto& c : cases) {
    const auto doc = document(kFont, c.objects);
    const auto map = program_encoding_uncached(doc, font_of(doc), c.composite);
    EXPECT_EQ(map.has_value(), c.code_65.has_value()) << c.name;
    if (map && c.code_65) {
      EXPECT_EQ(map->get(65), *c.code_65) << c.name;
    }
  }
  // With no descriptor there is no program to read, and the answer is an empty result, not the
  // standard map.
  const auto no_descriptor = document("<< /Type /Font >>", {});
  EXPECT_FALSE(program_encoding_uncached(no_descriptor, font_of(no_descriptor), false));
}

}  // namespace
}  // namespace tavlo::parser::backend
