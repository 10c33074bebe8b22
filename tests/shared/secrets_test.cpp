#include "morvel_shared/secrets.h"

#include <gtest/gtest.h>

#include <string>

namespace morvel_shared::secrets {
namespace {

TEST(SecretsMask, KeyAndBearerCredentials) {
  struct Case {
    std::string text;
    std::string key;
    std::string masked;
  };
  const Case cases[] = {
      {"no secret here", "sk-1", "no secret here"},
      {"sk-1 and sk-1sk-1", "sk-1", "[redacted] and [redacted][redacted]"},
      // A key that overlaps itself is found from the left.
      {"aaaa", "aa", "[redacted][redacted]"},
      {"key=s", "", "key=s"},
      {"Authorization: Bearer abc.DEF-123_~+/==\r\n", "", "Authorization: Bearer [redacted]\r\n"},
      {"bearer\tx BEARER  y", "", "bearer\t[redacted] BEARER  [redacted]"},
      // The word without a credential after it stays, and so does a mask already there.
      {"Bearer", "", "Bearer"},
      {"bearer tokens: none", "", "bearer [redacted]: none"},
      {"Bearer [redacted]", "", "Bearer [redacted]"},
      {"Bearer\n", "", "Bearer\n"},
      {"unbearer xyz", "", "unbearer [redacted]"},
      // The key is masked first, wherever it stands, also inside a credential.
      {"Bearer k3y!", "k3y!", "Bearer [redacted]"},
      {"\"Bearer sk-9\"", "sk-9", "\"Bearer [redacted]\""},
  };
  for (const Case& c : cases) EXPECT_EQ(mask(c.text, c.key), c.masked) << c.text;
  // Masking twice changes nothing more.
  for (const Case& c : cases) EXPECT_EQ(mask(c.masked, c.key), c.masked) << c.text;
}

TEST(SecretsShownPrefix, CutsAtCharacterBoundaries) {
  struct Case {
    std::string text;
    size_t max_bytes;
    size_t shown;
    std::string marker;
  };
  const Case cases[] = {
      {"abc", 3, 3, ""},
      {"abcd", 3, 3, "\xE2\x80\xA6 (1 more bytes)"},
      {"a\xE2\x80\x94", 2, 1, "\xE2\x80\xA6 (3 more bytes)"},
      {"a\xE2\x80\x94", 4, 4, ""},
      // A malformed sequence counts as one character of its own length.
      {"a\xE2\x80z", 2, 1, "\xE2\x80\xA6 (3 more bytes)"},
      {"a\xE2\x80z", 3, 3, "\xE2\x80\xA6 (1 more bytes)"},
      {"", 0, 0, ""},
  };
  for (const Case& c : cases) {
    const size_t shown = shown_prefix(c.text, c.max_bytes);
    EXPECT_EQ(shown, c.shown) << c.text;
    EXPECT_EQ(cut_marker(c.text, shown), c.marker) << c.text;
  }
}

}  // namespace
}  // namespace morvel_shared::secrets
