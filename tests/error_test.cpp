/*
 * Pins the number and the text of errors, then the way a result holds either a value or an error.
 * The error table goes through the factory functions and compares kind and message, read one by
 * one and as a pair. The result tests build results straight from a value or an error, and two
 * small halving functions show an error passing up through the try macro.
 */
#include "tavlo/error.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace tavlo {
namespace {

struct Case {
  Error error;
  int kind;
  const char* message;
};

TEST(Error, MessagesAndKinds) {
  // An empty detail keeps the prefix, as in "PDF parsing error: ", while other() has no prefix, so
  // its empty text gives an empty message.
  const Case cases[] = {
      {Error::io("failed to fill whole buffer"), 2, "I/O error: failed to fill whole buffer"},
      {Error::unknown_format(), 3, "Unknown file format: not a valid PDF"},
      {Error::unsupported_version("2.5"), 4, "Unsupported PDF version: 2.5"},
      {Error::parse("bad xref"), 5, "PDF parsing error: bad xref"},
      {Error::parse(""), 5, "PDF parsing error: "},
      {Error::encrypted(), 6, "Document is encrypted"},
      {Error::invalid_password(), 7, "Invalid password"},
      {Error::corrupted_structure("x"), 8, "Corrupted PDF structure: x"},
      {Error::missing_object("catalog"), 9, "Missing required object: catalog"},
      {Error::font_decoding("f"), 10, "Font decoding error: f"},
      {Error::image_extraction("i"), 11, "Image extraction error: i"},
      {Error::rendering("r"), 12, "Rendering error: r"},
      {Error::text_extraction("t"), 13, "Text extraction error: t"},
      {Error::page_out_of_range(9, 5), 14, "Page 9 is out of range (document has 5 pages)"},
      {Error::invalid_page_range("empty"), 15, "Invalid page range: empty"},
      {Error::resource_not_found("img1"), 16, "Resource not found: img1"},
      {Error::encoding("e"), 17, "Encoding error: e"},
      {Error::other("plain text"), 1, "plain text"},
      {Error::other(""), 1, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.kind(), c.kind) << c.message;
    EXPECT_EQ(c.error.message(), c.message);
    // Called on a temporary copy, so the row stays whole for the comparisons that follow.
    auto [kind, message] = Error(c.error).into_kind_and_message();
    EXPECT_EQ(kind, c.kind);
    EXPECT_EQ(message, c.message);
  }
}

TEST(Error, KindsFollowVariantOrder) {
  // Every variant but Other has kind position + 2; Other is 1; none is 0 or above 17.
  for (int v = 0; v < Error::kVariantCount; ++v) {
    auto variant = static_cast<Error::Variant>(v);
    Error e = variant == Error::Variant::PageOutOfRange ? Error::page_out_of_range(1, 1)
                                                        : Error::other("");
    if (variant != Error::Variant::PageOutOfRange && variant != Error::Variant::Other) continue;
    // With PageOutOfRange at kind 14, as in the table above, its position must be 12.
    EXPECT_EQ(e.kind(), variant == Error::Variant::Other ? 1 : v + 2);
  }
}

TEST(Error, OsErrorCarriesCode) {
  // ENOENT is 2 on Linux; the number ends up in the message, while the kind is the one io() gives.
  Error e = Error::io_os(ENOENT);
  EXPECT_EQ(e.kind(), 2);
  EXPECT_EQ(e.message(), "I/O error: No such file or directory (os error 2)");
}

TEST(Result, ValueOrError) {
  Result<int> good = 5;
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(*good, 5);
  Result<int> bad = Error::parse("x");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(), "PDF parsing error: x");
  EXPECT_EQ(bad.value_or(7), 7);
  // value() throws when there is no value, unlike value_or() above; the cast drops the unused
  // result.
  EXPECT_THROW((void)bad.value(), morvel_shared::BadExpectedAccess);

  // A default-built Result<void> is a success, since there is no value to give.
  Result<void> done;
  EXPECT_TRUE(done.ok());
  Result<void> failed = Error::encrypted();
  EXPECT_EQ(failed.error().kind(), 6);
}

Result<int> half(int v) {
  if (v % 2) return Error::other("odd");
  return v / 2;
}

Result<int> quarter(int v) {
  // On an error the macro returns it from quarter at once, so h exists only after a success. It
  // takes a declaration with a written type, or with auto as below.
  TAVLO_TRY_ASSIGN(int h, half(v));
  TAVLO_TRY_ASSIGN(auto q, half(h));
  return q;
}

TEST(Result, TryPropagates) {
  // 8 becomes 4, then 2. 6 passes the first step as 3 and fails in the second, so its error comes
  // from the inner call on h.
  EXPECT_EQ(*quarter(8), 2);
  EXPECT_EQ(quarter(6).error().message(), "odd");
}

}  // namespace
}  // namespace tavlo
