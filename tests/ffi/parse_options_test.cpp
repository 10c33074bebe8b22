/*
 * Checks how options JSON turns into ParseOptions, both through the parser itself and through the
 * C export. The tests that expect success go through a small helper that reports a parse error as
 * a test failure, then compare the result field by field or as a whole with an expected value.
 * Failures are checked by their exact message or by error kind 100. The last test passes bad
 * options to the export and reads the error back from the last-error calls, so nothing may call
 * the library in between.
 */
#include "tavlo/ffi/parse_options.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "tavlo.h"

namespace tavlo::ffi {
namespace {

using parser::options::ParseOptions;
using render::options::PageSelection;

// ADD_FAILURE marks the test failed but lets it run on, and unlike a fatal ASSERT it can be used
// in a function that returns a value. The caller then gets default-constructed options, so later
// mismatches may only follow from this first failure.
ParseOptions read(const char* text) {
  auto options = parse_options_from_json(text);
  if (!options) {
    ADD_FAILURE() << text << " -> " << options.error().message;
    return {};
  }
  return *options;
}

TEST(ParseOptionsJson, NullEmptyObjectAndTwelveNullsGiveTheDefaults) {
  // A null pointer means no options. Its fields are checked one by one first, because the result
  // is the baseline for the comparisons below.
  const ParseOptions defaults = read(nullptr);
  EXPECT_EQ(defaults.password, std::nullopt);
  EXPECT_EQ(defaults.ai, std::nullopt);
  EXPECT_EQ(defaults.pages, PageSelection::all());
  EXPECT_EQ(defaults.min_image_dimension, 64u);
  EXPECT_TRUE(defaults.lenient);
  EXPECT_TRUE(defaults.extract_text);
  EXPECT_FALSE(defaults.extract_resources);
  EXPECT_TRUE(defaults.parallel);
  EXPECT_TRUE(defaults.suppress_low_confidence_ocr);

  EXPECT_EQ(read("{}"), defaults);
  EXPECT_EQ(read(" [null,null,null,null,null,null,null,null,null,null,null,null] "), defaults);
  EXPECT_EQ(read("{\"error_mode\": null, \"pages\": null, \"password\": null}"), defaults);

  // The JSON text "null" is not the same as a null pointer: it is refused, while null for a single
  // key or array slot leaves that default.
  const auto text_null = parse_options_from_json("null");
  ASSERT_FALSE(text_null.ok());
  EXPECT_EQ(text_null.error().kind, 100);
}

TEST(ParseOptionsJson, EveryKeyInBothForms) {
  // Each value here differs from its default, so a key that was ignored would show up in the
  // comparison.
  const ParseOptions object = read(R"({
    "error_mode": "strict", "extract_text": false, "extract_resources": true,
    "min_image_dimension": 0, "parallel": false, "pages": {"range": {"from": 2, "to": 5}},
    "password": "", "suppress_low_confidence_ocr": false, "ai_base_url": "https://ai.test",
    "ai_api_key": "k", "ai_model": "m", "ai_image_scope": "low_confidence_pages_only"})");
  ParseOptions expected;
  expected.lenient = false;
  expected.extract_text = false;
  expected.extract_resources = true;
  expected.min_image_dimension = 0;
  expected.parallel = false;
  expected.pages = PageSelection::range(2, 5);
  // An empty password is still a password given, distinct from the default nullopt.
  expected.password = "";
  expected.suppress_low_confidence_ocr = false;
  morvel_shared::ai::config::AiConfig ai;
  ai.base_url = "https://ai.test";
  ai.api_key = "k";
  ai.model = "m";
  // No key sets the timeout or the attempts; the reader fills in 120 seconds and 3.
  ai.timeout = std::chrono::seconds(120);
  ai.max_attempts = 3;
  ai.low_confidence_pages_only = true;
  expected.ai = ai;
  EXPECT_EQ(object, expected);

  // In array form the position names the key, in the order of the object above, and a range is its
  // from and then its to.
  EXPECT_EQ(read(R"(["strict", false, true, 0, false, {"range": [2, 5]}, "", false,
                    "https://ai.test", "k", "m", {"low_confidence_pages_only": null}])"),
            expected);
}

