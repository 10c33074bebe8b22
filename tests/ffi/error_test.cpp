/*
 * Pins the number and text pairs that library errors turn into for C callers. Errors made by the
 * Error factories go through ffi_err and are compared with literal pairs, while json_err is
 * checked on a bare writer message.
 */
#include "tavlo/ffi/error.h"

#include <gtest/gtest.h>

namespace tavlo::ffi {
namespace {

TEST(FfiErr, KindsAndMessagesOfEveryVariant) {
  struct Case {
    Error error;
    ErrorPair expected;
  };
  // The kinds are written as plain numbers, so renumbering one fails here. The page row uses two
  // different values, 9 and 4, so swapping them in the message would show.
  const Case cases[] = {
      {Error::io("failed to fill whole buffer"), {2, "I/O error: failed to fill whole buffer"}},
      {Error::unknown_format(), {3, "Unknown file format: not a valid PDF"}},
      {Error::unsupported_version("3.0"), {4, "Unsupported PDF version: 3.0"}},
      {Error::parse("bad token"), {5, "PDF parsing error: bad token"}},
      {Error::encrypted(), {6, "Document is encrypted"}},
      {Error::invalid_password(), {7, "Invalid password"}},
      {Error::corrupted_structure("x"), {8, "Corrupted PDF structure: x"}},
      {Error::missing_object("5 0 R"), {9, "Missing required object: 5 0 R"}},
      {Error::font_decoding("x"), {10, "Font decoding error: x"}},
      {Error::image_extraction("x"), {11, "Image extraction error: x"}},
      {Error::rendering("x"), {12, "Rendering error: x"}},
      {Error::text_extraction("x"), {13, "Text extraction error: x"}},
      {Error::page_out_of_range(9, 4), {14, "Page 9 is out of range (document has 4 pages)"}},
      {Error::invalid_page_range("5-3 ends before it starts"),
       {15, "Invalid page range: 5-3 ends before it starts"}},
      {Error::resource_not_found("img_1"), {16, "Resource not found: img_1"}},
      {Error::encoding("x"), {17, "Encoding error: x"}},
      {Error::other("as is"), {1, "as is"}},
  };
  // The array takes its length from its rows, so a change to kVariantCount without a matching row
  // stops the build.
  static_assert(std::size(cases) == Error::kVariantCount);
  for (const auto& c : cases) {
    EXPECT_EQ(ffi_err(c.error), c.expected);
  }
}

TEST(JsonErr, KindTwelveWithTheWritersOwnMessage) {
  // Shares kind 12 with Error::rendering, but the message gets no "Rendering error: " prefix.
  EXPECT_EQ(json_err("invalid utf-8 in key"), (ErrorPair{12, "invalid utf-8 in key"}));
}

}  // namespace
}  // namespace tavlo::ffi
