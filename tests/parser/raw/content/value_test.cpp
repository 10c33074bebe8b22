/*
 * Checks PdfValue on its own, without a lexer or a store. The helpers build values directly over
 * test data, the accessors are tried on matching and on other kinds, and equality is tried on
 * pairs that differ in kind, contents or only in address. Names, strings and arrays view memory
 * owned by the test, which must outlive them.
 */
#include "tavlo/parser/raw/content/value.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace tavlo::parser::raw {
namespace {

PdfValue I(int64_t v) { return PdfValue(v); }
PdfValue R(float v) { return PdfValue(v); }
PdfValue N(std::string_view v) { return PdfValue::name(v); }
PdfValue S(std::string_view v) { return PdfValue::string(v); }
PdfValue K() { return PdfValue(PdfValue::Keyword{}); }
// The array views the vector's elements, so the caller has to keep the vector alive; a temporary
// would leave the value dangling once the full expression ends.
PdfValue A(const std::vector<PdfValue>& items) {
  return PdfValue(PdfValue::Array{ValueList(items.data(), items.size())});
}

TEST(PdfValue, Accessors) {
  EXPECT_EQ(I(3).as_number(), 3.0f);
  EXPECT_EQ(R(2.5f).as_number(), 2.5f);
  // Asking for the wrong kind gives an empty result and no conversion; as_number is the accessor
  // that takes both integers and reals.
  EXPECT_FALSE(I(3).as_real().has_value());
  EXPECT_FALSE(R(2.5f).as_int().has_value());
  EXPECT_EQ(I(INT64_MIN).as_int(), INT64_MIN);  // all 64 bits survive the packed form
  EXPECT_EQ(*N("F1").as_name(), "F1");
  EXPECT_EQ(S("x").as_string()->size(), 1u);
  EXPECT_TRUE(K().is_keyword());
  // A default-made value is a keyword, so it equals any other keyword.
  EXPECT_TRUE(PdfValue().is_keyword());
  EXPECT_FALSE(N("F1").as_string().has_value());
  const std::vector<PdfValue> items = {S("x"), N("y")};
  EXPECT_EQ(A(items).as_array()->items.size(), 2u);
  EXPECT_EQ(A(items).as_array()->items.at(1), N("y"));
  EXPECT_THROW((void)A(items).as_array()->items.at(2), std::out_of_range);
  // The alternatives keep their declared order.
  EXPECT_EQ(I(1).value().index(), 0u);
  EXPECT_EQ(R(0.5f).value().index(), 1u);
  EXPECT_EQ(N("n").value().index(), 2u);
  EXPECT_EQ(S("s").value().index(), 3u);
  EXPECT_EQ(A(items).value().index(), 4u);
  EXPECT_EQ(K().value().index(), 5u);
}

TEST(PdfValue, EqualityComparesContents) {
  const std::string_view hello = "hello";
  const std::string other = "hello";  // same bytes elsewhere
  // Values view their items: every list lives as long as the values made from it.
  const std::vector<PdfValue> keyword = {K()};
  const std::vector<PdfValue> one = {I(1)};
  const std::vector<PdfValue> a = {I(1), S("x"), A(keyword)};
  const std::vector<PdfValue> b = {I(1), S("x"), A(keyword)};
  const std::vector<PdfValue> c = {I(1), S("y"), A(keyword)};
  struct Case {
    PdfValue left, right;
    bool equal;
    const char* what;
  };
  const Case cases[] = {
      {S(hello), S(other), true, "strings compare bytes, not addresses"},
      {N(hello), S(hello), false, "a name never equals a string"},
      {I(1), R(1.0f), false, "an integer never equals a real"},
      {A(a), A(b), true, "arrays compare their items"},
      {A(a), A(c), false, "a differing item"},
      {A(a), A(one), false, "a differing length"},
      {K(), PdfValue(), true, "keywords carry nothing"},
  };
  // Comparing the result with the expected flag lets the same loop check pairs that must differ.
  for (const auto& c : cases) EXPECT_EQ(c.left == c.right, c.equal) << c.what;
}

}  // namespace
}  // namespace tavlo::parser::raw