TEST(ParseOptionsJson, EnumSpellingsAndPageSelections) {
  struct Case {
    const char* text;
    bool lenient;
    PageSelection pages;
  };
  // A variant without data may be a bare string or an object holding null. Page lists keep their
  // order and duplicates, and 4294967295, the largest 32-bit value, still fits.
  const Case cases[] = {
      {R"({"error_mode": "strict"})", false, PageSelection::all()},
      {R"({"error_mode": {"strict": null}})", false, PageSelection::all()},
      {R"({"error_mode": "lenient"})", true, PageSelection::all()},
      {R"({"error_mode": {"lenient": null}})", true, PageSelection::all()},
      {R"({"pages": "all"})", true, PageSelection::all()},
      {R"({"pages": {"all": null}})", true, PageSelection::all()},
      {R"({"pages": {"range": {"to": 5, "from": 2}}})", true, PageSelection::range(2, 5)},
      {R"({"pages": {"range": [2, 5]}})", true, PageSelection::range(2, 5)},
      // Stored as read: judged when the document is known.
      {R"({"pages": {"range": [9, 3]}})", true, PageSelection::range(9, 3)},
      {R"({"pages": {"pages": []}})", true, PageSelection::pages({})},
      {R"({"pages": {"pages": [4, 1, 4, 4294967295]}})", true,
       PageSelection::pages({4, 1, 4, 4294967295u})},
  };
  for (const auto& c : cases) {
    const ParseOptions options = read(c.text);
    EXPECT_EQ(options.lenient, c.lenient) << c.text;
    EXPECT_EQ(options.pages, c.pages) << c.text;
  }
}

TEST(ParseOptionsJson, AiSettingsNeedAllThreeTexts) {
  const ParseOptions empty_texts =
      read(R"({"ai_base_url": "", "ai_api_key": "", "ai_model": "", "ai_image_scope": "all"})");
  // Empty strings count as given, so the AI settings exist. The fatal check guards the
  // dereferences that follow.
  ASSERT_TRUE(empty_texts.ai.has_value());
  EXPECT_EQ(empty_texts.ai->base_url, "");
  EXPECT_FALSE(empty_texts.ai->low_confidence_pages_only);
  EXPECT_EQ(empty_texts.ai->timeout, std::chrono::seconds(120));
  EXPECT_EQ(empty_texts.ai->max_attempts, 3u);

  // Nulls are absent keys.
  EXPECT_EQ(read(R"({"ai_base_url": null, "ai_api_key": null, "ai_model": null})").ai,
            std::nullopt);

  // Skips the JSON step to test the conversion alone. With only the model set, the message must
  // name the other two texts, base URL first.
  FfiParseOptions partial;
  partial.ai_model = "m";
  partial.password = "kept?";
  const auto failed = try_from(partial);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(),
            "incomplete AI configuration \u2014 also required: ai_base_url, ai_api_key");
}

// A name that a message echoes may hold a NUL, written as the JSON escape "\u0000"; it is shown
// escaped the same way, since a message holding a NUL byte could not be handed out at all.
TEST(ParseOptionsJson, NulInAnEchoedNameIsShownEscaped) {
  struct Case {
    const char* options;
    std::string message;
  };
  // In the raw strings the escape stays six characters, and the column counts them: in the first
  // case the name's closing quote is character 15, after 1 brace, 1 quote, 5 letters, 6 for the
  // escape and the x.
  const Case cases[] = {
      {R"({"bogus\u0000x":1})",
       "invalid options_json: unknown field `bogus\\u0000x`, expected one of `error_mode`, "
       "`extract_text`, `extract_resources`, `min_image_dimension`, `parallel`, `pages`, "
       "`password`, `suppress_low_confidence_ocr`, `ai_base_url`, `ai_api_key`, `ai_model`, "
       "`ai_image_scope` at line 1 column 15"},
      {R"({"pages":"a\u0000b"})",
       "invalid options_json: unknown variant `a\\u0000b`, expected one of `all`, `range`, "
       "`pages` at line 1 column 19"},
      {R"({"error_mode":"str\u0000ict"})",
       "invalid options_json: unknown variant `str\\u0000ict`, expected `strict` or `lenient` at "
       "line 1 column 28"},
  };
  // The options are read before the bytes are looked at.
  const uint8_t bytes[] = {'%', 'P', 'D', 'F'};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    EXPECT_EQ(tavlo_parse_bytes_with_options(bytes, sizeof bytes, c.options), nullptr);
    EXPECT_EQ(tavlo_last_error_kind(), 100);
    // A std::string must not be built from a null pointer, so a missing message is replaced by a
    // marker that fails the comparison readably.
    const char* message = tavlo_last_error();
    EXPECT_EQ(message != nullptr ? std::string(message) : "<no message>", c.message);
  }
}

}  // namespace
}  // namespace tavlo::ffi
