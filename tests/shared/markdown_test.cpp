/*
 * Runs the Markdown-writing helpers over tables of inputs and compares the results exactly, from
 * small decisions about single characters up to whole links and images. Matching text does not
 * show that a reader understands the syntax, so later tests pass what link and image return
 * through cmark_outline and compare the tree. The table flag matters because an unescaped pipe
 * ends a cell there and is plain data elsewhere. The last test searches text for addresses instead
 * of writing syntax.
 */
#include "morvel_shared/markdown.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/cmark_read.h"

namespace morvel_shared::markdown {
namespace {

using tavlo_test::cmark_outline;

// White space, punctuation and symbols are neutral; letters, numbers of any script and control
// characters are not.
TEST(Markdown, FlankingNeutral) {
  struct Case {
    char32_t c;
    bool neutral;
  };
  const Case cases[] = {
      {U'a', false},      {U'Z', false},      {U'7', false},      {U'\u00E9', false},
      {U'\u4E2D', false}, {U'\u0663', false},  // Arabic-Indic digit three
      {U'\u00BD', false},                      // vulgar fraction: a number
      {U'\u2167', false},                      // Roman numeral eight: a letter number
      {U'\x01', false},   {U'\x7F', false},   {U'\u0090', false}, {U' ', true},
      {U'\t', true},      {U'\n', true},      {U'\u00A0', true},  {U'\u3000', true},
      {U'\u0085', true},  // next line: white space before control
      {U'.', true},       {U'(', true},       {U'*', true},       {U'\u20AC', true},
      {U'\u201C', true},  {U'\u00B7', true},
  };
  for (const auto& c : cases) {
    // The cast makes the stream print the code point as a hex number; a char32_t has no character
    // output of its own.
    EXPECT_EQ(is_flanking_neutral(c.c), c.neutral) << "U+" << std::hex << uint32_t(c.c);
  }
}

// A backslash and the ASCII punctuation after it form one unit, so a cut between units never
// splits an escape. Before a letter or at the end of the text the backslash stands alone.
// Multi-byte characters stay whole.
TEST(Markdown, Units) {
  struct Case {
    std::string text;
    // Added to both ends of each range: a three-byte character and "!" at offset 5 give 5 to 8 and
    // 8 to 9.
    size_t offset;
    std::vector<ByteRange> expected;
  };
  const Case cases[] = {
      {"", 0, {}},
      {"ab", 0, {{0, 1}, {1, 2}}},
      {"a\\*b", 0, {{0, 1}, {1, 3}, {3, 4}}},
      {"\\a", 0, {{0, 1}, {1, 2}}},
      {"\\\\x", 0, {{0, 2}, {2, 3}}},
      {"x\\", 0, {{0, 1}, {1, 2}}},
      {"\\\xC3\xA9", 0, {{0, 1}, {1, 3}}},  // backslash before a non-ASCII letter
      {"\xE4\xB8\xAD!", 5, {{5, 8}, {8, 9}}},
      {"\\~\\{", 2, {{2, 4}, {4, 6}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(units(c.text, c.offset), c.expected) << c.text;
  }
}

// A delimiter with punctuation on its inner side works only if its outer side is blank,
// punctuation or the text's edge. In "a**(foo)**b" neither pair would work, so the span shrinks
// from 0-5 to 1-4. Each side depends on its own neighbour: with a blank after it, the same text
// gives 1-5.
TEST(Markdown, EmphasisSpan) {
  // No neighbour means the edge of the text, which counts as neutral, so "(foo)" keeps its
  // brackets inside the span.
  const std::optional<char32_t> none;
  struct Case {
    std::string text;
    std::optional<char32_t> previous, next;
    std::optional<ByteRange> expected;
  };
  const Case cases[] = {
      {"", none, none, std::nullopt},
      {"   ", U'a', U'b', std::nullopt},
      {"foo", none, none, ByteRange{0, 3}},
      {" foo ", U'a', U'b', ByteRange{1, 4}},  // blanks stay outside
      {"\u3000foo\u00A0", none, none, ByteRange{3, 6}},
      {"(foo)", none, none, ByteRange{0, 5}},
      {"(foo)", U' ', U'.', ByteRange{0, 5}},
      {"(foo)", U'a', U'b', ByteRange{1, 4}},
      {"(foo)", U'a', U' ', ByteRange{1, 5}},
      {"(foo)", U'.', U'b', ByteRange{0, 4}},
      {"\"foo!\"", U'x', U'y', ByteRange{1, 4}},
      {"!!!", U'a', none, std::nullopt},  // nothing non-neutral is left to wrap
      {"!!!", none, U'a', std::nullopt},
      {"!!!", none, none, ByteRange{0, 3}},
      {"\\*foo\\*", U'a', U'b', ByteRange{2, 5}},  // escapes move as one unit
      {"\\\\foo", U'a', none, ByteRange{2, 5}},
      {"x.", U'a', U'b', ByteRange{0, 1}},
      {"(\xC3\xA9)", U'a', U'b', ByteRange{1, 3}},
      {" (foo)", U'a', U'b', ByteRange{1, 5}},  // leading blank: opening side not moved
  };
  for (const auto& c : cases) {
    EXPECT_EQ(emphasis_span(c.text, c.previous, c.next), c.expected) << c.text;
  }
}

// The input is what follows an "&". Only the shape is tested, not whether the name exists: "a1;"
// passes. The semicolon is required, a name needs a letter first and at least two characters, and
// the digit count is limited: seven decimal digits pass, eight do not.
TEST(Markdown, CharacterReferences) {
  struct Case {
    const char* after;
    bool expected;
  };
  const Case cases[] = {
      {"amp;", true},
      {"a;", false},
      {"#123;", true},
      {"#12345678;", false},
      {"#1234567;", true},
      {"#;", false},
      {"#x1F;", true},
      {"#X1f;", true},
      {"#x;", false},
      {"#x1234567;", false},
      {"#xG;", false},
      {";", false},
      {"amp", false},
      {"", false},
      {"a1;", true},
      {"1a;", false},
      {"amp ;", false},
      {"amp;rest", true},
      {"abcdefghijabcdefghijabcdefghijab;", true},    // 32 characters
      {"abcdefghijabcdefghijabcdefghijabc;", false},  // 33
  };
  for (const auto& c : cases) EXPECT_EQ(starts_character_reference(c.after), c.expected) << c.after;
}

// The bare form is kept while it can be read back; blanks, angle brackets, unbalanced parentheses
// or an empty destination need the angle form. Equal counts are not enough: "a)b(" closes before
// it opens. Line endings cannot stand in either form, so they are percent-encoded.
TEST(Markdown, LinkDestination) {
  struct Case {
    std::string dest;
    bool table;
    std::string expected;
  };
  // A backslash is doubled only where it would escape what follows: "a\b" stays, but a final one
  // would escape the closing delimiter. Before a line feed it is doubled too, because the "%" of
  // "%0A" is punctuation.
  const Case cases[] = {
      {"http://x.y/a", false, "http://x.y/a"},
      {"", false, "<>"},
      {"a b", false, "<a b>"},
      {"a(b)c", false, "a(b)c"},
      {"a(b", false, "<a(b>"},
      {"a)b(", false, "<a)b(>"},
      {"a<b", false, "<a\\<b>"},
      {"a>b", false, "<a\\>b>"},
      {"a\tb", false, "<a\tb>"},
      {"a\nb\rc", false, "<a%0Ab%0Dc>"},
      {"a\\b", false, "a\\b"},
      {"a\\(b)", false, "a\\\\(b)"},
      {"a\\(b", false, "<a\\\\(b>"},
      {"a\\", false, "a\\\\"},
      {"a\\\nb", false, "<a\\\\%0Ab>"},
      {"a&amp;b", false, "a\\&amp;b"},
      {"a&b", false, "a&b"},
      {"a|b", false, "a|b"},
      {"a|b", true, "a\\|b"},
  };
  for (const auto& c : cases) EXPECT_EQ(link_destination(c.dest, c.table), c.expected) << c.dest;
}

// The text is Markdown already, so its escapes are kept and only brackets outside code spans gain
// a backslash. A span needs a closing run of equal length: in "`open [x" none comes, so the
// bracket is escaped. In a table, pipes are escaped even inside code, since cells are split before
// code is read, but an escaped one is not escaped again.
TEST(Markdown, Link) {
  const std::optional<std::string_view> no_title;
  struct Case {
    std::string text;
    std::string dest;
    // Plain text, unlike the link text, so its quotes and the backslashes before them are escaped.
    // An absent and an empty title both leave the quotes out.
    std::optional<std::string_view> title;
    bool table;
    std::string expected;
  };
  const Case cases[] = {
      {"text", "u", no_title, false, "[text](u)"},
      {"a[b]c", "u", no_title, false, "[a\\[b\\]c](u)"},
      {"a\nb\rc", "u", no_title, false, "[a b c](u)"},
      {"end\\", "u", no_title, false, "[end\\\\](u)"},
      {"\\*kept\\*", "u", no_title, false, "[\\*kept\\*](u)"},
      {"a\\b", "u", no_title, false, "[a\\b](u)"},
      {"`[x]`", "u", no_title, false, "[`[x]`](u)"},
      {"``a`b``", "u", no_title, false, "[``a`b``](u)"},
      {"`a\nb`", "u", no_title, false, "[`a b`](u)"},
      {"`open [x", "u", no_title, false, "[`open \\[x](u)"},
      {"`a|b`|c", "u", no_title, true, "[`a\\|b`\\|c](u)"},
      {"`a\\|b`", "u", no_title, true, "[`a\\|b`](u)"},
      {"a|b", "u", no_title, false, "[a|b](u)"},
      {"t", "u", "", false, "[t](u)"},
      {"t", "u", "say \"hi\"", false, "[t](u \"say \\\"hi\\\"\")"},
      {"t", "u", "a\nb", false, "[t](u \"a b\")"},
      {"t", "u", "x&amp;", false, "[t](u \"x\\&amp;\")"},
      {"t", "u", "a\\\"", false, "[t](u \"a\\\\\\\"\")"},
      {"t", "u", "a\\b", false, "[t](u \"a\\b\")"},
      {"t", "u", "end\\", false, "[t](u \"end\\\\\")"},
      {"t", "u", "a|b", true, "[t](u \"a\\|b\")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(link(c.text, c.dest, c.title, c.table), c.expected) << c.text;
  }
}

// The alt is plain text, so backslashes, backticks, brackets and "<" are escaped rather than kept
// as syntax. White space, the ideographic space included, is trimmed at the ends and each run
// inside becomes one blank. An "&" gets a backslash only where it starts a reference.
TEST(Markdown, Image) {
  struct Case {
    std::string alt;
    std::string dest;
    bool table;
    std::string expected;
  };
  const Case cases[] = {
      {"", "img/a.png", false, "![](img/a.png)"},
      {"  a \n\t b\u3000 ", "x", false, "![a b](x)"},
      {"<a>[b]\\`c`", "x", false, "![\\<a>\\[b\\]\\\\\\`c\\`](x)"},
      {"&amp; & &x", "x", false, "![\\&amp; & &x](x)"},
      {"a|b", "x", false, "![a|b](x)"},
      {"a|b", "x y", true, "![a\\|b](<x y>)"},
  };
  for (const auto& c : cases) EXPECT_EQ(image(c.alt, c.dest, c.table), c.expected) << c.alt;
}

// What a reader makes of the syntax: the destination, title and text come back as given.
// (cmark-gfm decodes entities in destinations and titles before it removes backslashes, so an
// escaped reference such as \&amp; does not come back; the exact-text cases above cover it.)
TEST(Markdown, LinksReadBack) {
  struct Case {
    std::string text;  // already escaped Markdown
    std::string dest;
    std::optional<std::string_view> title;
    // The outline shows values unescaped: in "link<a<b>>" the inner angle brackets belong to the
    // destination.
    std::string outline;
  };
  const Case cases[] = {
      {"a[b]", "http://x.y/a b", std::nullopt, "p{link<http://x.y/a b>{a[b]}}"},
      {"t", "a(b)c", std::nullopt, "p{link<a(b)c>{t}}"},
      {"t", "a(b", std::nullopt, "p{link<a(b>{t}}"},
      {"t", "a)b", std::nullopt, "p{link<a)b>{t}}"},
      {"t", "a<b>", std::nullopt, "p{link<a<b>>{t}}"},
      {"t", "a\\(b\\", std::nullopt, "p{link<a\\(b\\>{t}}"},
      {"t", "", std::nullopt, "p{link<>{t}}"},
      {"end\\", "u", "q\"uo\\\"te\\", "p{link<u \"q\"uo\\\"te\\\">{end\\}}"},
      {"`[x]` y", "u", std::nullopt, "p{link<u>{code{[x]} y}}"},
      {"\\*no\\* [em]", "u", std::nullopt, "p{link<u>{*no* [em]}}"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cmark_outline(link(c.text, c.dest, c.title, false)), c.outline) << c.dest;
  }
}

// Here "&amp;" does come back, because in alt text the backslash is read before a reference can
// form.
TEST(Markdown, ImagesReadBack) {
  struct Case {
    std::string alt;
    std::string dest;
    std::string outline;
  };
  const Case cases[] = {
      {"a <b> [c] \\d `e`", "p q.png", "p{image<p q.png>{a <b> [c] \\d `e`}}"},
      {"&amp;", "x(1).png", "p{image<x(1).png>{&amp;}}"},
  };
  for (const auto& c : cases) EXPECT_EQ(cmark_outline(image(c.alt, c.dest, false)), c.outline);
}

TEST(Markdown, TableModeKeepsTheCellIntact) {
  // Each part that can hold text has a pipe: link text, destination, title and alt. One left bare
  // would end its cell early and break the link or image around it.
  const std::string row =
      "| " + link("a|b", "u|v", "t|t", true) + " | " + image("c|d", "w|x", true) + " |\n";
  // The header and delimiter rows are needed for the parser to see a table at all.
  EXPECT_EQ(cmark_outline("| h1 | h2 |\n| --- | --- |\n" + row),
            "table{row{cell{h1}cell{h2}}"
            "row{cell{link<u|v \"t|t\">{a|b}}cell{image<w|x>{c|d}}}}");
}

// The addresses a reader's own mail link would be part of: each whole, as the page shows it.
TEST(Markdown, AddressesAroundMail) {
  struct Case {
    std::string text;
    std::vector<std::string> addresses;  // "<" before each that has a scheme
  };
  const Case cases[] = {
      {"clone git@github.com:wx/wx.git.", {"git@github.com:wx/wx.git"}},
      {"(foo://user@example.com:8042/over/there)", {"<foo://user@example.com:8042/over/there"}},
      {"ssh://git@github.com:2222/x, git@gitlab.org:~/y",
       {"<ssh://git@github.com:2222/x", "git@gitlab.org:~/y"}},
      {"<svn+ssh://a@b.org/r>", {"<svn+ssh://a@b.org/r"}},
      // The reader makes no mail link of these, or a link of the whole.
      {"ssh://git@host:2222/x", {}},
      {"joe@example.com: hi, mailto:joe@example.com", {}},
      {"https://user@example.com/x http://a.org/b@c.org:1", {}},
      {"www.a.org/git@github.com:x", {}},
      {"a@b.c@d.org", {}},
      // The reader links "b@c.org" after an "@" it could not take.
      {"a@b@c.org:x", {"b@c.org:x"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> found;
    // Ranges are byte offsets with an exclusive end. Sentence punctuation and enclosing brackets
    // stay outside: the final "." after "wx.git" is not part of the address.
    for (const auto& [range, scheme] : addresses_around_mail(c.text)) {
      found.push_back((scheme ? "<" : "") + c.text.substr(range.start, range.end - range.start));
    }
    EXPECT_EQ(found, c.addresses) << c.text;
  }
}

}  // namespace
}  // namespace morvel_shared::markdown
