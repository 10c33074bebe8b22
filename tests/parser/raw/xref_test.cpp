#include "tavlo/parser/raw/xref.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

#include "support/pdf_builder.h"

namespace tavlo::parser::raw::xref {
namespace {

Bytes bytes(const std::string& s) { return {reinterpret_cast<const uint8_t*>(s.data()), s.size()}; }

// A file whose only section is `section` (a classic table or a stream object), at offset 9.
std::string file_with(const std::string& section, const std::string& tail = "") {
  return "%PDF-1.7\n" + section + tail + "\nstartxref\n9\n%%EOF\n";
}

std::string xref_stream(const std::string& dict, const std::string& data) {
  return fmt::format("1 0 obj\n<< /Type /XRef {} /Length {} >>\nstream\n", dict, data.size()) +
         data + "\nendstream\nendobj";
}

TEST(Xref, FindStartxref) {
  struct Case {
    std::string data;
    std::string message;  // empty: the offset is `offset`
    size_t offset;
  };
  const std::string pad(1030, ' ');
  const Case cases[] = {
      {"startxref\n42\n%%EOF", "", 42},
      {"startxref 1\nstartxref 2\n", "", 2},
      {"startxref\r\n\t 0", "", 0},
      {"startxref" + pad, "startxref not found", 0},
      {"startxref" + std::string(1024 - 9, ' '), "no offset after startxref", 0},
      // Begins 1030 bytes before the end: outside the window.
      {"startxref" + std::string(1021, ' '), "startxref not found", 0},
      {"startxref\n% comment\n42", "no offset after startxref", 0},
      {"startxref\n99999999999999999999999", "invalid startxref offset", 0},
      {"startxre", "startxref not found", 0},
      {"", "startxref not found", 0},
  };
  for (const Case& c : cases) {
    auto r = find_startxref(bytes(c.data));
    if (c.message.empty()) {
      ASSERT_TRUE(r.ok()) << c.data;
      EXPECT_EQ(*r, c.offset);
    } else {
      ASSERT_FALSE(r.ok()) << c.data.substr(0, 40);
      EXPECT_EQ(r.error().text(), c.message);
    }
  }
}

TEST(Xref, ParseUsize) {
  EXPECT_EQ(parse_usize(bytes("x123 "), 1)->first, 123u);
  EXPECT_EQ(parse_usize(bytes("x123 "), 1)->second, 4u);
  EXPECT_EQ(parse_usize(bytes(" 1"), 0).error().text(), "expected number at offset 0");
  EXPECT_EQ(parse_usize(bytes("+1"), 0).error().text(), "expected number at offset 0");
  EXPECT_EQ(parse_usize(bytes("1"), 5).error().text(), "expected number at offset 5");
  EXPECT_EQ(parse_usize(bytes("99999999999999999999999"), 0).error().text(),
            "invalid number at offset 0");
}

TEST(Xref, SectionErrors) {
  struct Case {
    std::string file;
    std::string message;
  };
  const Case cases[] = {
      // startxref may come first; then the table can run into the end of the data.
      {"%PDF-1.7\nstartxref\n22\nxref", "unexpected end of xref table"},
      {"%PDF-1.7\nstartxref\n22\nxref\n0 0\n", "unexpected end of xref table"},
      {"%PDF-1.7\nstartxref\n22\nxref\n0 1\n0 0", "unexpected end in xref entry"},
      {file_with("xref"), "expected number at offset 14"},
      {"%PDF-1.7\nxref 0 1\n0000000000 65535 f \nstartxref\n9", "expected number at offset 38"},
      {file_with("xref\n0 1\n0000000000 65535 x \ntrailer<<>>"),
       "invalid xref entry type 'x' for object 0"},
      {file_with("xref\n7 1\n0000000000 65535 \xE9 \ntrailer<<>>"),
       "invalid xref entry type '\xC3\xA9' for object 7"},
      {file_with("xref\n0 1\n0000000000 65535"), "invalid xref entry type 's' for object 0"},
      {file_with("xref\n0 a"), "expected number at offset 16"},
      {file_with("xref\n0 99999999999999999999999"), "invalid number at offset 16"},
      {file_with("xref\ntrailer [1]"), "trailer is not a dictionary"},
      {file_with("xref\ntrailer << /Length 0 >> stream\n\nendstream"),
       "trailer is not a dictionary"},
      {file_with("xref\ntrailer ("), "Unterminated literal string at offset 22"},
      {file_with("1 0 obj << /Type /XRef >> endobj"), "expected xref stream object"},
      {file_with(xref_stream("", "")), "xref stream missing /W"},
      {file_with(xref_stream("/W 5", "")), "xref stream missing /W"},
      {file_with(xref_stream("/W [1 2]", "")), "xref stream /W must have 3 entries"},
      {file_with(xref_stream("/W [0 0 0]", "")), "xref stream entry size is 0"},
      {file_with(xref_stream("/W [1 -2 1]", "")), "xref stream /W has a negative width"},
      // Widths that are not byte counts would cut every entry wrong: the section is unreadable.
      {file_with(xref_stream("/W [1 2 1x]", "")),
       "xref stream /W has a width that is not an integer"},
      {file_with(xref_stream("/W [1 2 100000000000000000000000]", "")),
       "xref stream /W has a width that is not an integer"},
      {file_with(xref_stream("/W [1 2 null]", "")),
       "xref stream /W has a width that is not an integer"},
      {file_with(xref_stream("/W [1 2 1.5]", "")),
       "xref stream /W has a width that is not an integer"},
      {file_with(xref_stream("/W [1.0 2 1]", "")),
       "xref stream /W has a width that is not an integer"},
      {file_with(xref_stream("/W [1 2 4 0 R]", "")),
       "xref stream /W has a width that is not an integer"},
      {file_with(xref_stream("/W [1 33 1]", "")), "xref stream /W has a width above 32 bytes"},
      {file_with(xref_stream("/W [1 9223372036854775807 1]", "")),
       "xref stream /W has a width above 32 bytes"},
      {file_with(xref_stream("/W [1 2 1] /Filter /Bogus", "")), "unsupported filter: Bogus"},
      {"%PDF-1.7\nstartxref\n400\n", "xref offset 400 beyond file size"},
      {file_with("xref\ntrailer << /Prev 5000 >>"), "xref offset 5000 beyond file size"},
      {file_with("xref\ntrailer << /Prev -1 >>"),
       "xref offset 18446744073709551615 beyond file size"},
  };
  for (const Case& c : cases) {
    auto r = parse_xref_chain(bytes(c.file));
    ASSERT_FALSE(r.ok()) << c.file;
    EXPECT_EQ(r.error().variant(), Error::Variant::Parse);
    EXPECT_EQ(r.error().text(), c.message) << c.file;
  }
}

std::string entries(std::initializer_list<std::vector<uint8_t>> rows) {
  std::string s;
  for (const auto& row : rows) s.append(row.begin(), row.end());
  return s;
}

TEST(Xref, StreamEntries) {
  struct Case {
    std::string dict;
    std::string data;
    std::vector<std::pair<ObjectId, XrefEntry>> expected;
  };
  const Case cases[] = {
      // Types 0, 1 and 2; /Size gives one subsection from 0.
      {"/W [1 2 1] /Size 3",
       entries({{0, 0, 0, 0}, {1, 0x01, 0x00, 2}, {2, 0, 9, 4}}),
       {{{1, 2}, InUse{256}}, {{2, 0}, Compressed{9, 4}}}},
      // A fourth width is ignored; a first width of 0 makes every entry type 1.
      {"/W [0 1 0 7] /Size 2", entries({{5}, {6}}), {{{0, 0}, InUse{5}}, {{1, 0}, InUse{6}}}},
      // /Index (0 3) and (10 2) read five consecutive entries.
      {"/W [1 1 0] /Index [0 3 10 2]",
       entries({{1, 1}, {1, 2}, {1, 3}, {1, 4}, {1, 5}}),
       {{{0, 0}, InUse{1}},
        {{1, 0}, InUse{2}},
        {{2, 0}, InUse{3}},
        {{10, 0}, InUse{4}},
        {{11, 0}, InUse{5}}}},
      // Fewer entries than announced: only those present, no error.
      {"/W [1 1 0] /Size 5", entries({{1, 7}, {1, 8}}), {{{0, 0}, InUse{7}}, {{1, 0}, InUse{8}}}},
      // Pairs with a non-integer are skipped; a lone last element is ignored.
      {"/W [1 1 0] /Index [3 1.0 4 1 9]", entries({{1, 7}}), {{{4, 0}, InUse{7}}}},
      // Unknown entry types record nothing; the first entry of an identity wins.
      {"/W [1 1 0] /Index [0 2 0 1]",
       entries({{3, 1}, {1, 2}, {1, 3}}),
       {{{1, 0}, InUse{2}}, {{0, 0}, InUse{3}}}},
      // A field wider than 8 bytes keeps its low 64 bits, up to the widest field read.
      {"/W [0 32 0] /Size 1",
       entries({{0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                 0,    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x22}}),
       {{{0, 0}, InUse{0x22}}}},
      {"/W [1 9 0] /Size 1",
       entries({{1, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0x21}}),
       {{{0, 0}, InUse{0x21}}}},
      // Huge counts end with the data.
      {"/W [1 1 0] /Index [0 9223372036854775807 5 9223372036854775807]",
       entries({{1, 1}}),
       {{{0, 0}, InUse{1}}}},
  };
  for (const Case& c : cases) {
    auto r = parse_xref_chain(bytes(file_with(xref_stream(c.dict, c.data))));
    ASSERT_TRUE(r.ok()) << c.dict << ": " << r.error().message();
    EXPECT_EQ(r->entries.size(), c.expected.size()) << c.dict;
    for (const auto& [id, entry] : c.expected) {
      auto it = r->entries.find(id);
      ASSERT_NE(it, r->entries.end()) << c.dict << " " << id.to_string();
      EXPECT_EQ(it->second, entry) << c.dict << " " << id.to_string();
    }
    EXPECT_EQ(*r->trailer.get("Type")->as_name(), "XRef");
  }
}

TEST(Xref, ClassicSectionsAndChains) {
  // One line with single spaces reads the same as the 20-byte layout.
  auto loose = parse_xref_chain(bytes(file_with("xref 3 2 17 0 n 18 1 n trailer<</Size 5>>")));
  ASSERT_TRUE(loose.ok()) << loose.error().message();
  EXPECT_EQ(loose->entries.at({3, 0}), XrefEntry(InUse{17}));
  EXPECT_EQ(loose->entries.at({4, 1}), XrefEntry(InUse{18}));
  EXPECT_EQ(loose->trailer.get("Size")->as_int(), 5);

  // No subsection at all is allowed.
  auto empty = parse_xref_chain(bytes(file_with("xref\ntrailer<<>>")));
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->entries.empty());

