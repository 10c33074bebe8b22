/*
 * Pins the exact error texts, with line and column, that the JSON readers of the parse, render and
 * raster options produce, and checks the smaller parts beneath them: quoting, lists of expected
 * names, string decoding and number kinds. For the option readers a table row names a reader and a
 * JSON text, run() turns either result into one plain Outcome, and the loop compares kind and
 * message with the row. Secrets get a test of their own, which makes many broken inputs and
 * searches the resulting messages. The tests share constants and helpers but no changing state, so
 * they can run in any order.
 */
#include "tavlo/ffi/json_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "tavlo/ffi/parse_options.h"
#include "tavlo/ffi/raster_options.h"
#include "tavlo/ffi/render_options.h"
#include "tavlo/limits.h"

namespace tavlo::ffi {
namespace {

// Picks the reader run() calls, so that a single table can mix rows for all three and a loop needs
// no code per reader.
enum class Options { Parse, Render, Raster };

// The part of a result the tests compare, copied out so that it outlives the result it came from.
// A default Outcome has kind 0 and no message, which is how success is represented.
struct Outcome {
  int32_t kind = 0;  // 0: accepted
  std::string message;
};

Outcome run(Options options, const std::string& text) {
  // Generic, so it serves whatever result type a reader returns: it needs only a truth test and an
  // error with kind and message. The value of a successful read is dropped, so these tables check
  // acceptance, not what was read.
  const auto outcome = [](const auto& result) {
    return result ? Outcome{} : Outcome{result.error().kind, result.error().message};
  };
  switch (options) {
    case Options::Parse:
      return outcome(parse_options_from_json(text.c_str()));
    case Options::Render:
      return outcome(render_options_from_json(text));
    case Options::Raster:
      return outcome(raster_options_from_json(text));
  }
  return {};
}

// Builds an array of n nulls, used to reach a chosen place in the array form of the options. The
// tail goes in unchanged before the closing bracket, so it must bring its own comma. Without a
// tail the text is 5n + 1 bytes long for n of at least 1: nulls(11) has 56, which is the column
// its length error reports.
std::string nulls(int n, std::string_view tail = "") {
  std::string out = "[";
  for (int i = 0; i < n; ++i) out += i == 0 ? "null" : ",null";
  return out + std::string(tail) + "]";
}

// The order matters beyond the wording: the array form takes its 12 elements in this same order,
// so `password` is the seventh element and `ai_api_key` the tenth. Adding or moving a key shifts
// the positions that the array rows and the secrets test rely on.
constexpr std::string_view kParseKeys =
    "one of `error_mode`, `extract_text`, `extract_resources`, `min_image_dimension`, "
    "`parallel`, `pages`, `password`, `suppress_low_confidence_ocr`, `ai_base_url`, "
    "`ai_api_key`, `ai_model`, `ai_image_scope`";
// These 13 names also follow the order of the array form: `list_marker` is sixth, hence the row
// with five nulls before "--", and `ai_refine` is last, so nulls(12, ...) puts its tail there.
constexpr std::string_view kRenderKeys =
    "one of `image_path_prefix`, `table_fallback`, `max_heading_level`, `include_frontmatter`, "
    "`preserve_line_breaks`, `list_marker`, `escape_special_chars`, `cleanup_preset`, `refine`, "
    "`line_width`, `page_markers`, `pages`, `ai_refine`";
constexpr std::string_view kPresets = "one of `none`, `minimal`, `standard`, `aggressive`";
// Also what a password meets when one array element is missing before it, because `pages` stands
// directly ahead of `password`.
constexpr std::string_view kSelections = "one of `all`, `range`, `pages`";

// Every failure of the three option readers is kind 100. The parse and render options put
// "invalid options_json: " in front of the message, which the table leaves out; the raster
// options do not.
TEST(OptionTexts, MessagesWithTheirPositions) {
  using enum Options;
  // A message with a position comes from reading the JSON; one without comes from a check made on
  // the values afterwards. A `max_heading_level` of 300 does not fit u8 and fails at column 25,
  // while 7 is read without trouble and then fails the 1-6 check with no position. When two values
  // are bad, as with heading 9 and marker "ab", the heading is the one reported.
  struct Case {
    Options options;
    std::string text;
    std::string message;  // empty: accepted
  };
  // Ten bytes long, so the selection that follows starts at column 11: "odd" with its quotes then
  // ends at column 15, where its error is reported.
  const std::string p = "{\"pages\": ";
  // Columns count bytes from 1, and a newline starts the next line at column 0. A scalar of the
  // wrong type is reported at its last byte, a list or object at its opening bracket, an unknown
  // or repeated key at its closing quote, before its value is read. Bytes and characters differ:
  // in the row with two accented letters the string has 3 characters but 5 bytes, so its closing
  // quote is at column 14. A key given as null still counts as given, so repeating it is a
  // duplicate.
  const Case cases[] = {
      // The whole text.
      {Parse, "", "EOF while parsing a value at line 1 column 0"},
      {Parse, "  \n ", "EOF while parsing a value at line 2 column 1"},
      {Parse, "null", "invalid type: null, expected struct FfiParseOptions at line 1 column 4"},
      {Parse, "5", "invalid type: integer `5`, expected struct FfiParseOptions at line 1 column 1"},
      {Parse, "\"x\"",
       "invalid type: string \"x\", expected struct FfiParseOptions at line 1 column 3"},
      {Render, "true",
       "invalid type: boolean `true`, expected struct FfiRenderOptions at line 1 column 4"},
      {Render, "-1.5",
       "invalid type: floating point `-1.5`, expected struct FfiRenderOptions at line 1 column 4"},
      {Parse, "{} x", "trailing characters at line 1 column 4"},
      {Parse, "{}\n\n  }", "trailing characters at line 3 column 3"},
      {Parse, "{}\n\t \r\n", ""},
      // Object syntax.
      {Parse, "{", "EOF while parsing an object at line 1 column 1"},
      {Parse, "{\"parallel\"", "EOF while parsing an object at line 1 column 11"},
      {Parse, "{\"parallel\" true}", "expected `:` at line 1 column 13"},
      {Parse, "{\"parallel\": true", "EOF while parsing an object at line 1 column 17"},
      {Parse, "{\"parallel\": true \"x\"}", "expected `,` or `}` at line 1 column 19"},
      {Parse, "{\"parallel\": true,}", "trailing comma at line 1 column 19"},
      {Parse, "{parallel: true}", "key must be a string at line 1 column 2"},
      {Parse, "{\"parallel\": tru}", "expected ident at line 1 column 17"},
      {Parse, "{\"parallel\": }", "expected value at line 1 column 14"},
      {Parse, "{\"parallel\": ", "EOF while parsing a value at line 1 column 13"},
      // Unknown and repeated keys.
      {Parse, "{\"cleanup_preset\": \"none\"}",
       "unknown field `cleanup_preset`, expected " + std::string(kParseKeys) +
           " at line 1 column 17"},
      {Render, "{\"password\": \"x\"}",
       "unknown field `password`, expected " + std::string(kRenderKeys) + " at line 1 column 11"},
      {Parse, "{\n  \"parallel\": true,\n  \"bogus\": 1\n}",
       "unknown field `bogus`, expected " + std::string(kParseKeys) + " at line 3 column 9"},
      {Parse, "{\"parallel\": null, \"parallel\": true}",
       "duplicate field `parallel` at line 1 column 29"},
      {Render, "{\"refine\": null, \"refine\": true}",
       "duplicate field `refine` at line 1 column 25"},
      // Values of the wrong type.
      {Parse, "{\"parallel\": \"yes\"}",
       "invalid type: string \"yes\", expected a boolean at line 1 column 18"},
      {Parse, "{\"parallel\": 1}",
       "invalid type: integer `1`, expected a boolean at line 1 column 14"},
      {Parse, "{\"parallel\": [true]}",
       "invalid type: sequence, expected a boolean at line 1 column 14"},
      {Parse, "{\"extract_text\": {}}",
       "invalid type: map, expected a boolean at line 1 column 18"},
      {Parse, "{\"min_image_dimension\": -1}",
       "invalid value: integer `-1`, expected u32 at line 1 column 26"},
      {Parse, "{\"min_image_dimension\": 1.5}",
       "invalid type: floating point `1.5`, expected u32 at line 1 column 27"},
      {Parse, "{\"min_image_dimension\": 4294967296}",
       "invalid value: integer `4294967296`, expected u32 at line 1 column 34"},
      {Parse, "{\"min_image_dimension\": 4294967295}", ""},
      {Parse, "{\"min_image_dimension\": 1e3}",
       "invalid type: floating point `1000.0`, expected u32 at line 1 column 27"},
      {Parse, "{\"min_image_dimension\": \"64\"}",
       "invalid type: string \"64\", expected u32 at line 1 column 28"},
      {Parse, "{\"ai_model\": false}",
       "invalid type: boolean `false`, expected a string at line 1 column 18"},
      // A value under a secret's key is never shown.
      {Parse, "{\"password\": 5}", "invalid type: integer, expected a string at line 1 column 14"},
      {Parse, "{\"ai_api_key\": 123456}",
       "invalid type: integer, expected a string at line 1 column 21"},
      // Enumerations.
      {Parse, "{\"error_mode\": \"Strict\"}",
       "unknown variant `Strict`, expected `strict` or `lenient` at line 1 column 23"},
      {Parse, "{\"error_mode\": {\"strict\": null}}", ""},
      {Parse, "{\"error_mode\": {\"strict\": 1}}",
       "invalid type: integer `1`, expected unit at line 1 column 27"},
      {Parse, "{\"error_mode\": {\"strict\": null, \"x\": 1}}",
       "expected value at line 1 column 31"},
      {Parse, "{\"error_mode\": 1}", "expected value at line 1 column 16"},
      {Parse, "{\"error_mode\": {}}", "expected value at line 1 column 17"},
      {Parse, "{\"ai_image_scope\": \"some\"}",
       "unknown variant `some`, expected `all` or `low_confidence_pages_only` at line 1 column 25"},
      {Render, "{\"cleanup_preset\": \"Standard\"}",
       "unknown variant `Standard`, expected " + std::string(kPresets) + " at line 1 column 29"},
      {Render, "{\"table_fallback\": \"latex\"}",
       "unknown variant `latex`, expected one of `markdown`, `html`, `ascii` at line 1 column 26"},
      {Render, "{\"page_markers\": \"html\"}",
       "unknown variant `html`, expected `none` or `comment` at line 1 column 23"},
      {Render, "{\"page_markers\": true}", "expected value at line 1 column 18"},
      {Render, "{\"table_fallback\": [\"html\"]}", "expected value at line 1 column 20"},
      {Render, "{\"cleanup_preset\": {\"fancy\": null}}",
       "unknown variant `fancy`, expected " + std::string(kPresets) + " at line 1 column 27"},
      {Render, "{\"cleanup_preset\": {5: null}}",
       "invalid type: integer `5`, expected variant identifier at line 1 column 21"},
      // Integers of the render options; the heading range is the conversion's.
      {Render, "{\"max_heading_level\": 300}",
       "invalid value: integer `300`, expected u8 at line 1 column 25"},
      {Render, "{\"max_heading_level\": -1}",
       "invalid value: integer `-1`, expected u8 at line 1 column 24"},
      {Render, "{\"max_heading_level\": 2.0}",
       "invalid type: floating point `2.0`, expected u8 at line 1 column 25"},
      {Render, "{\"max_heading_level\": \"2\"}",
       "invalid type: string \"2\", expected u8 at line 1 column 25"},
      {Render, "{\"line_width\": -1}",
       "invalid value: integer `-1`, expected u32 at line 1 column 17"},
      {Render, "{\"max_heading_level\": 0}", "max_heading_level must be 1-6, got 0"},
      {Render, "{\"max_heading_level\": 7}", "max_heading_level must be 1-6, got 7"},
      {Render, "{\"max_heading_level\": 9, \"list_marker\": \"ab\"}",
       "max_heading_level must be 1-6, got 9"},
      {Render, "{\"list_marker\": \"\"}", "list_marker must be one character, got \"\""},
      {Render, "{\"list_marker\": \"--\"}", "list_marker must be one character, got \"--\""},
      {Render, "{\"list_marker\": \"a\\tb\\\"\\\\\\u0001\\n\"}",
       "list_marker must be one character, got \"a\\tb\\\"\\\\\\u{1}\\n\""},
      // A check of the value read, after the reader: a field that can hold no secret (no
      // secret's place in any array form is next to it) quotes its value in both forms.
      {Render, "[null,null,null,null,null,\"--\",null,null,null,null,null,null,null]",
       "list_marker must be one character, got \"--\""},
      // Array forms.
      {Parse, "[]",
       "invalid length 0, expected struct FfiParseOptions with 12 elements at line 1 column 2"},
      {Parse, nulls(11),
       "invalid length 11, expected struct FfiParseOptions with 12 elements at line 1 column 56"},
      {Render, "[]",
       "invalid length 0, expected struct FfiRenderOptions with 13 elements at line 1 column 2"},
      {Render, nulls(12),
       "invalid length 12, expected struct FfiRenderOptions with 13 elements at line 1 column 61"},
      {Render, nulls(14), "trailing characters at line 1 column 67"},
      {Render, nulls(13, ","), "trailing comma at line 1 column 67"},
      {Parse, "[null,]", "trailing comma at line 1 column 7"},
      {Parse, "[null null]", "expected `,` or `]` at line 1 column 7"},
      {Parse, "[null,", "EOF while parsing a value at line 1 column 6"},
      {Parse, "[", "EOF while parsing a list at line 1 column 1"},
      // In the array forms strings are named by their length.
      {Parse, "[\"Strict\"]",
       "unknown variant of 6 characters, expected `strict` or `lenient` at line 1 column 9"},
      {Parse, "[\"lenient\", true, false, 64, true, \"hunter2\"]",
       "unknown variant of 7 characters, expected " + std::string(kSelections) +
           " at line 1 column 44"},
      {Parse, "[null, null, null, \"hunter2\"]",
       "invalid type: string of 7 characters, expected u32 at line 1 column 28"},
      {Parse, "[null, \"\xC3\xA9t\xC3\xA9\"]",
       "invalid type: string of 3 characters, expected a boolean at line 1 column 14"},
      {Render, nulls(12, ", [\"u\", \"k\", \"m\"]"),
       "invalid length 3, expected struct FfiAiRefine with 4 elements at line 1 column 77"},
      // Page selections.
      {Parse, p + "\"range\"}",
       "invalid type: unit variant, expected struct variant at line 1 column 17"},
      {Parse, p + "\"pages\"}",
       "invalid type: unit variant, expected newtype variant at line 1 column 17"},
      {Parse, p + "\"odd\"}",
       "unknown variant `odd`, expected " + std::string(kSelections) + " at line 1 column 15"},
      {Parse, p + "5}", "expected value at line 1 column 11"},
      {Parse, p + "{\"range\": {\"from\": 1, \"from\": 2}}}",
       "duplicate field `from` at line 1 column 38"},
      {Parse, p + "{\"range\": {\"to\": 2}}}", "missing field `from` at line 1 column 29"},
      {Parse, p + "{\"range\": {}}}", "missing field `from` at line 1 column 22"},
      {Parse, p + "{\"range\": {\"from\": 2}}}", "missing field `to` at line 1 column 31"},
      {Parse, p + "{\"range\": {\"from\": 2, \"to\": 5, \"step\": [1, {\"a\": null}]}}}", ""},
      {Parse, p + "{\"range\": [2]}}",
       "invalid length 1, expected struct variant FfiPageSelection::Range with 2 elements at line "
       "1 column 23"},
      {Parse, p + "{\"range\": [2, 5, 7]}}", "trailing characters at line 1 column 28"},
      {Parse, p + "{\"range\": null}}",
       "invalid type: null, expected struct variant FfiPageSelection::Range at line 1 column 24"},
      {Parse, p + "{\"range\": {\"from\": null, \"to\": 1}}}",
       "invalid type: null, expected u32 at line 1 column 33"},
      {Parse, p + "{\"all\": null, \"pages\": []}}", "expected value at line 1 column 23"},
      {Parse, p + "{\"pages\": [1, -2]}}",
       "invalid value: integer `-2`, expected u32 at line 1 column 26"},
      {Parse, p + "{\"pages\": 3}}",
       "invalid type: integer `3`, expected a sequence at line 1 column 21"},
      // The AI refinement object.
      {Render, "{\"ai_refine\": {\"base_url\": \"u\", \"model\": \"m\"}}",
       "missing field `api_key` at line 1 column 45"},
      {Render,
       "{\"ai_refine\": {\"base_url\": \"u\", \"api_key\": \"k\", \"model\": \"m\", "
       "\"temperature\": 1}}",
       "unknown field `temperature`, expected one of `base_url`, `api_key`, `model`, "
       "`instructions` at line 1 column 75"},
      {Render, "{\"ai_refine\": \"yes\"}",
       "invalid type: string \"yes\", expected struct FfiAiRefine at line 1 column 19"},
      {Render, "{\"ai_refine\": {\"api_key\": 42}}",
       "invalid type: integer, expected a string at line 1 column 28"},
      {Render, "{\"ai_refine\": [\"u\", \"k\"]}",
       "invalid length 2, expected struct FfiAiRefine with 4 elements at line 1 column 24"},
      // Syntax inside values.
      {Parse, "{\"min_image_dimension\": 01}", "invalid number at line 1 column 26"},
      {Parse, "{\"min_image_dimension\": 1e999}", "number out of range at line 1 column 29"},
      {Parse, "{\"min_image_dimension\": -}", "invalid number at line 1 column 26"},
      {Parse, "{\"password\": \"a\\qb\"}", "invalid escape at line 1 column 17"},
      {Parse, "{\"password\": \"ab", "EOF while parsing a string at line 1 column 16"},
      {Parse, "{\"password\": \"a\nb\"}",
       "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {Parse, "{\"password\": \"\\ud800\"}",
       "lone leading surrogate in hex escape at line 1 column 20"},
      // The AI settings of the parse options (conversion messages carry no position).
      {Parse, "{\"ai_base_url\": \"u\"}",
       "incomplete AI configuration \u2014 also required: ai_api_key, ai_model"},
      {Parse, "{\"ai_base_url\": \"u\", \"ai_model\": \"m\"}",
       "incomplete AI configuration \u2014 also required: ai_api_key"},
      {Parse, "{\"ai_api_key\": \"k\", \"ai_image_scope\": \"all\"}",
       "incomplete AI configuration \u2014 also required: ai_base_url, ai_model"},
      {Parse, "{\"ai_image_scope\": \"all\"}",
       "ai_image_scope requires ai_base_url, ai_api_key and ai_model"},
      {Parse, "{\"ai_image_scope\": null}", ""},
      // Raster options: no prefix, defaults for missing trailing array elements.
      {Raster, "{\"dpi\": 72, \"dpi\": 72}", "duplicate field `dpi` at line 1 column 17"},
      {Raster, "{\"scale\": 2}",
       "unknown field `scale`, expected `dpi` or `region` at line 1 column 8"},
      {Raster, "{\"dpi\": \"72\"}",
       "invalid type: string \"72\", expected f32 at line 1 column 12"},
      {Raster, "[72, \"media\", 1]", "trailing characters at line 1 column 15"},
      {Raster, "null", "invalid type: null, expected struct FfiRasterOptions at line 1 column 4"},
      {Raster, "{} {}", "trailing characters at line 1 column 4"},
      {Raster, "{\"region\": \"Media\"}", "region must be \"crop\" or \"media\", got \"Media\""},
      // As for list_marker: the array form quotes the region it could not use.
      {Raster, "[null, \"a\\\"b\"]", "region must be \"crop\" or \"media\", got \"a\\\"b\""},
      {Raster, "[300]", ""},
      {Raster, "[]", ""},
      // A NUL in an echoed name is shown escaped: a message holding one could not be handed out.
      {Render, "{\"x\\u0000\": 1}",
       "unknown field `x\\u0000`, expected " + std::string(kRenderKeys) + " at line 1 column 10"},
      {Render, "{\"page_markers\": \"\\u0000\"}",
       "unknown variant `\\u0000`, expected `none` or `comment` at line 1 column 25"},
      {Raster, "{\"\\u0000\\u0000\": 1}",
       "unknown field `\\u0000\\u0000`, expected `dpi` or `region` at line 1 column 15"},
  };
  // EXPECT rather than ASSERT lets the remaining rows run after a mismatch, so one run shows every
  // row that a change of wording or position affects.
  for (const auto& c : cases) {
    const Outcome got = run(c.options, c.text);
    // An empty expected message stands for acceptance, so such a row checks only the kind; the
    // message is printed to show why the text was refused.
    if (c.message.empty()) {
      EXPECT_EQ(got.kind, 0) << c.text << " -> " << got.message;
      continue;
    }
    const std::string prefix = c.options == Options::Raster ? "" : "invalid options_json: ";
    EXPECT_EQ(got.kind, 100) << c.text;
    // Compares the whole message, not a part of it, so a changed word, name order or column fails
    // the row.
    EXPECT_EQ(got.message, prefix + c.message) << c.text;
  }
}

// A NUL in the endpoint URL would cut it short where libcurl reads it, sending every request to
// the text before it; any control character in the URL or the key is refused when the options
// are read, and so is a key longer than the bound, naming the field (never the key).
TEST(OptionTexts, AiEndpointAndKeyAreCheckedWhenRead) {
  const auto parse = [](const std::string& url, const std::string& key) {
    return "{\"ai_base_url\": \"" + url + "\", \"ai_api_key\": \"" + key +
           "\", \"ai_model\": \"m\"}";
  };
  // The same two values in the nested object of the render options, where the error names the
  // field by its path, such as ai_refine.api_key. The null instructions are accepted, so they
  // cause no failure of their own.
  const auto render = [](const std::string& url, const std::string& key) {
    return "{\"ai_refine\": {\"base_url\": \"" + url + "\", \"api_key\": \"" + key +
           "\", \"model\": \"m\", \"instructions\": null}}";
  };
  // Accepted as it stands, so a refusal in a row comes from what that row adds to it or from the
  // key.
  const std::string url = "http://127.0.0.1:8080/v1";
  // Exactly at the bound, and the next string is one byte over it. Together the two rows fix the
  // bound as inclusive: the first is accepted, the second refused.
  const std::string longest(limits::kMaxAiApiKeyBytes, 'k');
  const std::string too_long = longest + "k";
  const std::string over =
      "must be at most " + std::to_string(limits::kMaxAiApiKeyBytes) + " bytes long";
  const std::string controls = " must not contain control characters";
  struct Case {
    Options options;
    std::string text;
    std::string message;  // empty: accepted
  };
  const Case cases[] = {
      {Options::Parse, parse(url, "sk-1"), ""},
      {Options::Parse, parse(url, longest), ""},
      {Options::Parse, parse(url, too_long), "ai_api_key " + over},
      {Options::Parse, parse("http://127.0.0.1:8080\\u0000/zzz", "sk-1"), "ai_base_url" + controls},
      {Options::Parse, parse(url + "\\n", "sk-1"), "ai_base_url" + controls},
      {Options::Parse, parse(url + "\\u0085", "sk-1"), "ai_base_url" + controls},
      {Options::Parse, parse(url, "sk\\u00001"), "ai_api_key" + controls},
      {Options::Parse, parse(url, "sk-1\\t"), "ai_api_key" + controls},
      {Options::Parse, parse(url, "sk-1\\r\\nX-Other: 1"), "ai_api_key" + controls},
      {Options::Parse, parse(url, "sk-\\u007f1"), "ai_api_key" + controls},
      {Options::Parse, parse(url, "sk-\\u009f1"), "ai_api_key" + controls},
      // The last of the C0 controls and the first of the C1 controls, in either text.
      {Options::Parse, parse(url + "\\u001f", "sk-1"), "ai_base_url" + controls},
      {Options::Parse, parse(url + "\\u0080", "sk-1"), "ai_base_url" + controls},
      {Options::Parse, parse(url, "sk-\\u001f1"), "ai_api_key" + controls},
      {Options::Parse, parse(url, "sk-\\u00801"), "ai_api_key" + controls},
      // Characters beside the controls stay usable.
      {Options::Parse, parse(url + "?q=\\u00a0\\u00e9", "sk-\\u00a01"), ""},
      {Options::Parse, parse(url + "?q=~", "sk 1~\\u00c2\\u0100"), ""},
      {Options::Render, render(url, "sk-1"), ""},
      {Options::Render, render(url, too_long), "ai_refine.api_key " + over},
      {Options::Render, render(url + "\\u0000x", "sk-1"), "ai_refine.base_url" + controls},
      {Options::Render, render(url, "\\u001b"), "ai_refine.api_key" + controls},
      {Options::Render, render(url + "\\u001f", "sk-1"), "ai_refine.base_url" + controls},
      {Options::Render, render(url + "\\u0080", "sk-1"), "ai_refine.base_url" + controls},
      {Options::Render, render(url, "\\u001f"), "ai_refine.api_key" + controls},
      {Options::Render, render(url, "\\u0080"), "ai_refine.api_key" + controls},
  };
  for (const Case& c : cases) {
    const Outcome got = run(c.options, c.text);
    // Keeps failure output short for the rows whose key is as long as the bound; a text under 120
    // bytes is shown whole.
    const std::string shown = c.text.substr(0, 120);
    if (c.message.empty()) {
      EXPECT_EQ(got.kind, 0) << shown << " -> " << got.message;
      continue;
    }
    EXPECT_EQ(got.kind, 100) << shown;
    // The prefix is fixed here because the rows use only the parse and render readers, which both
    // add it.
    EXPECT_EQ(got.message, "invalid options_json: " + c.message) << shown;
  }
}

TEST(OptionTexts, NestingIsBounded) {
  // The outer object, the selection object and the range object are three levels; a skipped
  // value may add 125 more.
  const auto range_with = [](int depth) {
    // The key "x" is not one of the range's fields, so its value is skipped rather than read into
    // anything, and the brackets measure the depth of skipping alone. They are balanced, so the
    // text is valid JSON at any depth and only the limit can refuse it.
    return "{\"pages\": {\"range\": {\"from\": 1, \"to\": 2, \"x\": " + std::string(depth, '[') +
           std::string(depth, ']') + "}}}";
  };
  // 3 levels and 125 more make 128, the deepest nesting accepted; the next text has 129. This pair
  // must move together if the limit changes.
  EXPECT_TRUE(parse_options_from_json(range_with(125).c_str()).ok());
  const auto deep = parse_options_from_json(range_with(126).c_str());
  // Stops the test here on success, since the next line reads the error, which exists only after a
  // failure.
  ASSERT_FALSE(deep.ok());
  // The text before the brackets is 46 bytes long, so column 172 is the 126th bracket: the error
  // is raised at the bracket that goes too deep, not at the end of the text.
  EXPECT_EQ(deep.error().message,
            "invalid options_json: recursion limit exceeded at line 1 column 172");
  // Far deeper text stops at the same limit without exhausting the stack.
  const std::string huge = "{\"pages\": {\"range\": {\"x\": " + std::string(1 << 20, '[');
  const auto stopped = parse_options_from_json(huge.c_str());
  ASSERT_FALSE(stopped.ok());
  EXPECT_NE(stopped.error().message.find("recursion limit exceeded"), std::string::npos);
}

TEST(OptionTexts, InvalidUtf8IsTheDecodersMessage) {
  const auto read = parse_options_from_json("{\"password\": \"\xFF\"}");
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().kind, 100);
  // The index counts bytes from 0: the 14 bytes up to and including the opening quote are 0 to 13,
  // so the bad byte is at 14. The comparison is exact and so also shows that this message has
  // neither the "invalid options_json: " prefix nor a line and column.
  EXPECT_EQ(read.error().message, "invalid utf-8 sequence of 1 bytes from index 14");
}

// Hosts log error texts: a password or an API key must never be part of one, whichever key it
// was written under and wherever a missing or extra array element moves it.
TEST(OptionTexts, NoSecretInAnyMessage) {
  // Both secrets contain "s3cr3t", so one search finds either of them, in whole or cut down to
  // that part.
  const std::string password = "pw-s3cr3t";
  const std::string key = "key-s3cr3t";
  std::vector<std::string> messages;
  // Keeps failures only, as an accepted text yields no message to search. The input is stored in
  // front of the message to identify a failing case, and it contains the secret itself, so it has
  // to be cut off again before the search.
  const auto collect = [&](Options options, const std::string& text) {
    const Outcome got = run(options, text);
    if (got.kind != 0) messages.push_back(text + " -> " + got.message);
  };
  const auto join = [](const std::vector<std::string>& values) {
    std::string out = "[";
    for (size_t i = 0; i < values.size(); ++i) out += (i ? ", " : "") + values[i];
    return out + "]";
  };
  // For each position makes five broken arrays: one without that element, and four with a null, a
  // number, a string or a boolean put in before it. With the parse values, a drop ahead of the
  // password moves it from seventh to sixth place, where it is read as a page selection; an
  // insertion moves it to eighth, where a boolean is expected. Both are places whose errors would
  // normally quote the value.
  const auto shifted = [&](Options options, const std::vector<std::string>& values,
                           const std::string& before, const std::string& after) {
    for (size_t i = 0; i < values.size(); ++i) {
      // A fresh copy each time, so each array differs from the valid one by a single change.
      auto dropped = values;
      dropped.erase(dropped.begin() + static_cast<std::ptrdiff_t>(i));
      collect(options, before + join(dropped) + after);
      for (const std::string extra : {"null", "1", "\"x\"", "true"}) {
        auto inserted = values;
        inserted.insert(inserted.begin() + static_cast<std::ptrdiff_t>(i), extra);
        collect(options, before + join(inserted) + after);
      }
    }
  };
  // A value for each parse option in the order of the array form, written as JSON text with the
  // quotes included. It must be kept in step with kParseKeys, or the secrets no longer start from
  // their own places.
  const std::vector<std::string> parse_values = {"\"lenient\"",
                                                 "true",
                                                 "false",
                                                 "64",
                                                 "true",
                                                 "\"all\"",
                                                 "\"" + password + "\"",
                                                 "true",
                                                 "\"https://ai.test\"",
                                                 "\"" + key + "\"",
                                                 "\"m\"",
                                                 "\"all\""};
  shifted(Options::Parse, parse_values, "", "");
  const std::vector<std::string> refine_values = {"\"https://ai.test\"", "\"" + key + "\"", "\"m\"",
                                                  "\"be brief\""};
  // Cuts the closing bracket off the twelve nulls and adds a comma, so the refinement array
  // becomes the thirteenth element, the place of `ai_refine`. The next call puts the same arrays
  // under the named key, so both ways of reaching the nested reader are covered.
  shifted(Options::Render, refine_values, nulls(12).substr(0, nulls(12).size() - 1) + ",", "]");
  shifted(Options::Render, refine_values, "{\"ai_refine\": ", "}");
  // Secrets written as other JSON values under their own keys.
  for (const std::string value : {"987654321", "-987654321", "9876.54321", "[\"pw-s3cr3t\"]",
                                  "{\"pw-s3cr3t\": 1}", "{\"a\": \"pw-s3cr3t\"}", "true"}) {
    collect(Options::Parse, "{\"password\": " + value + "}");
    collect(Options::Parse, "{\"ai_api_key\": " + value + "}");
    collect(Options::Render, "{\"ai_refine\": {\"api_key\": " + value + "}}");
    // Six nulls put the value in the password's place and nine put it in the API key's, so the
    // array form is tried with the same wrong types as the named keys above.
    collect(Options::Parse, nulls(6, ", " + value));
    collect(Options::Parse, nulls(9, ", " + value));
  }
  // Guards against a test that passes because nothing was collected. The calls above try 60 parse
  // arrays, 40 refinement arrays and 35 wrongly typed secrets, 135 texts in all, and more than 100
  // of them must have failed.
  ASSERT_GT(messages.size(), 100u);
  for (const auto& m : messages) {
    // Drops the input and the four characters of the arrow, leaving only what a host would log;
    // searching the whole entry would find the secret in the input.
    const std::string message = m.substr(m.find(" -> ") + 4);
    EXPECT_EQ(message.find("s3cr3t"), std::string::npos) << m;
    // A leading part of the number covers both signs and would still match if the rest were
    // rounded or cut off. The fractional value needs the separate search below because its point
    // breaks up the digits.
    EXPECT_EQ(message.find("987654"), std::string::npos) << m;
    EXPECT_EQ(message.find("9876.5"), std::string::npos) << m;
  }
}

TEST(QuotedText, EscapesQuotesBackslashesAndControls) {
  struct Case {
    std::string text;
    std::string expected;
  };
  const Case cases[] = {
      {"", "\"\""},
      {"plain \xE2\x80\xA2", "\"plain \xE2\x80\xA2\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\t\r\n", "\"\\t\\r\\n\""},
      {std::string("\0\x1F\x7F", 3), "\"\\u{0}\\u{1f}\\u{7f}\""},
      {"\xC2\x85", "\"\\u{85}\""},
      {"\xFF", "\"\xEF\xBF\xBD\""},
  };
  for (const auto& c : cases) EXPECT_EQ(quoted_text(c.text), c.expected);
}

// Two names are joined by "or", while three or more become a plain list after "one of" with no
// "or" before the last. The option tables above expect these same forms.
TEST(ExpectedNames, OneTwoOrMany) {
  constexpr std::string_view one[] = {"a"};
  constexpr std::string_view two[] = {"a", "b"};
  constexpr std::string_view three[] = {"a", "b", "c"};
  EXPECT_EQ(expected_names(one), "`a`");
  EXPECT_EQ(expected_names(two), "`a` or `b`");
  EXPECT_EQ(expected_names(three), "one of `a`, `b`, `c`");
}

TEST(JsonReader, StringsDecodeEveryEscape) {
  JsonReader reader(R"("a\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00\u0000z")");
  const auto text = reader.parse_string();
  ASSERT_TRUE(text.ok()) << text.error().message;
  // The length is explicit because the expected text contains a NUL: nine single bytes, two for
  // the accented letter, four for the joined pair, the NUL and the z make 17.
  EXPECT_EQ(*text, std::string("a\"\\/\b\f\n\r\t\xC3\xA9\xF0\x9F\x98\x80\0z", 17));
}

TEST(JsonReader, NumbersKeepTheirKind) {
  struct Case {
    std::string text;
    Number::Kind kind;
    double value;
  };
  // A whole number stays an integer as long as it fits 64 bits: 2^64 - 1 is Unsigned and one more
  // is Float, -2^63 is Negative and one less is Float. A fraction or an exponent makes a Float
  // even when the value is whole, as with 1E2, and so does -0. A number too small for a double,
  // 1e-400, is read as 0, whereas 1e999 is refused as out of range in the options table.
  const Case cases[] = {
      {"0", Number::Kind::Unsigned, 0},
      {"18446744073709551615", Number::Kind::Unsigned, 18446744073709551615.0},
      {"18446744073709551616", Number::Kind::Float, 18446744073709551616.0},
      {"-9223372036854775808", Number::Kind::Negative, -9223372036854775808.0},
      {"-9223372036854775809", Number::Kind::Float, -9223372036854775809.0},
      {"-0", Number::Kind::Float, 0},
      {"1E2", Number::Kind::Float, 100},
      {"2.5e-1", Number::Kind::Float, 0.25},
      {"1e-400", Number::Kind::Float, 0},
  };
  for (const auto& c : cases) {
    JsonReader reader(c.text);
    const auto number = reader.parse_number();
    ASSERT_TRUE(number.ok()) << c.text;
    EXPECT_EQ(number->kind, c.kind) << c.text;
    // Reads the member that belongs to the kind and converts it to double. That rounds: 2^64 - 1
    // and 2^64 give the same double, so for those two rows it is the kind that tells them apart.
    const double value =
        number->kind == Number::Kind::Unsigned   ? static_cast<double>(number->unsigned_value)
        : number->kind == Number::Kind::Negative ? static_cast<double>(number->negative_value)
                                                 : number->float_value;
    // Negative zero compares equal to zero, so the "-0" row confirms the kind and the magnitude
    // but not the sign.
    EXPECT_EQ(value, c.value) << c.text;
  }
}

}  // namespace
}  // namespace tavlo::ffi
