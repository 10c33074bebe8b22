/*
 * Checks the encoder against a table of short texts, then against one buffer holding the byte
 * values 0 to 255 in order, looking at its length, its characters and both ends.
 */
#include "morvel_shared/base64.h"

#include <gtest/gtest.h>

#include <string_view>
#include <vector>

namespace morvel_shared::base64 {
namespace {

std::string encode_text(std::string_view text) {
  // Copying into unsigned bytes turns a negative char such as "\xfb" into 251, the value the
  // encoder must see.
  const std::vector<uint8_t> bytes(text.begin(), text.end());
  return encode(bytes);
}

TEST(Base64, StandardAlphabetWithPadding) {
  struct Case {
    std::string_view input;
    std::string_view expected;
  };
  // RFC 4648's vectors: every remainder of a group of three, and the two characters past "9".
  const Case cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"\xfb\xff", "+/8="},
      {std::string_view("\0\0\0", 3), "AAAA"},
  };
  for (const Case& c : cases) EXPECT_EQ(encode_text(c.input), c.expected) << c.input;
}

TEST(Base64, EveryByteValueRoundTripsInLength) {
  std::vector<uint8_t> bytes;
  for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<uint8_t>(i));
  const std::string text = encode(bytes);
  // 258 / 3 * 4 = 344: 85 full groups plus one for the leftover byte.
  EXPECT_EQ(text.size(), (256 + 2) / 3 * 4);
  EXPECT_EQ(
      text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
      std::string::npos);
  EXPECT_EQ(text.substr(0, 8), "AAECAwQF");
  // 256 leaves one byte over, 0xFF: its bits split into 63 and 48, "/" and "w", then two pads.
  EXPECT_EQ(text.substr(text.size() - 4), "/w==");
}

}  // namespace
}  // namespace morvel_shared::base64