  // Newest first: the new section's entry for 5 wins, 6 comes from the old one, the free entry
  // for 7 in the new one leaves the old in-use entry, and generation 1 of 5 is a second entry.
  std::string file = "%PDF-1.7\n";
  const size_t old_at = file.size();
  file +=
      "xref\n5 3\n0000000100 00000 n \n0000000200 00000 n \n0000000300 00000 n \n"
      "trailer<</Size 8 /Old true>>\n";
  const size_t new_at = file.size();
  file += fmt::format(
      "xref\n5 1\n0000000111 00000 n \n7 1\n0000000000 00001 f \n5 1\n0000000555 00001 n \n"
      "trailer<</Size 8 /Prev {}>>\n",
      old_at);
  file += fmt::format("startxref\n{}\n%%EOF\n", new_at);
  auto chain = parse_xref_chain(bytes(file));
  ASSERT_TRUE(chain.ok()) << chain.error().message();
  EXPECT_EQ(chain->entries.at({5, 0}), XrefEntry(InUse{111}));
  EXPECT_EQ(chain->entries.at({5, 1}), XrefEntry(InUse{555}));
  EXPECT_EQ(chain->entries.at({6, 0}), XrefEntry(InUse{200}));
  EXPECT_EQ(chain->entries.at({7, 0}), XrefEntry(InUse{300}));
  EXPECT_EQ(chain->trailer.get("Old"), nullptr);
  EXPECT_EQ(chain->trailer.get("Prev")->as_int(), static_cast<int64_t>(old_at));

