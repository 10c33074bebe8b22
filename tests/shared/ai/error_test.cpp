#include "morvel_shared/ai/error.h"

#include <gtest/gtest.h>

#include <string>

namespace morvel_shared::ai::error {
namespace {

TEST(AiError, DisplayTexts) {
  struct Case {
    Error error;
    std::string expected;
  };
  const Case cases[] = {
      {Error::transport("Couldn't connect to server"),
       "transport failure reaching the AI endpoint: Couldn't connect to server"},
      {Error::status(404, "{\"error\": \"no such model\"}"),
       "AI endpoint responded with status 404: {\"error\": \"no such model\"}"},
      {Error::truncated(), "response was truncated (finish_reason=length) after all retries"},
      {Error::schema("response had no choices"),
       "response did not match the expected schema: response had no choices"},
      {Error::exhausted(1, Transport{"Timeout was reached"}),
       "all 1 attempt(s) failed; last error: transport failure reaching the AI endpoint: "
       "Timeout was reached"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.error.message(), c.expected);
}

// A status error keeps the whole body, but its display text (which hosts log) shows only the
// start of it, on one line.
TEST(AiError, StatusBodyShownShortAndOnOneLine) {
  struct Case {
    std::string body;
    std::string shown;
  };
  const std::string cut(kShownBodyBytes - 1, 'a');
  const Case cases[] = {
      {"line one\nline two\r\n\tend", "line one\\nline two\\r\\n\\tend"},
      {std::string("nul\0bell\a del\x7f c1\xc2\x85.", 20),
       "nul\\u{0}bell\\u{7} del\\u{7f} c1\\u{85}."},
      {"\xe2\x80\x94 \xf0\x9f\x98\x80", "\xe2\x80\x94 \xf0\x9f\x98\x80"},
      {std::string(kShownBodyBytes, 'x'), std::string(kShownBodyBytes, 'x')},
      {std::string(kShownBodyBytes + 10, 'x'),
       std::string(kShownBodyBytes, 'x') + "\xe2\x80\xa6 (10 more bytes)"},
      // A character that would cross the limit is left out whole.
      {cut + "\xe2\x80\x94" + "tail", cut + "\xe2\x80\xa6 (7 more bytes)"},
  };
  for (const Case& c : cases) {
    const Error e = Error::status(500, c.body);
    EXPECT_EQ(e.message(), "AI endpoint responded with status 500: " + c.shown);
    ASSERT_NE(e.get_if<Status>(), nullptr);
    EXPECT_EQ(e.get_if<Status>()->body, c.body);
  }
  const Error big = Error::status(502, std::string(10 * 1024 * 1024, 'z'));
  EXPECT_LT(big.message().size(), kShownBodyBytes + 100);
}

}  // namespace
}  // namespace morvel_shared::ai::error
