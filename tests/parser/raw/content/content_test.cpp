/*
 * Checks the content lexer from whole streams down to single tokens. The token tests call the
 * number, name, string and array parsers at position 0 and check both the value and the index
 * where reading stopped. The stream tests cut the same inputs across several feeds, piece sizes
 * and budgets, then compare the printed operations with those of one uncut parse. Expected values
 * live in a store shared by the whole file, while lexed ones view their own list, so comparisons
 * go by content. A StreamLexer is given its callback first, then its streams, then finish, which
 * returns what was not handed over.
 */
#include "tavlo/parser/raw/content/content.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "support/failing_allocations.h"
#include "tavlo/limits.h"

namespace tavlo::parser::raw {
namespace {

// The span views the caller's characters without copying them, so the text must outlive every use
// of the result. The length comes from the view, which keeps zero bytes in the middle of a test
// input.
std::span<const uint8_t> bytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

ContentOps lex(std::string_view s) { return content::parse_content_stream(bytes(s)); }

// Holds the bytes and items of the values the cases expect, for as long as the tests run.
ContentOps& expected_store() {
  static ContentOps store;
  return store;
}

PdfValue I(int64_t v) { return PdfValue(v); }
PdfValue R(float v) { return PdfValue(v); }
PdfValue N(std::string_view v) { return expected_store().name(v); }
PdfValue S(std::string_view v) { return expected_store().string(v); }
PdfValue K() { return PdfValue(PdfValue::Keyword{}); }
PdfValue A(std::initializer_list<PdfValue> items) { return expected_store().array(items); }

// Nested helpers run before add is called, so in Op("TJ", {A({S("x")})}) the string, then the
// array, then the operation enter the same store. Values made earlier must therefore stay valid
// while the store grows.
ContentOp Op(std::string_view op, std::initializer_list<PdfValue> operands = {}) {
  return expected_store().add(op, operands);
}

// The operations as a list to compare with expectations; valid while `ops` lives.
std::vector<ContentOp> list(const ContentOps& ops) { return {ops.begin(), ops.end()}; }

// Readable form of an operation list for failure messages.
std::string show(const PdfValue& v) {
  // std::visit needs a match for each alternative of the value, so an alternative that none of
  // these overloads accepts stops this test from compiling.
  struct V {
    std::string operator()(int64_t i) { return "I" + std::to_string(i); }
    std::string operator()(float f) { return "R" + std::to_string(f); }
    std::string operator()(const PdfValue::Name& n) { return "/" + std::string(n.bytes); }
    std::string operator()(const PdfValue::String& s) {
      std::string out = "(";
      for (uint8_t b : s.bytes) {
        if (b >= 0x20 && b < 0x7F) {
          out.push_back(static_cast<char>(b));
        } else {
          out += "\\x" + std::to_string(b);
        }
      }
      return out + ")";
    }
    std::string operator()(const PdfValue::Array& a) {
      std::string out = "[";
      for (const auto& item : a.items) out += show(item) + " ";
      return out + "]";
    }
    // A keyword carries no text, so true, false, null and a bare word in an array all print as K
    // and cannot be told apart in a message.
    std::string operator()(const PdfValue::Keyword&) { return "K"; }
  };
  return std::visit(V{}, v.value());
}

// Accepts both a ContentOps and a plain vector of operations. Since every operation ends in "; "
// with nothing added around the list, the texts of consecutive pieces can be concatenated and
// compared with the text of the whole; the piece tests depend on this. For example, "q 1 w" prints
// as "q; I1 w; ".
std::string show(const auto& ops) {
  std::string out;
  for (const ContentOp& op : ops) {
    for (const auto& v : op.operands) out += show(v) + " ";
    out += std::string(op.op.view()) + "; ";
  }
  return out;
}

// The input is a view so that it can hold zero bytes, but only if the literal has the sv suffix:
// without it the length stops at the first zero.
struct Case {
  const char* name;
  std::string_view input;
  std::vector<ContentOp> expected;
};

TEST(ContentLexer, OperationsFromStreams) {
  using namespace std::string_view_literals;
  // The property dictionary cases follow from reading "<<" as the opening of a hex string in which
  // blanks are skipped and other non-digits count as 0. "<</MCID 3>>" gives the digits 0 0 C 0 D
  // 3, hence the bytes 00 C0 D3, and the second ">" is skipped as a stray byte. In "<</A (x>y)"
  // the string ends at the first ">", after 0 A 0 0, so y becomes an operator that takes the
  // operands read so far.
  const Case cases[] = {
      {"empty", "", {}},
      {"text object",
       "BT /F1 12 Tf 72 712 Td (Hello) Tj ET",
       {Op("BT"), Op("Tf", {N("F1"), I(12)}), Op("Td", {I(72), I(712)}), Op("Tj", {S("Hello")}),
        Op("ET")}},
      {"starred operator and quotes",
       "T* (a) ' 1 2 (b) \" ",
       {Op("T*"), Op("'", {S("a")}), Op("\"", {I(1), I(2), S("b")})}},
      {"digits never join an operator",
       "d0",
       {
           Op("d"),
       }},
      {"d0 gives its digit to the next operation", "d0 m", {Op("d"), Op("m", {I(0)})}},
      {"keywords are operands", "true false null gs", {Op("gs", {K(), K(), K()})}},
      {"only exact keywords", "trueish", {Op("trueish")}},
      {"operators glued to delimiters",
       "(a)Tj/F2 9Tf[(x)]TJ<41>Tj",
       {Op("Tj", {S("a")}), Op("Tf", {N("F2"), I(9)}), Op("TJ", {A({S("x")})}),
        Op("Tj", {S("A")})}},
      {"text-showing array", "[(A) -120 (B)] TJ", {Op("TJ", {A({S("A"), I(-120), S("B")})})}},
      {"bare words in arrays are keywords",
       "[ /A true foo ] x",
       {Op("x", {A({N("A"), K(), K()})})}},
      {"starred word in array is a keyword and a skipped star", "[foo*] x", {Op("x", {A({K()})})}},
      {"nested arrays", "[[1][2 [3]]] x", {Op("x", {A({A({I(1)}), A({I(2), A({I(3)})})})})}},
      {"comment skipped", "1 %comment 2 m\n3 4 l", {Op("l", {I(1), I(3), I(4)})}},
      {"comment on its own line",
       "1 2 m %move\r3 4 l",
       {Op("m", {I(1), I(2)}), Op("l", {I(3), I(4)})}},
      {"comment to the end ends lexing", "q %Q", {Op("q")}},
      {"percent inside an array is skipped, not a comment",
       "[1 %2] 3] x",
       {Op("x", {A({I(1), I(2)}), I(3)})}},
      {"marked content with a property dictionary",
       "/P <</MCID 3>> BDC EMC",
       {Op("BDC", {N("P"), S("\x00\xC0\xD3"sv)}), Op("EMC")}},
      {"a closing bracket inside the dictionary ends the hex string early",
       "/P <</A (x>y) /B 2>> BDC",
       {Op("y", {N("P"), S("\x0A\x00"sv)}), Op("BDC", {N("B"), I(2)})}},
      {"dictionary opener inside an array", "[<<41>>] x", {Op("x", {A({S("A")})})}},
      {"lone less-than at the end ends lexing", "q <", {Op("q")}},
      {"stray closing bytes are skipped", ") > ] { } \x80 Q", {Op("Q")}},
      {"unterminated array drops the pending operands", "BT [(a) 1", {Op("BT")}},
      {"unterminated string drops the pending operands", "q (abc", {Op("q")}},
      {"operands after the last operator are dropped", "Q 1 2 3", {Op("Q")}},
      {"inline image with binary data",
       "q BI /W 2 /H 1 /BPC 8 /CS /G ID \x01"
       "EI\x02 xEI \nEIx \n EI Q"sv,
       {Op("q"), Op("BI"), Op("Q")}},
      {"inline image with /L and data that looks like EI",
       "BI /L 6 ID a EIb \nEI\nQ",
       {Op("BI"), Op("Q")}},
      {"inline image data start without separator", "BI ID\nEI Q", {Op("BI"), Op("Q")}},
      {"inline image ending at the end of the data", "BI ID x\nEI", {Op("BI")}},
      {"inline image EI followed by a delimiter",
       "BI ID x EI/F1 Tf",
       {Op("BI"), Op("Tf", {N("F1")})}},
      {"inline image without ID swallows the rest", "BI /W 1 Q", {Op("BI")}},
      {"inline image without EI swallows the rest", "BI ID abc Q", {Op("BI")}},
      {"inline image takes pending operands", "1 BI ID x EI", {Op("BI", {I(1)})}},
  };
  for (const auto& c : cases) {
    // The list is kept in a variable because the operations copied out of it below still view its
    // storage.
    auto got = lex(c.input);
    EXPECT_EQ(list(got), c.expected)
        << c.name << "\n got: " << show(got) << "\nwant: " << show(c.expected);
  }
}

TEST(ContentLexer, Numbers) {
  // Marks the rows whose text must be consumed to its last byte, which spares counting the
  // characters of the very long numbers.
  constexpr size_t kWhole = SIZE_MAX;
  struct NumCase {
    std::string_view text;
    PdfValue expected;
    size_t end;
  };
  // A second point turns the whole run into the real 0 but is still consumed, so "1.2.3" ends at 5
  // and leaves no leftover number behind. An integer too large for 64 bits becomes 0; what decides
  // is its value and not its digit count, as 25 digits with leading zeros still read as 1. A sign
  // is accepted only in front, so "3-4" stops after the 3.
  const NumCase cases[] = {
      {"0.5", R(0.5f), 3},
      {"-.25", R(-0.25f), 4},
      {"5.", R(5.0f), 2},
      {"+7", I(7), 2},
      {"-12", I(-12), 3},
      {"+.5", R(0.5f), 3},
      {"1.2.3", R(0.0f), 5},
      {"1..", R(0.0f), 3},
      {".5.5 1", R(0.0f), 4},
      {"1.5.", R(0.0f), 4},
      {"-0.0", R(-0.0f), 4},
      {"123456789012345678", I(123456789012345678), 18},
      {"0000000000000000000000001", I(1), 25},
      {"16777215.5", R(16777215.5f), 10},
      {"16777216.5", R(16777216.5f), 10},
      {"1.0000000001", R(1.0000000001f), 12},
      {"1.00000000001", R(1.00000000001f), 13},
      {"99999999999999999999.5", R(99999999999999999999.5f), 22},
      {"0.0000000000000000001", R(0.0000000000000000001f), 21},
      {".", R(0.0f), 1},
      {"-.", R(0.0f), 2},
      {"-", I(0), 1},
      {"+", I(0), 1},
      {"12345678901234567890", I(0), 20},
      {"9223372036854775807", I(9223372036854775807), 19},
      {"-9223372036854775808", I(INT64_MIN), 20},
      {"3-4", I(3), 1},
      {"007", I(7), 3},
      {"0.1x", R(0.1f), 3},
      {"0.000000000000000000000000000000000000000000000000001", R(0.0f), kWhole},
      {"1000000000000000000000000000000000000000000000000000.0", R(INFINITY), kWhole},
      {"-1000000000000000000000000000000000000000000000000000.0", R(-INFINITY), kWhole},
  };
  for (const auto& c : cases) {
    auto [v, end] = content::parse_number(bytes(c.text), 0);
    EXPECT_EQ(v, c.expected) << c.text << " gave " << show(v);
    // Parsing starts at 0, so the returned end equals the number of bytes consumed.
    EXPECT_EQ(end, c.end == kWhole ? c.text.size() : c.end) << c.text;
  }
}

// A real keeps the double of its text beside its float, so that a translation far from the
// origin can be composed in double whichever way it is written; its float is the text's own, also
// where the double falls on a tie between two floats that the text does not (1000000032 lies
// halfway between the floats 1e9 and 1000000064, and a text just above it reads as the latter).
TEST(ContentLexer, RealsKeepTheirDouble) {
  // Each text is a std::string because strtof and strtod below need a terminating zero.
  for (const std::string text :
       {"1000000032.5", "-1000000032.5", "30000000000.0", "30000000032.5", "0.1", "612.25",
        "1000000000000000000.0", "1000000000000000032.5", "16777217.5", "1000000032.0000000000001",
        "-1000000032.0000000000001", "1000000032.0"}) {
    auto [v, end] = content::parse_number(bytes(text), 0);
    ASSERT_EQ(end, text.size());
    ASSERT_TRUE(v.as_real()) << text;
    // strtof rounds straight from the text. Going through a double first would round twice:
    // "1000000032.0000000000001" becomes the double 1000000032, a tie that goes to the even float
    // 1000000000, although the text lies above the tie and reads as 1000000064.
    EXPECT_EQ(*v.as_real(), std::strtof(text.c_str(), nullptr)) << text;
    const double wide = std::strtod(text.c_str(), nullptr);
    const double read = *v.as_wide_number();
    // The kept double may differ from strtod's by at most one step. That step is needed at a tie:
    // the double 1000000032 would narrow to 1000000000, so a text whose float is 1000000064 has to
    // keep a neighbouring double.
    EXPECT_LE(std::abs(read - wide), std::abs(std::nextafter(wide, 0.0) - wide)) << text;
    // Where the nearest double already narrows to the right float there is no reason to move it,
    // so it must be exact.
    if (static_cast<float>(wide) == *v.as_real()) {
      EXPECT_EQ(read, wide) << text;
    }
    // The rule that ties both forms together: narrowing the double gives the float, so code using
    // either one sees the same number.
    EXPECT_EQ(static_cast<float>(read), *v.as_real()) << text;
  }
}

TEST(ContentLexer, Names) {
  // Receives what the parser has to store for the values below, so it is declared outside the loop
  // and outlives each of them.
  ContentOps store;
  struct NameCase {
    std::string_view text;
    std::string_view expected;
    size_t end;
  };
  using namespace std::string_view_literals;
  // Each end is the index of the first byte that is not part of the name: "/A#20B" is consumed
  // whole and ends at 6, while "/A/B" stops at 2, where the next name starts. A slash directly
  // before a blank or a delimiter is a valid empty name that consumes one byte.
  const NameCase cases[] = {
      {"/F1 ", "F1", 3},
      {"/A#20B", "A B", 6},
      {"/A#2", "A#2", 4},  // fewer than two bytes after "#" at the end of the data
      {"/A#", "A#", 3},
      {"/A#zz", "A\x00"sv, 5},  // any two bytes count, non-digits as 0
      {"/#41#42", "AB", 7},
      {"/ x", "", 1},
      {"/(", "", 1},
      {"/A/B", "A", 2},
      {"/\xE9t\xE9", "\xE9t\xE9", 4},
  };
  for (const auto& c : cases) {
    auto [v, end] = content::parse_name(store, bytes(c.text), 0);
    EXPECT_EQ(v, N(c.expected)) << c.text << " gave " << show(v);
    EXPECT_EQ(end, c.end) << c.text;
  }
}

TEST(ContentLexer, LiteralStrings) {
  ContentOps store;
  struct StrCase {
    std::string_view text;
    std::string_view expected;
    size_t end;
  };
  using namespace std::string_view_literals;
  // An octal escape takes at most three digits, so "\0053" is the byte 5 followed by the character
  // 3, while "\12" ends after two. A backslash before a line end removes both, with CR LF counted
  // as one line end, but a line end without a backslash is kept as written. An unterminated string
  // is returned with what was read and the end of the data; in a whole stream such a value is
  // dropped because no operator follows it.
  const StrCase cases[] = {
      {"(a(b)c) x", "a(b)c", 7},
      {"(a\\)b)", "a)b", 6},
      {"(a\\(b)", "a(b", 6},
      {"(\\\\n)", "\\n", 5},
      {"(\\101\\12)", "A\n", 9},
      {"(\\0053)",
       "\x05"
       "3"sv,
       7},
      {"(\\777)", "\xFF", 6},
      {"(\\8)", "8", 4},
      {"(\\q)", "q", 4},
      {"(\\n\\r\\t\\b\\f)", "\n\r\t\x08\x0C", 12},
      {"(a\\\nb)", "ab", 6},
      {"(a\\\rb)", "ab", 6},
      {"(a\\\r\nb)", "ab", 7},
      {"(a\r\nb)", "a\r\nb", 6},
      {"(abc", "abc", 4},
      {"(ab\\", "ab\\", 4},
      {"(a(b)", "a(b)", 5},
  };
  for (const auto& c : cases) {
    auto [v, end] = content::parse_literal_string(store, bytes(c.text), 0);
    EXPECT_EQ(v, S(c.expected)) << c.text << " gave " << show(v);
    EXPECT_EQ(end, c.end) << c.text;
  }
}

TEST(ContentLexer, HexStrings) {
  ContentOps store;
  struct HexCase {
    std::string_view text;
    std::string_view expected;
    size_t end;
  };
  using namespace std::string_view_literals;
  // Blanks between digits are skipped, and a missing last digit counts as 0, so "<7>" is the byte
  // 70. A character that is no hex digit also counts as 0 but still fills a place: "<4G>" gives
  // 40. Without a closing ">" the string ends with the data.
  const HexCase cases[] = {
      {"<48 65 6C>", "Hel", 10}, {"<7>", "\x70", 3}, {"<4a4A>", "JJ", 6},
      {"<4G>", "\x40", 4},       {"<>", "", 2},      {"<41", "A", 3},
      {"<\n4\t1\r>", "A", 7},
  };
  for (const auto& c : cases) {
    auto [v, end] = content::parse_hex_string(store, bytes(c.text), 0);
    EXPECT_EQ(v, S(c.expected)) << c.text << " gave " << show(v);
    EXPECT_EQ(end, c.end) << c.text;
  }
}

TEST(ContentLexer, ArrayTokenPositions) {
  ContentOps store;
  auto [v, end] = content::parse_array(store, bytes("[<41> (x)] rest"), 0);
  EXPECT_EQ(v, A({S("A"), S("x")})) << show(v);
  // The end lies just after the closing bracket: one byte for "[", four for "<41>", a blank, three
  // for "(x)" and one for "]" make 10.
  EXPECT_EQ(end, 10u);
}

TEST(ContentLexer, DeepArraysAreBoundedAndSkipped) {
  const size_t depth = limits::kMaxContentArrayDepth;
  // An array exactly at the bound is kept whole.
  std::string fits = std::string(depth, '[') + "1" + std::string(depth, ']') + " x";
  auto ops = lex(fits);
  ASSERT_EQ(ops.size(), 1u);
  const PdfValue* v = &ops[0].operands.at(0);
  // The operand is already the outermost array, so depth - 1 steps lead to the innermost one.
  // Using at() makes a missing level throw instead of reading out of range.
  for (size_t i = 1; i < depth; ++i) v = &v->as_array()->items.at(0);
  EXPECT_EQ(v->as_array()->items.at(0), I(1));

  // One level more: the innermost array is left out, everything around it stays, and brackets
  // inside strings of the skipped part do not confuse the skip.
  std::string deeper = std::string(depth, '[') + "[(])<5D>[2]]" + std::string(depth, ']') + " 7 x";
  ops = lex(deeper);
  ASSERT_EQ(ops.size(), 1u) << show(ops);
  ASSERT_EQ(ops[0].operands.size(), 2u);
  v = &ops[0].operands[0];
  for (size_t i = 1; i < depth; ++i) v = &v->as_array()->items.at(0);
  // A skip that took the "]" inside "(])" for the closing bracket would end too soon and leave the
  // string <5D> here as an item.
  EXPECT_TRUE(v->as_array()->items.empty());
  // The 7 being a separate operand shows that the skip consumed exactly the brackets of the part
  // left out, so the outer arrays closed where they should.
  EXPECT_EQ(ops[0].operands[1], I(7));

  // Hostile input: a long run of unclosed brackets must not exhaust the stack.
  std::string hostile(1'000'000, '[');
  hostile += " Q";
  // The outermost array never closes, so the Q is read as part of it and the pending operand is
  // dropped: no operation is left.
  EXPECT_TRUE(lex(hostile).empty());
  hostile = std::string(200'000, '[') + std::string(200'000, ']') + " Q";
  ops = lex(hostile);
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_EQ(ops[0].op, "Q");
  // With the brackets balanced, the run collapses into one array operand and Q is an operator
  // again.
  ASSERT_EQ(ops[0].operands.size(), 1u);
}

TEST(ContentLexer, LexerLeavesOwnerAbsent) {
  // Parsing a stream gives its operations no owner; one is passed when operations are added or
  // appended to another list.
  for (const auto& op : lex("q 1 0 0 1 0 0 cm /Im1 Do Q")) EXPECT_FALSE(op.owner.has_value());
}

// A page's streams are lexed where they lie, yet read as their join with a space after each:
// tokens that a boundary cuts (strings, arrays, comments, inline images, name escapes, a lone "<")
// and operands waiting for their operator carry over into the next stream.
using namespace std::string_view_literals;
// These inputs are cut at every pair of positions, so the work grows with the square of their
// length: the 36 bytes of the first one already give 703 ways to split it. Three tests share the
// list, and a new kind of token that can be cut belongs here.
constexpr std::string_view kSplitInputs[] = {
    "BT /F1 12 Tf 72 712 Td (Hello) Tj ET",
    "q 1 0 0 1 0 0 cm (a(b)c) Tj (x\\)y) Tj Q",
    "[(A) -120 <42 43> [1 [2]] /N#20x foo] TJ",
    "/P <</MCID 3>> BDC (text) Tj EMC",
    "q %comment that runs\n 1 2 m %x\r3 4 l",
    "BI /W 2 /H 1 ID \x01\x02 EI Q BI ID x\nEI"sv,
    "/A#41#4 1 Tf /B# 2 Tf",
    // An escape cut inside an array may take the "]" that closes it.
    "[/#] a [/x#4] /y#] TJ",
    "(esc\\\\) Tj (\\101\\\r\n) Tj <4 1> Tj < 41 > '",
    "1 2 3 true false null (s) /n [] d0 T* \" x",
};

TEST(StreamLexer, StreamsReadAsTheirJoin) {
  for (const auto input : kSplitInputs) {
    const size_t n = input.size();
    // One stream alone reads as it is.
    {
      content::StreamLexer lexer;
      lexer.feed(bytes(input));
      EXPECT_EQ(show(lexer.finish()), show(lex(input))) << input;
    }
    // Equal or outermost cut positions give empty streams, which still add their space to the
    // join. A cut inside a string shows that space in the value: "(He" and "llo)" read as "(He
    // llo)".
    for (size_t i = 0; i <= n; ++i) {
      for (size_t j = i; j <= n; ++j) {
        const std::string_view parts[] = {input.substr(0, i), input.substr(i, j - i),
                                          input.substr(j)};
        std::string joined;
        content::StreamLexer lexer;
        for (const auto part : parts) {
          joined += std::string(part) + " ";
          lexer.feed(bytes(part));
        }
        // Finishing settles what the last stream left open, so the comparison has to wait for it;
        // the count of lost streams can still be asked afterwards.
        const ContentOps got = lexer.finish();
        EXPECT_EQ(show(got), show(lex(joined)))
            << "split at " << i << " and " << j << ": " << input;
        EXPECT_FALSE(got.truncated());
        EXPECT_EQ(lexer.lost_streams(), 0u);
      }
    }
  }
}

// Handed over in pieces, the operations are those of the whole list in the same order: each
// piece but the last is full, and a piece taken away keeps its values while the lexer goes on.
TEST(StreamLexer, PiecesJoinToTheWholeList) {
  for (const auto input : kSplitInputs) {
    const size_t n = input.size();
    // Steps of 3 and 5 take a sample of the cuts, as each one is lexed once whole and once for
    // every piece size.
    for (size_t i = 0; i <= n; i += 3) {
      for (size_t j = i; j <= n; j += 5) {
        const std::string_view parts[] = {input.substr(0, i), input.substr(i, j - i),
                                          input.substr(j)};
        content::StreamLexer whole;
        for (const auto part : parts) whole.feed(bytes(part));
        const std::string expected = show(whole.finish());
        for (const size_t piece_ops : {1u, 2u, 3u}) {
          std::string joined;
          std::vector<size_t> sizes;
          ContentOps taken;
          std::string taken_shows;
          content::StreamLexer lexer;
          // The callback is set before the first feed so that it sees the pieces from the start.
          // It gets a modifiable list, which it may either leave for refilling or move away.
          lexer.hand_over_pieces(piece_ops, [&](ContentOps& piece) {
            joined += show(piece);
            sizes.push_back(piece.size());
            // Only the first piece is taken, so the lexer has to go on both after losing its list
            // and after getting it back. The text is recorded before the move, which leaves the
            // piece empty.
            if (sizes.size() == 1) {
              taken_shows = show(piece);
              taken = std::move(piece);
            }
          });
          for (const auto part : parts) lexer.feed(bytes(part));
          const ContentOps rest = lexer.finish();
          joined += show(rest);
          const std::string where = "split at " + std::to_string(i) + " and " + std::to_string(j) +
                                    ", pieces of " + std::to_string(piece_ops) + ": " +
                                    std::string(input);
          EXPECT_EQ(joined, expected) << where;
          // A piece is handed over once it is full, so finish returns only a remainder. The five
          // operations of the first input, in pieces of 2, give two full pieces and a rest of one;
          // in pieces of 1 the rest is empty.
          EXPECT_LT(rest.size(), piece_ops) << where;
          for (const size_t size : sizes) EXPECT_EQ(size, piece_ops) << where;
          EXPECT_EQ(show(taken), taken_shows) << where;
        }
      }
    }
  }
}

// Content lexed in pieces gives parse_content_stream's operations and tells its cut: whatever the
// pieces, under the library's budget and under budgets of operations or bytes that cut it.
TEST(ContentLexer, ContentInPiecesIsTheWholeContent) {
  struct Budget {
    size_t max_ops;
    size_t max_bytes;
  };
  // The second budget stops after three operations and the third after 20 bytes. For the first
  // input those bytes are "BT /F1 12 Tf 72 712 ", so BT and Tf remain and the two numbers without
  // an operator are dropped.
  const Budget budgets[] = {{limits::kMaxPageContentOps, limits::kMaxPageContentBytes},
                            {3, limits::kMaxPageContentBytes},
                            {limits::kMaxPageContentOps, 20}};
  for (const auto input : kSplitInputs) {
    for (const Budget& budget : budgets) {
      const ContentOps whole =
          content::parse_content_stream(bytes(input), budget.max_ops, budget.max_bytes);
      for (const size_t piece_ops : {1u, 2u, 3u, 100u}) {
        const std::string where = std::string(input) + ", pieces of " + std::to_string(piece_ops) +
                                  ", budget " + std::to_string(budget.max_ops) + " ops " +
                                  std::to_string(budget.max_bytes) + " bytes";
        std::string joined;
        size_t handed = 0;
        size_t largest = 0;
        // The cut is reported by the return value, since the caller is left with no list of its
        // own to ask.
        const bool cut = content::parse_content_stream_pieces(
            bytes(input), piece_ops,
            [&](ContentOps& piece) {
              ++handed;
              largest = std::max(largest, piece.size());
              joined += show(piece);
            },
            budget.max_ops, budget.max_bytes);
        EXPECT_EQ(joined, show(whole)) << where;
        EXPECT_EQ(cut, whole.truncated()) << where;
        EXPECT_LE(largest, piece_ops) << where;
        // Unlike StreamLexer, this function passes the remainder to the callback too, so the
        // callback runs at least once even if the content fits in a single piece that is not full.
        EXPECT_GE(handed, 1u) << where;
      }
    }
  }
}

TEST(StreamLexer, PiecesRefillTheSameStorage) {
  // Each piece is filled in the room the one before it had: a page of many pieces holds one
  // piece's memory, and once a piece has been filled again, lexing allocates nothing more.
  std::string content;
  // Each round holds three operations, so 1000 rounds make 3000, exactly ten pieces of 300. As 300
  // is a multiple of 3, all pieces have the same contents and their memory can be compared
  // directly.
  for (int i = 0; i < 1000; ++i) content += "1 0 0 rg /F1 9 Tf (glyph) Tj ";
  std::vector<size_t> memory;
  // Reserved in advance because the callback also appends while allocations are being watched, and
  // growing this vector would count as one.
  memory.reserve(16);
  // Optional so that the guard can start inside the callback, in the middle of a feed, and end
  // before the checks, which may allocate themselves.
  std::optional<tavlo_test::FailingAllocations> no_allocation;
  content::StreamLexer lexer;
  lexer.hand_over_pieces(300, [&](ContentOps& piece) {
    memory.push_back(piece.memory_bytes());
    if (memory.size() == 2) no_allocation.emplace();
  });
  lexer.feed(bytes(content));
  no_allocation.reset();
  EXPECT_EQ(lexer.finish().size(), 0u);
  ASSERT_EQ(memory.size(), 10u);
  for (const size_t bytes_held : memory) EXPECT_EQ(bytes_held, memory.front());
}

TEST(ContentLexer, BudgetKeepsWhatWasRead) {
  auto ops = content::parse_content_stream(bytes("q 1 w Q q Q"), 3);
  EXPECT_EQ(show(ops), "q; I1 w; Q; ");
  EXPECT_TRUE(ops.truncated());
  ops = content::parse_content_stream(bytes("q 1 w Q q Q"), 5);
  // Meeting the budget exactly is no cut: the flag tells that something was left out, not that the
  // limit was reached.
  EXPECT_EQ(ops.size(), 5u);
  EXPECT_FALSE(ops.truncated());
  // A byte budget reads the first bytes only.
  ops = content::parse_content_stream(bytes("q Q Q"), 10, 3);
  EXPECT_EQ(show(ops), "q; Q; ");
  EXPECT_TRUE(ops.truncated());
}

TEST(StreamLexer, BudgetCountsTheStreamsItCuts) {
  struct Case {
    std::vector<std::string_view> streams;
    size_t max_ops;
    size_t max_bytes;
    std::string expected;
    // Streams from which the budget left something out, whether they were cut midway or passed
    // over entirely.
    size_t lost;
    const char* what;
  };
  // In the first case q, Q, q and w use up the four operations, so the second stream loses its Q
  // and the third everything: two streams are lost although part of the second was kept. Operands
  // alone are no loss, which is why "1 2" after a full budget counts as 0.
  const Case cases[] = {
      {{"q Q", "q 1 w Q", "Q"}, 4, 100, "q; Q; q; I1 w; ", 2, "operations run out in stream 2"},
      {{"q Q", "q"}, 2, 100, "q; Q; ", 1, "the budget is met exactly by stream 1"},
      {{"q Q", "1 2"}, 2, 100, "q; Q; ", 0, "no operation past the budget"},
      {{"q Q ", "q Q", "Q"}, 100, 6, "q; Q; q; ", 2, "bytes run out in stream 2"},
      {{"q Q", "Q"}, 100, 3, "q; Q; ", 1, "bytes run out exactly after stream 1"},
      {{"q (a", "b) Tj Q", "Q"},
       2,
       100,
       "q; (a b) Tj; ",
       2,
       "operations run out in a carried rest"},
      {{"q (a", "b) Tj", "Q Q"}, 3, 100, "q; (a b) Tj; Q; ", 1, "the rest runs out in stream 3"},
  };
  for (const auto& c : cases) {
    // Read whole, and in pieces: the budget counts the operations of every piece.
    for (const size_t piece_ops : {0u, 1u, 2u}) {
      std::string pieces;
      content::StreamLexer lexer(c.max_ops, c.max_bytes);
      // Zero stands for reading whole: no callback is set, and finish returns all the operations.
      if (piece_ops > 0) {
        lexer.hand_over_pieces(piece_ops, [&](ContentOps& piece) { pieces += show(piece); });
      }
      for (const auto stream : c.streams) {
        // Two cases share the first stream "q Q" and a budget of 2 but lose 1 and 0 streams, so a
        // budget that is just met must not count as exhausted: only feeding the next stream shows
        // whether it holds another operation.
        if (lexer.exhausted()) {
          lexer.skip_stream();
        } else {
          lexer.feed(bytes(stream));
        }
      }
      const ContentOps ops = lexer.finish();
      EXPECT_EQ(pieces + show(ops), c.expected) << c.what << ", pieces of " << piece_ops;
      EXPECT_EQ(lexer.lost_streams(), c.lost) << c.what << ", pieces of " << piece_ops;
      // The flag is set on the list finish returns, even if every kept operation was already
      // handed over and that list is empty.
      EXPECT_EQ(ops.truncated(), c.lost > 0) << c.what << ", pieces of " << piece_ops;
    }
  }
}

}  // namespace
}  // namespace tavlo::parser::raw