  // A /Prev that is a reference or a real ends the chain silently.
  for (const std::string prev : {"9 0 R", "9.0", "(9)"}) {
    auto r = parse_xref_chain(bytes(file_with("xref\ntrailer<</Prev " + prev + ">>")));
    EXPECT_TRUE(r.ok()) << prev;
  }
}

TEST(Xref, CyclesEnd) {
  // Each section's /Prev points at the other; and one that points at itself.
  std::string file = "%PDF-1.7\n";
  const size_t a = file.size();
  file += "xref\n1 1\n0000000010 00000 n \ntrailer<</Prev BBBBB>>\n";
  const size_t b = file.size();
  file += fmt::format("xref\n2 1\n0000000020 00000 n \ntrailer<</Prev {:5}>>\n", a);
  file += fmt::format("startxref\n{}\n%%EOF\n", b);
  const auto pos = file.find("BBBBB");
  file.replace(pos, 5, fmt::format("{:5}", b));
  auto r = parse_xref_chain(bytes(file));
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->entries.size(), 2u);

  auto self =
      parse_xref_chain(bytes(file_with("xref\n3 1\n0000000010 00000 n \ntrailer<</Prev 9>>")));
  ASSERT_TRUE(self.ok());
  EXPECT_EQ(self->entries.size(), 1u);
}

}  // namespace
}  // namespace tavlo::parser::raw::xref
