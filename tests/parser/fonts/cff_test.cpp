/*
 * Tests CFF reading from its smallest pieces up to whole fonts. INDEX structures, Top DICT bytes
 * and encoding tables go in as literal bytes, then complete programs pass through `encoding_names`
 * and `weight_name`. `index_bytes` and `int29` are the encoders that `Program::build` uses to lay
 * out a minimal font with consistent offsets, so a case states only what differs from the
 * defaults. The last test needs installed fonts: it cuts the CFF table out of an OpenType file and
 * compares what it yields with the metrics file and the Type 1 edition, skipping itself when the
 * dingbats font is absent.
 */
#include "tavlo/parser/fonts/cff.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "tavlo/parser/fonts/type1.h"

namespace tavlo::parser::cff {
namespace {

using ByteVec = std::vector<uint8_t>;

// Encodes a CFF INDEX: a big-endian 16-bit count, an offset size, count + 1 offsets, then the item
// data. An empty INDEX is the two count bytes alone, with no offset size and no offsets.
ByteVec index_bytes(const std::vector<ByteVec>& items) {
  ByteVec out = {static_cast<uint8_t>(items.size() >> 8), static_cast<uint8_t>(items.size())};
  if (items.empty()) return out;
  // Offsets take four bytes whatever their value, so the encoded size depends only on the number
  // and length of the items. `build` relies on this when it measures the Top DICT INDEX before the
  // DICT exists.
  out.push_back(4);
  // INDEX offsets count from the byte before the data, so the first is 1. Items of 2 and 1 bytes
  // give 1, 3, 4, the last marking the end of the data.
  uint32_t off = 1;
  auto put = [&out](uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(v >> s));
  };
  put(off);
  for (const auto& item : items) put(off += static_cast<uint32_t>(item.size()));
  for (const auto& item : items) out.insert(out.end(), item.begin(), item.end());
  return out;
}

// Uses the five-byte DICT integer form even for small values, which keeps every operand written by
// `build` the same length.
ByteVec int29(uint32_t v) {
  return {29, static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}

// A bare program with `glyphs` empty charstrings. `encoding` and `charset` are either the
// predefined number (when `encoding_data` / `charset_data` is empty) or data placed after the
// CharStrings INDEX.
struct Program {
  int glyphs = 3;
  uint32_t encoding = 0;
  ByteVec encoding_data{};
  uint32_t charset = 0;
  ByteVec charset_data{};
  std::vector<std::string> strings{};
  // Raw DICT bytes placed ahead of the three operators `build` writes; used to add operators such
  // as ROS or Weight, or a broken one.
  ByteVec dict_prefix{};

  // Works out all positions first and writes afterwards, because the Top DICT holds absolute
  // offsets to data that follows it. With the defaults, head 4 + names 12 + Top DICT INDEX 29 +
  // strings 2 puts the CharStrings INDEX at 47; its 22 bytes put the encoding at 69.
  ByteVec build() const {
    std::vector<ByteVec> string_items;
    for (const auto& s : strings) string_items.emplace_back(s.begin(), s.end());
    const ByteVec head = {1, 0, 4, 1};
    const ByteVec names = index_bytes({ByteVec{'X'}});
    const ByteVec string_index = index_bytes(string_items);
    // Each charstring is the single byte 14, `endchar`. Glyph 0 is included in the count, so
    // `glyphs = 3` leaves glyphs 1 and 2 for an encoding to select.
    const ByteVec charstrings = index_bytes(std::vector<ByteVec>(glyphs, ByteVec{14}));
    // The Top DICT has a fixed size, so the offsets can be computed before it is written.
    const size_t dict_size = dict_prefix.size() + 3 * 6;
    // Only the size of this INDEX matters, so a zero-filled DICT of the right length stands in for
    // the real one.
    const size_t top_index_size = index_bytes({ByteVec(dict_size)}).size();
    const size_t charstrings_at = head.size() + names.size() + top_index_size + string_index.size();
    const size_t encoding_at = charstrings_at + charstrings.size();
    const size_t charset_at = encoding_at + encoding_data.size();

    ByteVec dict = dict_prefix;
    // Appends one operand and its operator, 5 + 1 bytes. The three calls below must stay in step
    // with the `3 * 6` in `dict_size`, or every offset shifts.
    auto op = [&dict](uint32_t value, uint8_t opcode) {
      const ByteVec v = int29(value);
      dict.insert(dict.end(), v.begin(), v.end());
      dict.push_back(opcode);
    };
    op(static_cast<uint32_t>(charstrings_at), 17);
    // Without custom data the operand is a predefined number (0 standard, 1 expert) instead of an
    // offset; the charset operand works the same way.
    op(encoding_data.empty() ? encoding : static_cast<uint32_t>(encoding_at), 16);
    op(charset_data.empty() ? charset : static_cast<uint32_t>(charset_at), 15);

    ByteVec out = head;
    // The order of the parts must match the order in which the offsets were summed above.
    for (const ByteVec& part :
         {names, index_bytes({dict}), string_index, charstrings, encoding_data, charset_data}) {
      out.insert(out.end(), part.begin(), part.end());
    }
    return out;
  }
};

TEST(CffIndex, Structure) {
  struct Case {
    const char* name;
    ByteVec data;
    size_t offset;
    std::optional<std::vector<ByteVec>> items;
    // Position just past the INDEX, where the next structure would start; not checked when `items`
    // is nullopt.
    size_t end;
  };
  // In "two items" the offsets 1, 3, 4 end at byte 5, so the data is bytes 6 to 8 and the end is
  // 9; the trailing 'z' must not be taken in.
  const Case cases[] = {
      {"empty", {0, 0}, 0, std::vector<ByteVec>{}, 2},
      {"empty at an offset", {9, 0, 0}, 1, std::vector<ByteVec>{}, 3},
      {"two items",
       {0, 2, 1, 1, 3, 4, 'a', 'b', 'c', 'z'},
       0,
       std::vector<ByteVec>{{'a', 'b'}, {'c'}},
       9},
      {"two-byte offsets", {0, 1, 2, 0, 1, 0, 2, 'q'}, 0, std::vector<ByteVec>{{'q'}}, 8},
      {"count cut off", {0}, 0, std::nullopt, 0},
      {"offset size 0", {0, 1, 0, 1, 1}, 0, std::nullopt, 0},
      {"offset size 5", {0, 1, 5, 0, 0, 0, 0, 1}, 0, std::nullopt, 0},
      {"offsets cut off", {0, 2, 1, 1, 2}, 0, std::nullopt, 0},
      {"decreasing offsets", {0, 2, 1, 1, 3, 2, 'a', 'b'}, 0, std::nullopt, 0},
      {"item beyond the data", {0, 1, 1, 1, 5, 'a'}, 0, std::nullopt, 0},
      {"offset zero", {0, 1, 1, 0, 1, 'a'}, 0, std::nullopt, 0},
      {"offset past the data", {0, 0}, 7, std::nullopt, 0},
  };
  for (const auto& c : cases) {
    const auto got = index(c.data, c.offset);
    ASSERT_EQ(got.has_value(), c.items.has_value()) << c.name;
    if (!got) continue;
    std::vector<ByteVec> items;
    for (auto item : got->first) items.emplace_back(item.begin(), item.end());
    EXPECT_EQ(items, *c.items) << c.name;
    EXPECT_EQ(got->second, c.end) << c.name;
  }
}

TEST(CffDict, Parse) {
  struct Case {
    const char* name;
    ByteVec bytes;
    std::optional<Dict> want;
  };
  // Builds the expected value from a default `Dict`, so a case also asserts that the fields it
  // doesn't name stay untouched.
  auto with = [](auto f) {
    Dict d;
    f(d);
    return std::optional<Dict>(d);
  };
  // One-byte numbers are the byte minus 139. In the two-byte form 250, 255 gives 3 * 256 + 255 +
  // 108 = 1131, and 251, 0 gives -108. A missing or negative operand is tolerated for CharStrings,
  // which stays unset, but the charset and encoding cases fail the whole DICT.
  const Case cases[] = {
      {"empty", {}, Dict{}},
      {"small numbers", {139 + 5, 17, 139 + 7, 15, 139 + 9, 16}, with([](Dict& d) {
         d.charstrings = 5, d.charset = 7, d.encoding = 9;
       })},
      {"two-byte forms", {247, 0, 17, 250, 255, 15}, with([](Dict& d) {
         d.charstrings = 108, d.charset = 1131;
       })},
      {"three- and five-byte forms", {28, 0x12, 0x34, 17, 29, 0, 1, 0, 0, 16}, with([](Dict& d) {
         d.charstrings = 0x1234, d.encoding = 0x10000;
       })},
      {"weight", {139 + 100, 4}, with([](Dict& d) { d.weight = 100; })},
      {"weight too large", {139 + 1, 4, 29, 0, 1, 0, 0, 4}, Dict{}},
      {"last operand counts", {139 + 1, 139 + 2, 17}, with([](Dict& d) { d.charstrings = 2; })},
      {"negative charstrings", {251, 0, 17}, Dict{}},
      {"charstrings without operand", {17}, Dict{}},
      {"charset without operand", {15}, std::nullopt},
      {"encoding with negative operand", {138, 16}, std::nullopt},
      {"real skipped and read as zero", {30, 0x1a, 0x2f, 17}, with([](Dict& d) {
         d.charstrings = 0;
       })},
      {"ROS marks a CID font", {139, 139, 139, 12, 30, 139 + 3, 17}, with([](Dict& d) {
         d.is_cid = true, d.charstrings = 3;
       })},
      {"other escapes clear operands", {139 + 3, 12, 7, 17}, Dict{}},
      {"escape at the end", {12}, std::nullopt},
      {"two-byte number cut off", {247}, std::nullopt},
      {"short integer cut off", {28, 1}, std::nullopt},
      {"long integer cut off", {29, 0, 0, 1}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Dict::parse(c.bytes), c.want) << c.name;
  }
}

// An encoding entry selects a glyph by index (`Gid`), counted from 1 because glyph 0 is `.notdef`,
// while a supplement names one by string id (`Sid`).
TEST(CffEncodingCodes, Formats) {
  using Codes = std::vector<std::pair<uint8_t, Glyph>>;
  struct Case {
    const char* name;
    ByteVec data;
    std::optional<Codes> want;
  };
  // The high bit of the format byte announces supplements after the main table: 66, 0x01, 0x88
  // maps code 66 to Sid 392. A format 1 range is a first code and the number of codes after it, so
  // 250, 10 would run to 260 and is cut at 255.
  const Case cases[] = {
      {"format 0", {0, 2, 65, 66}, Codes{{65, Gid{1}}, {66, Gid{2}}}},
      {"format 0 cut off", {0, 3, 65, 66}, std::nullopt},
      {"format 1 stops at 255",
       {1, 1, 250, 10},
       Codes{{250, Gid{1}},
             {251, Gid{2}},
             {252, Gid{3}},
             {253, Gid{4}},
             {254, Gid{5}},
             {255, Gid{6}}}},
      {"format 1 ranges continue the glyphs",
       {1, 2, 65, 1, 97, 0},
       Codes{{65, Gid{1}}, {66, Gid{2}}, {97, Gid{3}}}},
      {"format 1 cut off", {1, 2, 65, 1}, std::nullopt},
      {"supplements",
       {0x80, 1, 65, 2, 66, 0x01, 0x88, 67, 0, 34},
       Codes{{65, Gid{1}}, {66, Sid{392}}, {67, Sid{34}}}},
      {"supplements cut off", {0x80, 1, 65, 1, 66, 0x01}, std::nullopt},
      {"format 2", {2, 0}, std::nullopt},
      {"empty", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encoding_codes(c.data, 0), c.want) << c.name;
  }
}

// Follows code to glyph to charset to string. Three outcomes are told apart: `StandardCodes` for
// the predefined standard encoding, `NamedCodes` for a custom one, possibly empty, and nullopt
// where no encoding can be given.
TEST(CffEncodingNames, Programs) {
  struct Case {
    const char* name;
    Program program;
    std::optional<EncodingNames> want;
  };
  // Ids 0 to 390 are the standard strings, so 0x0187 = 391 is the first custom string and 0x0188
  // the second. A code whose glyph has no usable name is left out without failing the rest, and a
  // repeated code keeps both entries in order.
  const Case cases[] = {
      {"standard encoding", Program{.encoding = 0}, StandardCodes{}},
      {"expert encoding", Program{.encoding = 1}, std::nullopt},
      {"CID-keyed", Program{.dict_prefix = {139, 139, 139, 12, 30}}, std::nullopt},
      {"ISOAdobe charset", Program{.encoding_data = {0, 2, 65, 66}},
       NamedCodes{{65, "space"}, {66, "exclam"}}},
      {"supplement names a custom string",
       Program{.encoding_data = {0x80, 1, 65, 1, 66, 0x01, 0x88}, .strings = {"foo", "bar"}},
       NamedCodes{{65, "space"}, {66, "bar"}}},
      {"custom charset format 0",
       Program{.encoding_data = {0, 2, 65, 66},
               .charset_data = {0, 0, 34, 0x01, 0x87},
               .strings = {"foo"}},
       NamedCodes{{65, "A"}, {66, "foo"}}},
      {"custom charset format 1",
       Program{.glyphs = 4, .encoding_data = {0, 3, 65, 66, 67}, .charset_data = {1, 0, 34, 2}},
       NamedCodes{{65, "A"}, {66, "B"}, {67, "C"}}},
      {"custom charset format 2 beyond 16 bits",
       Program{.encoding_data = {0, 2, 65, 66}, .charset_data = {2, 0xFF, 0xFF, 0, 1}},
       NamedCodes{}},
      {"glyph beyond the charstrings",
       Program{.glyphs = 2, .encoding_data = {0, 2, 65, 66}, .charset_data = {1, 0, 34, 5}},
       NamedCodes{{65, "A"}}},
      {"expert charsets name nothing", Program{.encoding_data = {0, 1, 65}, .charset = 1},
       NamedCodes{}},
      {"string that is not UTF-8 is skipped",
       Program{.encoding_data = {0x80, 0, 2, 65, 0x01, 0x87, 66, 0, 34}, .strings = {"\xff"}},
       NamedCodes{{66, "A"}}},
      {"later entries follow earlier ones", Program{.encoding_data = {0x80, 1, 65, 1, 65, 0, 35}},
       NamedCodes{{65, "space"}, {65, "B"}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encoding_names(c.program.build()), c.want) << c.name;
  }
}

TEST(CffEncodingNames, IsoAdobeCharsetEndsAtSid228) {
  // Codes 0..255 select glyphs 1..256; only glyphs up to 228 have a name in that charset.
  const auto got = encoding_names(Program{.glyphs = 300, .encoding_data = {1, 1, 0, 255}}.build());
  // With 300 glyphs the program has more than the 256 the codes can select, so the cut at 228
  // comes from the charset and not from the glyph count.
  ASSERT_TRUE(got.has_value());
  const auto& names = std::get<NamedCodes>(*got);
  ASSERT_EQ(names.size(), 228u);
  EXPECT_EQ(names.front(), (std::pair<uint8_t, std::string>{0, "space"}));
  // Code 227 selects glyph 228, as code 0 already takes glyph 1.
  EXPECT_EQ(names.back(), (std::pair<uint8_t, std::string>{227, "zcaron"}));
}

TEST(CffEncodingNames, BrokenPrograms) {
  // The default program, with its CharStrings operator in place, is the good input whose prefixes
  // are tried at the end of the test. Those results are discarded, since a prefix may legitimately
  // parse.
  Program no_charstrings_op;
  ByteVec bytes = no_charstrings_op.build();
  EXPECT_FALSE(encoding_names(ByteVec{1, 0}).has_value());
  // The third byte is the header size; 9 points beyond the three bytes given.
  EXPECT_FALSE(encoding_names(ByteVec{1, 0, 9}).has_value());
  // Charset operator without an operand: the Top DICT fails.
  EXPECT_FALSE(encoding_names(Program{.dict_prefix = {15}}.build()).has_value());
  // Every prefix of a good program fails or succeeds without reading past its end.
  for (size_t n = 0; n < bytes.size(); ++n) {
    (void)encoding_names(std::span(bytes).first(n));
  }
}

// Operator 4 is Weight and its operand a string id: 0x0186 = 390 is the last standard string, 391
// the first custom one, and 392 lies past the single string supplied, so there is no name.
TEST(CffWeightName, Programs) {
  EXPECT_EQ(weight_name(Program{.dict_prefix = {29, 0, 0, 1, 0x86, 4}}.build()), "Semibold");
  EXPECT_EQ(
      weight_name(Program{.strings = {"Heavy"}, .dict_prefix = {29, 0, 0, 1, 0x87, 4}}.build()),
      "Heavy");
  EXPECT_EQ(
      weight_name(Program{.strings = {"Heavy"}, .dict_prefix = {29, 0, 0, 1, 0x88, 4}}.build()),
      std::nullopt);
  EXPECT_EQ(weight_name(Program{}.build()), std::nullopt);
  EXPECT_EQ(weight_name(ByteVec{1, 0}), std::nullopt);
}

// ---------------------------------------------------------------------------------------------
// Installed fonts: the metrics files list each font's built-in encoding ("C code ; ... N name").

std::optional<ByteVec> cff_table(const std::string& otf_path) {
  // The table directory begins after a 12-byte header, so anything shorter can't hold one.
  const auto file = tavlo_test::read_file(otf_path);
  if (!file || file->size() < 12) return std::nullopt;
  const auto& f = *file;
  auto u16 = [&f](size_t at) { return static_cast<uint32_t>(f.at(at) << 8 | f.at(at + 1)); };
  auto u32 = [&](size_t at) { return u16(at) << 16 | u16(at + 2); };
  for (uint32_t t = 0; t < u16(4); ++t) {
    // Directory records are 16 bytes each: tag, checksum, offset, length. The table count sits at
    // byte 4 of the header.
    const size_t rec = 12 + 16 * size_t{t};
    // Tags are four bytes, so the trailing space is part of the name.
    if (std::string(f.begin() + rec, f.begin() + rec + 4) != "CFF ") continue;
    const size_t at = u32(rec + 8), len = u32(rec + 12);
    return ByteVec(f.begin() + at, f.begin() + at + len);
  }
  return std::nullopt;
}

// Returns an empty map when the file can't be opened; the caller asserts that the map isn't empty.
std::map<uint8_t, std::string> afm_encoding(const std::string& path) {
  std::map<uint8_t, std::string> codes;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    int code = -1;
    char name[128] = {};
    // `%*s` reads the width without counting it, so 2 means both code and name were read. Glyphs
    // outside the encoding carry code -1 and are dropped.
    if (std::sscanf(line.c_str(), "C %d ; WX %*s ; N %127s", &code, name) == 2 && code >= 0 &&
        code <= 255) {
      codes[static_cast<uint8_t>(code)] = name;
    }
  }
  return codes;
}

TEST(CffEncodingNames, InstalledFontsMatchTheirMetrics) {
  const std::string otf = "/usr/share/fonts/opentype/urw-base35/";
  const std::string t1 = "/usr/share/fonts/type1/urw-base35/";
  // One font file stands for the whole package; if it exists, the other files are required and
  // their absence fails the test.
  if (!std::filesystem::exists(otf + "D050000L.otf")) {
    GTEST_SKIP() << "fonts-urw-base35 is not installed";
  }
  for (const char* name : {"D050000L", "StandardSymbolsPS"}) {
    SCOPED_TRACE(name);
    const auto afm = afm_encoding(t1 + name + ".afm");
    ASSERT_FALSE(afm.empty());

    // The OpenType edition of the symbol font leaves its CFF encoding empty (its cmap table
    // serves instead); the dingbats font keeps the full one.
    const auto cff = cff_table(otf + name + ".otf");
    ASSERT_TRUE(cff.has_value());
    const auto names = encoding_names(*cff);
    ASSERT_TRUE(names.has_value());
    const auto* list = std::get_if<NamedCodes>(&*names);
    // A font with an empty custom encoding must still yield a `NamedCodes` list; `StandardCodes`
    // would stop the test here.
    ASSERT_NE(list, nullptr);
    // Collecting into a map ignores order and lets a later entry for the same code win, so the
    // result can be compared directly with the metrics.
    std::map<uint8_t, std::string> got;
    for (const auto& [code, glyph] : *list) {
      if (glyph != ".notdef") got[code] = glyph;
    }
    if (std::string_view(name) == "D050000L") {
      EXPECT_EQ(got, afm);
    } else {
      EXPECT_TRUE(got.empty());
    }

    // The Type 1 edition of the same font says the same in its clear text.
    const auto file = tavlo_test::read_file(t1 + name + ".t1");
    ASSERT_TRUE(file.has_value());
    const auto font = type1::Type1Font::parse(*file);
    ASSERT_TRUE(font.has_value());
    const auto builtin = font->encoding;
    const auto* explicit_names = std::get_if<type1::ExplicitEncoding>(&builtin);
    ASSERT_NE(explicit_names, nullptr);
    std::map<uint8_t, std::string> t1_codes;
    for (const auto& [code, glyph] : explicit_names->names) {
      if (glyph != ".notdef") t1_codes[code] = glyph;
    }
    EXPECT_EQ(t1_codes, afm);
  }
  // The two text fonts cover the other outcome on real files: the predefined standard encoding,
  // and a weight name read from the Top DICT.
  for (auto [name, weight] :
       {std::pair{"NimbusSans-Regular", "Regular"}, std::pair{"NimbusSans-Bold", "Bold"}}) {
    const auto cff = cff_table(otf + name + ".otf");
    ASSERT_TRUE(cff.has_value());
    EXPECT_EQ(weight_name(*cff), weight) << name;
    EXPECT_EQ(encoding_names(*cff), (std::optional<EncodingNames>(StandardCodes{}))) << name;
  }
}

}  // namespace
}  // namespace tavlo::parser::cff
