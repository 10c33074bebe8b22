#include "morvel_shared/ai/error.h"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <variant>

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

// No text of an error shows a secret: masked() hides the key in whatever the error holds, the
// exhausted error's last failure included, and the display text hides a bearer credential even
// where masked() was never called.
TEST(AiError, TextsShowNoSecret) {
  struct Case {
    Error error;
    std::string key;  // empty: masked() is not called
    std::string secret;
  };
  const Case cases[] = {
      {Error::transport("proxy refused CONNECT for sk-KEY"), "sk-KEY", "KEY"},
      {Error::status(401, "{\"echo\": \"sk-KEY\"}"), "sk-KEY", "KEY"},
      {Error::schema("unknown variant `sk-KEY`"), "sk-KEY", "KEY"},
      {Error::exhausted(3, Transport{"proxy refused CONNECT for sk-KEY"}), "sk-KEY", "KEY"},
      {Error::status(400, "Authorization: Bearer abc123"), "", "abc123"},
      {Error::transport("Authorization: Bearer abc123"), "", "abc123"},
      {Error::schema("unknown variant `Bearer abc123`"), "", "abc123"},
      {Error::exhausted(3, Transport{"Authorization: Bearer abc123"}), "", "abc123"},
  };
  for (const Case& c : cases) {
    Error copy = c.error;
    const Error e = c.key.empty() ? std::move(copy) : std::move(copy).masked(c.key);
    EXPECT_EQ(e.message().find(c.secret), std::string::npos) << e.message();
    if (c.key.empty()) continue;
    const std::string held = std::visit(
        [](const auto& v) -> std::string {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, Transport>) return v.failure;
          if constexpr (std::is_same_v<T, Status>) return v.body;
          if constexpr (std::is_same_v<T, Schema>) return v.what;
          if constexpr (std::is_same_v<T, Exhausted>) return v.last.failure;
          return "";
        },
        e.value());
    EXPECT_EQ(held.find(c.secret), std::string::npos) << held;
  }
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
