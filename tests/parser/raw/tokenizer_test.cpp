#include "tavlo/parser/raw/tokenizer.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <string_view>

#include "tavlo/limits.h"

namespace tavlo::parser::raw::tokenizer {
namespace {

Bytes bytes(std::string_view s) {
  return Bytes(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

Result<Parsed> parse(std::string_view s, size_t offset = 0) {
  return parse_object(bytes(s), offset);
}

std::vector<uint8_t> v(std::string_view s) { return {s.begin(), s.end()}; }

PdfObject str(std::string_view s) { return PdfObject::string(s); }
PdfObject i64(int64_t x) { return PdfObject(x); }

TEST(Tokenizer, ErrorMessages) {
  struct Case {
    std::string input;
    std::string message;
  };
  const Case cases[] = {
      {"", "Unexpected end of data"},
      {"  % only a comment\n  ", "Unexpected end of data"},
      {"  (abc", "Unterminated literal string at offset 2"},
      {"(abc\\", "Unterminated literal string at offset 0"},
      {"(a(b)", "Unterminated literal string at offset 0"},
      {" <", "Unterminated hex string at offset 1"},
      {"<41 42", "Unterminated hex string at offset 0"},
      {"x <4G>", "Unexpected byte 'x' at offset 0"},
      {"  <4G>", "Invalid hex digit 'G' at offset 2"},
      {"<\xE9"
       "0>",
       "Invalid hex digit '\xC3\xA9' at offset 0"},
      {"[1 2", "Unterminated array at offset 0"},
      {"[1 (x) ]]", ""},
      {"[1 )]", "Unexpected byte ')' at offset 3"},
      {"tru", "Invalid token at offset 0"},
      {"truex", "Invalid token at offset 0"},
      {"nul", "Invalid token at offset 0"},
      {"false1", "Invalid token at offset 0"},
      {"-", "Invalid number at offset 0"},
      {"+", "Invalid number at offset 0"},
      {" .", "Invalid number at offset 1"},
      {"1.2.3", "Invalid real number at offset 0"},
      {"-.", "Invalid real number at offset 0"},
      {"..", "Invalid real number at offset 0"},
      // A number runs to white space or a delimiter: with anything else in it, it is one bad
      // token, not a number and then something else.
      {"1e30", "Invalid number at offset 0"},
      {" 12x", "Invalid number at offset 1"},
      {"+-5", "Invalid number at offset 0"},
      {"-inf", "Invalid number at offset 0"},
      {"inf", "Unexpected byte 'i' at offset 0"},
      // As the whole of an indirect object, a bad token still costs that object.
      {"1 0 obj nan endobj", "Invalid token at offset 8"},
      // A number has "endobj" glued to it only as a wrapper's body.
      {"5endobj", "Invalid number at offset 0"},
      {"\xE9", "Unexpected byte '\xC3\xA9' at offset 0"},
      {"}", "Unexpected byte '}' at offset 0"},
      {"<< /A 1", "Unterminated dictionary at offset 0"},
      {"<< /A > >>", "Unexpected byte '>' at offset 6"},
      {"<< /A 1 > >>", "Expected name key in dictionary at offset 8"},
      {"<< >> stream\nabc", "Missing endstream marker starting from offset 13"},
      {"1 0 obj [1 (x", "Unterminated literal string at offset 11"},
  };
  for (const Case& c : cases) {
    auto r = parse(c.input);
    if (c.message.empty()) {
      EXPECT_TRUE(r.ok()) << c.input;
      continue;
    }
    ASSERT_FALSE(r.ok()) << c.input;
    EXPECT_EQ(r.error().variant(), Error::Variant::Parse) << c.input;
    EXPECT_EQ(r.error().text(), c.message) << c.input;
  }
}

TEST(Tokenizer, Values) {
  struct Case {
    std::string input;
    PdfObject expected;
    size_t next;
  };
  const Case cases[] = {
      {"%c\n42", i64(42), 5},
      {"-17 ", i64(-17), 3},
      {"+5", i64(5), 2},
      {"3.5", PdfObject(3.5), 3},
      {"5.", PdfObject(5.0), 2},
      {".5", PdfObject(0.5), 2},
      {"-.5]", PdfObject(-0.5), 3},
      {"true]", PdfObject(true), 4},
      {"false", PdfObject(false), 5},
      {"null/", PdfObject(), 4},
      {"(a(b)c)", str("a(b)c"), 7},
      {"(a\\\\nb)", str("a\\nb"), 7},
      {"(a\\\r\nb)", str("ab"), 7},
      {"(a\\\rb)", str("ab"), 6},
      {"(a\\\nb)", str("ab"), 6},
      {"(a\r\nb)", str("a\r\nb"), 6},
      {"(\\n\\r\\t\\b\\f\\(\\)\\q)", str("\n\r\t\b\f()q"), 18},
      {"(\\101\\0053\\777)",
       str(std::string("A\x05"
                       "3\xFF",
                       4)),
       15},
      {"<4 1 4>", str("\x41\x40"), 7},
      {"<>", str(""), 2},
      {"<6a6B>", str("jk"), 6},
      {"/A#20B", PdfObject::name("A B"), 6},
      {"/", PdfObject::name(""), 1},
      {"/A#4", PdfObject::name("A#4"), 4},
      {"/A#zz", PdfObject::name("A#zz"), 5},
      {"/Name/Next", PdfObject::name("Name"), 5},
      {"12 0 R", PdfObject(ObjectId{12, 0}), 6},
      {"12 0 Rx", i64(12), 2},
      {"+12 0 R", i64(12), 3},
      {"-12 0 R", i64(-12), 3},
      {"12 0", i64(12), 2},
      {"12 0 5", i64(12), 2},
      {"4294967297 0 R", PdfObject(ObjectId{1, 0}), 14},
      {"7 65537 R", PdfObject(ObjectId{7, 1}), 9},
      {"7 4294967296 R", i64(7), 1},
      {"7 %c\n 0 %d\n R", PdfObject(ObjectId{7, 0}), 13},
      {"3 0 obj (x) endobj", str("x"), 18},
      {"3 0 obj (x) trailer", str("x"), 11},
      {"3 0 obj 5endobj", i64(5), 15},
      {"3 0 obj -2.5endobj", PdfObject(-2.5), 18},
      {"3 0 obj<</A 1>>endobj", PdfObject([] {
         PdfDict d;
         d.entries["A"] = PdfObject(int64_t{1});
         return d;
       }()),
       21},
  };
  for (const Case& c : cases) {
    auto r = parse(c.input);
    ASSERT_TRUE(r.ok()) << c.input << ": " << r.error().message();
    EXPECT_EQ(r->object, c.expected) << c.input;
    EXPECT_EQ(r->next, c.next) << c.input;
  }
}

// Beyond the 64-bit range an integer reads as a real (saturating to an infinity past the double
// range) instead of failing whatever holds it; such a number never begins a reference.
TEST(Tokenizer, IntegersBeyond64BitsReadAsReals) {
  const std::string digits400 = "1" + std::string(399, '0');
  struct Case {
    std::string input;
    PdfObject expected;
    size_t next;
  };
  const Case cases[] = {
      {"9223372036854775807", i64(INT64_MAX), 19},
      {"-9223372036854775808", i64(INT64_MIN), 20},
      {"9223372036854775808", PdfObject(9223372036854775808.0), 19},
      {"-9223372036854775809", PdfObject(-9223372036854775809.0), 20},
      {"10000000000000000000000", PdfObject(1e22), 23},
      {"+10000000000000000000000 ", PdfObject(1e22), 24},
      {"100000000000000000000000000000000000000]", PdfObject(1e38), 39},
      {"00000000000000000000000000000000000000042", i64(42), 41},
      {digits400, PdfObject(std::numeric_limits<double>::infinity()), 400},
      {"-" + digits400, PdfObject(-std::numeric_limits<double>::infinity()), 401},
      {"18446744073709551621 0 R", PdfObject(18446744073709551621.0), 20},
      {"1 0 obj 10000000000000000000000 endobj", PdfObject(1e22), 38},
  };
  for (const Case& c : cases) {
    auto r = parse(c.input);
    ASSERT_TRUE(r.ok()) << c.input << ": " << r.error().message();
    EXPECT_EQ(r->object, c.expected) << c.input;
    EXPECT_EQ(r->next, c.next) << c.input;
  }
}

// Inside an array or a dictionary a token that reads as no value costs only its own value: it
// stands as null in its place and the container goes on after it. What breaks the structure
// still fails the container.
TEST(Tokenizer, BadTokensInContainersReadAsNull) {
  auto array = [](std::vector<PdfObject> items) {
    PdfArray a;
    a.items = std::move(items);
    return PdfObject(std::move(a));
  };
  auto dict = [](std::vector<std::pair<std::string, PdfObject>> entries) {
    PdfDict d;
    for (auto& [k, v] : entries) d.entries.insert_or_assign(k, std::move(v));
    return PdfObject(std::move(d));
  };
  auto box = [&](PdfObject third) { return array({i64(0), i64(0), std::move(third), i64(792)}); };
  const PdfObject null;
  struct Case {
    std::string input;
    PdfObject expected;
    size_t next;
  };
  const Case cases[] = {
      {"[0 0 inf 792]", box(null), 13},
      {"[0 0 nan 792]", box(null), 13},
      {"[0 0 -inf 792]", box(null), 14},
      {"[0 0 1e30 792]", box(null), 14},
      {"[0 0 +-5 792]", box(null), 13},
      {"[0 0 . 792]", box(null), 11},
      {"[0 0 - 792]", box(null), 11},
      {"[0 0 1.2.3 792]", box(null), 15},
      {"[0 0 612x 792]", box(null), 14},
      {"[0 0 truex 792]", box(null), 15},
      {"[0 0 <4G> 792]", box(null), 14},
      {"[0 0 \xE9\xE9 792]", box(null), 12},
      {"[0 0 10000000000000000000 792]", box(PdfObject(1e19)), 30},
      // Delimiters end a bad token like any other.
      {"[0 0 inf/N]", array({i64(0), i64(0), null, PdfObject::name("N")}), 11},
      {"[inf[1]nan]", array({null, array({i64(1)}), null}), 11},
      {"[1 0 R5 2]", array({i64(1), i64(0), null, i64(2)}), 10},
      {"<< /A inf /B 2 >>", dict({{"A", null}, {"B", i64(2)}}), 17},
      {"<< /Rotate 90x /Type /Page >>", dict({{"Rotate", null}, {"Type", PdfObject::name("Page")}}),
       29},
      {"<</MediaBox[0 0 -inf 792]/Foo 10000000000000000000000/Type/Page>>",
       dict({{"MediaBox", box(null)}, {"Foo", PdfObject(1e22)}, {"Type", PdfObject::name("Page")}}),
       65},
      {"3 0 obj << /A [nan] >> endobj", dict({{"A", array({null})}}), 29},
  };
  for (const Case& c : cases) {
    auto r = parse(c.input);
    ASSERT_TRUE(r.ok()) << c.input << ": " << r.error().message();
    EXPECT_EQ(r->object, c.expected) << c.input;
    EXPECT_EQ(r->next, c.next) << c.input;
  }

  struct Failure {
    std::string input;
    std::string message;
  };
  const Failure failures[] = {
      {"[inf", "Unterminated array at offset 0"},
      {"[0 inf )]", "Unexpected byte ')' at offset 7"},
      {"<< /A inf /B (x >>", "Unterminated literal string at offset 13"},
      {"<< /A inf", "Unterminated dictionary at offset 0"},
  };
  for (const Failure& f : failures) {
    auto r = parse(f.input);
    ASSERT_FALSE(r.ok()) << f.input;
    EXPECT_EQ(r.error().text(), f.message) << f.input;
  }
}

// Where a dictionary's key belongs, a stray token costs only itself: the entries go on from the
// next name. "N G obj" is a wrapper only as the whole object, so inside a container it is three
// tokens; a number glued to "endobj" reads only as the body that "endobj" closes. A stray ']'
// where a value belongs leaves its key without a value, and a brace, which no PDF value holds,
// is a token of its own. What else has no extent of its own (a stray delimiter where a key
// belongs, an unterminated value) still fails the dictionary.
TEST(Tokenizer, StrayTokensCostOnlyThemselves) {
  auto array = [](std::vector<PdfObject> items) {
    PdfArray a;
    a.items = std::move(items);
    return PdfObject(std::move(a));
  };
  auto dict = [](std::vector<std::pair<std::string, PdfObject>> entries) {
    PdfDict d;
    for (auto& [k, v] : entries) d.entries.insert_or_assign(k, std::move(v));
    return PdfObject(std::move(d));
  };
  const PdfObject page = PdfObject::name("Page");
  const PdfObject null;
  struct Case {
    std::string input;
    PdfObject expected;
    size_t next;
  };
  const Case cases[] = {
      {"<< /Foo 1 2 /Type /Page >>", dict({{"Foo", i64(1)}, {"Type", page}}), 26},
      {"<< /Foo 1 0 obj /Type /Page >>", dict({{"Foo", i64(1)}, {"Type", page}}), 30},
      {"<< /Foo 1 0 stream /Type /Page >>", dict({{"Foo", i64(1)}, {"Type", page}}), 33},
      {"<< /Foo true false /Type /Page >>", dict({{"Foo", PdfObject(true)}, {"Type", page}}), 33},
      {"<< /A 1 2 >>", dict({{"A", i64(1)}}), 12},
      // A last key left without its value has none.
      {"<< /A 1 /B >>", dict({{"A", i64(1)}, {"B", null}}), 13},
      {"<< /A >>", dict({{"A", null}}), 8},
      {"<</A 1/B>>", dict({{"A", i64(1)}, {"B", null}}), 10},
      {"<< /F (potato)\n  x /Something\n>>", dict({{"F", str("potato")}, {"Something", null}}), 32},
      {"<< inf /A 1 >>", dict({{"A", i64(1)}}), 14},
      {"<< 1e30 /A 1 >>", dict({{"A", i64(1)}}), 15},
      // A stray value is passed whole, a reference as one.
      {"<< (a /B) [/C 1] <</D 2>> 3 0 R /A 1 >>", dict({{"A", i64(1)}}), 39},
      {"<</A 1 7endobj/B 2>>", dict({{"A", i64(1)}, {"B", i64(2)}}), 20},
      {"<< /P << /Foo 1 0 obj /R 2 >> /Q 3 >>",
       dict({{"P", dict({{"Foo", i64(1)}, {"R", i64(2)}})}, {"Q", i64(3)}}), 37},
      {"4 0 obj << /Foo 1 0 obj /Type /Page >> endobj", dict({{"Foo", i64(1)}, {"Type", page}}),
       45},
      // Inside a container "N G obj" is three tokens, and "5endobj" one bad token.
      {"[1 0 obj inf endobj]", array({i64(1), i64(0), null, null, null}), 20},
      {"[ 5endobj 1 ]", array({null, i64(1)}), 13},
      {"3 0 obj [5endobj 1] endobj", array({null, i64(1)}), 26},
      {"<< /A 5endobj /B 1 >>", dict({{"A", null}, {"B", i64(1)}}), 21},
      // A stray ']' where a value belongs, and a stray brace anywhere, cost only themselves.
      {"<< /A ] /B 2 >>", dict({{"A", null}, {"B", i64(2)}}), 15},
      {"<< /MediaBox [0 0 612 792] /Foo ] /Type /Page >>",
       dict({{"MediaBox", array({i64(0), i64(0), i64(612), i64(792)})},
             {"Foo", null},
             {"Type", page}}),
       48},
      {"<< /A 1 } /B 2 >>", dict({{"A", i64(1)}, {"B", i64(2)}}), 17},
      {"<< /A } /B { >>", dict({{"A", null}, {"B", null}}), 15},
      {"[1 } 2]", array({i64(1), null, i64(2)}), 7},
      // The body of a wrapper keeps its glued "endobj".
      {"3 0 obj 5endobj", i64(5), 15},
      {"3 0 obj 4 0 obj 5endobj", i64(5), 23},
  };
  for (const Case& c : cases) {
    auto r = parse(c.input);
    if (!r.ok()) {
      ADD_FAILURE() << c.input << ": " << r.error().message();
      continue;
    }
    EXPECT_EQ(r->object, c.expected) << c.input;
    EXPECT_EQ(r->next, c.next) << c.input;
  }

  struct Failure {
    std::string input;
    std::string message;
  };
  const Failure failures[] = {
      {"<< /A 1 ) /B 2 >>", "Expected name key in dictionary at offset 8"},
      {"<< /A 1 ] /B 2 >>", "Expected name key in dictionary at offset 8"},
      {"<< /A 1 (x /B 2 >>", "Expected name key in dictionary at offset 8"},
      {"<< /A 1 [2 /B 2 >>", "Expected name key in dictionary at offset 8"},
      {"<< /A 1 2", "Unterminated dictionary at offset 0"},
      {"<< /A 1 2 0 obj", "Unterminated dictionary at offset 0"},
  };
  for (const Failure& f : failures) {
    auto r = parse(f.input);
    ASSERT_FALSE(r.ok()) << f.input;
    EXPECT_EQ(r.error().text(), f.message) << f.input;
  }
}

TEST(Tokenizer, ArraysKeepIntegersAndFormReferences) {
  auto r = parse("[1 2 3 4 0 R /N]");
  ASSERT_TRUE(r.ok());
  PdfArray expected;
  expected.items = {i64(1), i64(2), i64(3), PdfObject(ObjectId{4, 0}), PdfObject::name("N")};
  EXPECT_EQ(r->object, PdfObject(expected));
  EXPECT_EQ(r->next, 16u);
}

TEST(Tokenizer, DictionaryKeepsLastValueAndSortsKeys) {
  auto r = parse("<< /b 1 /A 2 /b 3 /\xE9 null >>");
  ASSERT_TRUE(r.ok());
  const PdfDict* d = r->object.as_dict();
  ASSERT_NE(d, nullptr);
  std::string keys;
  for (const auto& [k, value] : d->entries) keys += k;
  EXPECT_EQ(keys, "Ab\xE9");
  EXPECT_EQ(dict_get(*d, "b")->as_int(), 3);
  EXPECT_EQ(dict_get(*d, "c"), nullptr);
}

// Containers read inside containers share the reader's item and entry stacks: each must get
// exactly its own elements, a repeated key the value of its last occurrence.
TEST(Tokenizer, NestedContainersKeepTheirOwnElements) {
  auto dict = [](std::vector<std::pair<std::string, PdfObject>> file_order) {
    PdfDict d;
    for (auto& [k, v] : file_order) d.entries.insert_or_assign(k, std::move(v));
    return PdfObject(std::move(d));
  };
  auto array = [](std::vector<PdfObject> items) {
    PdfArray a;
    a.items = std::move(items);
    return PdfObject(std::move(a));
  };
  struct Case {
    std::string input;
    PdfObject expected;
  };
  const Case cases[] = {
      {"[]", array({})},
      {"<<>>", dict({})},
      {"[[] 1 [2 [3]] 4]", array({array({}), i64(1), array({i64(2), array({i64(3)})}), i64(4)})},
      {"<< /K 1 /D << /K 2 /K 3 >> /K 4 >>",
       dict({{"K", i64(1)}, {"D", dict({{"K", i64(2)}, {"K", i64(3)}})}, {"K", i64(4)}})},
      {"[ << /B [1 << /Z 0 /Y [5] /Z 6 >>] /A 2 >> 7 ]",
       array({dict({{"B",
                     array({i64(1), dict({{"Z", i64(0)}, {"Y", array({i64(5)})}, {"Z", i64(6)}})})},
                    {"A", i64(2)}}),
              i64(7)})},
      {"<< /A << /Length 1 /A [9] >> stream\nx\nendstream /B [2] >>",
       dict({{"A", PdfObject(PdfStream{
                       *dict({{"Length", i64(1)}, {"A", array({i64(9)})}}).as_dict(), v("x")})},
             {"B", array({i64(2)})}})},
  };
  for (const Case& c : cases) {
    auto r = parse(c.input);
    ASSERT_TRUE(r.ok()) << c.input << ": " << r.error().message();
    EXPECT_EQ(r->object, c.expected) << c.input;
  }
}

TEST(Tokenizer, DictionaryWithoutStreamStopsAfterClose) {
  auto r = parse("<< /A 1 >>   endobj");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->next, 10u);
}

TEST(Tokenizer, StreamBodies) {
  struct Case {
    std::string input;
    std::string body;
    size_t next;
  };
  const std::string tail = "endstream endobj";
  const Case cases[] = {
      // A usable /Length.
      {"<</Length 3>>stream\r\nabc\nendstream", "abc", 34},
      {"<</Length 3>>stream\nabc endstream", "abc", 33},
      {"<</Length 3>>stream\rabc endstream", "abc", 33},
      {"<</Length 4>> stream\n\nab\r\nendstream", "\nab\r", 35},
      // A space after the keyword belongs to the body.
      {"<</Length 4>>stream abc endstream", " abc", 33},
      // /Length as a reference, too large, too small, negative, absent or not an integer.
      {"<</Length 9 0 R>>stream\nabc\r\nendstream", "abc", 38},
      {"<</Length 99>>stream\nabc\nendstream", "abc", 34},
      {"<</Length 1>>stream\nabc\nendstream", "abc", 33},
      {"<</Length -1>>stream\nabc\nendstream", "abc", 34},
      {"<<>>stream\nabc\r\n\r\nendstream", "abc", 27},
      {"<</Length 3.0>>stream\nabc\nendstream", "abc", 35},
      // A body holding the keyword itself is cut at its first occurrence.
      {"<<>>stream\nabendstreamcd\nendstream", "ab", 22},
      {"<</Length 2>>stream\nendstream", "", 29},
  };
  for (const Case& c : cases) {
    auto r = parse(c.input);
    ASSERT_TRUE(r.ok()) << c.input << ": " << r.error().message();
    const PdfStream* s = r->object.as_stream();
    ASSERT_NE(s, nullptr) << c.input;
    EXPECT_EQ(s->data, v(c.body)) << c.input;
    EXPECT_EQ(r->next, c.next) << c.input;
  }
}

TEST(Tokenizer, StreamInsideIndirectObject) {
  auto r = parse("5 0 obj\n<</Length 2>>\nstream\nhi\nendstream\nendobj\n");
  ASSERT_TRUE(r.ok());
  ASSERT_NE(r->object.as_stream(), nullptr);
  EXPECT_EQ(r->object.as_stream()->data, v("hi"));
  EXPECT_EQ(r->next, 48u);
}

TEST(Tokenizer, FindEndstreamTrimsLineEndsButNotBelowStart) {
  auto r = find_endstream(bytes("xx\r\n\r\nendstream"), 2);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(r->data.empty());
  EXPECT_EQ(r->next, 15u);
  auto missing = find_endstream(bytes("abc endstrea"), 1);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text(), "Missing endstream marker starting from offset 1");
  EXPECT_FALSE(find_endstream(bytes("abc"), 10).ok());
}

TEST(Tokenizer, SkipWhitespace) {
  struct Case {
    std::string input;
    size_t offset;
    size_t expected;
  };
  const Case cases[] = {
      {std::string("\0\t\n\f\r x", 7), 0, 6},
      {"% comment\r\n%x\nA", 0, 14},
      {"% to the end", 0, 12},
      {"A", 5, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(skip_whitespace(bytes(c.input), c.offset), c.expected) << c.input;
  }
}

TEST(Tokenizer, NestingIsBounded) {
  const size_t ok_depth = limits::kMaxObjectNesting - 1;
  std::string nested_ok = std::string(ok_depth, '[') + std::string(ok_depth, ']');
  EXPECT_TRUE(parse(nested_ok).ok());

  for (const std::string unit : {"[", "<</A ", "1 0 obj "}) {
    std::string deep;
    for (size_t i = 0; i < 100000; ++i) deep += unit;
    auto r = parse(deep);
    ASSERT_FALSE(r.ok()) << unit;
    EXPECT_EQ(r.error().variant(), Error::Variant::Parse);
    EXPECT_NE(r.error().text().find("nested deeper than"), std::string::npos) << r.error().text();
  }
}

TEST(Tokenizer, OffsetsPastTheEnd) {
  EXPECT_EQ(parse("abc", 99).error().text(), "Unexpected end of data");
  auto name = parse_name(bytes("/"), 0);
  EXPECT_EQ(name.next, 1u);
}

}  // namespace
}  // namespace tavlo::parser::raw::tokenizer
