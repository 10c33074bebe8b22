/*
 * Checks the JSON renderer from its smallest pieces upward: float and timestamp text first, then
 * page keys, string escaping and rejected UTF-8, and finally a whole document. Several tests build
 * a small Document, render it through compact() and look for an exact fragment, so they depend on
 * key order as well as on values. golden_document() feeds the last two tests: one compares both
 * layouts with fixture files character for character, the other parses the text and reads values
 * back by key and index. The order in which that document is filled is therefore part of what they
 * check. No test leaves state for another, so they can run in any order.
 */
#include "tavlo/render/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "support/fixtures.h"

namespace tavlo::render::json {
namespace {

using namespace tavlo::model;

// NaN never compares equal, even to itself, so the tests look for the text "null" or a JSON null
// and not for the value.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// The rows fix where the notation switches. Plain digits run from 0.000001 up to 13 integer
// digits; 1e-7 and 1e13 take an exponent, written with "+" when positive. Whole numbers keep a
// ".0", and JSON has no NaN or infinity, so those become null.
TEST(JsonFormatF32, Cases) {
  struct Case {
    float value;
    const char* expected;
  };
  const Case cases[] = {
      {0.0f, "0.0"},
      {-0.0f, "-0.0"},
      {1.0f, "1.0"},
      {0.1f, "0.1"},  // the float's own shortest digits, not 0.10000000149011612
      {0.25f, "0.25"},
      {0.5f, "0.5"},
      {-2.5f, "-2.5"},
      {612.0f, "612.0"},
      {123.456f, "123.456"},
      {16777216.0f, "16777216.0"},
      {1e12f, "1000000000000.0"},  // shortest digits, padded: the float itself is 999999995904
      {1e13f, "1e+13"},
      {1.5e13f, "1.5e+13"},
      {0.000001f, "0.000001"},
      {0.0000015f, "0.0000015"},
      {1e-7f, "1e-7"},
      {1.5e-7f, "1.5e-7"},
      {std::numeric_limits<float>::max(), "3.4028235e+38"},
      {-std::numeric_limits<float>::max(), "-3.4028235e+38"},
      {std::numeric_limits<float>::denorm_min(), "1e-45"},
      {std::numeric_limits<float>::min(), "1.1754944e-38"},
      {kNaN, "null"},
      {kInf, "null"},
      {-kInf, "null"},
  };
  for (const auto& c : cases) {
    const std::string text = format_f32(c.value);
    EXPECT_EQ(text, c.expected) << c.expected;
    // Non-finite values are written as "null", which strtof cannot turn back into the number, so
    // only finite ones make the round trip.
    if (std::isfinite(c.value)) {
      // Reads back as the same float, sign of zero included.
      const float back = std::strtof(text.c_str(), nullptr);
      // -0.0 == 0.0 holds, so the equality check below would not notice a lost minus sign; the
      // sign bit is compared on its own.
      EXPECT_EQ(std::signbit(back), std::signbit(c.value)) << text;
      EXPECT_EQ(back, c.value) << text;
    }
  }
  // 2^40: 13 digits, the largest exponent written without "e"; only the shortest digits show.
  EXPECT_EQ(format_f32(1099511627776.0f), "1099511600000.0");
  // Just below the switch at 1e13: seven significant digits and six padding zeros make 13 integer
  // digits, so no exponent appears.
  EXPECT_EQ(format_f32(9.999999e12f), "9999999000000.0");
}

// The fraction takes the shortest of no, three, six or nine digits that loses nothing: 500000000
// ns gives ".500", 120000 ns gives ".000120" and 1 ns gives ".000000001". Seconds before 1970
// count backwards, so -1 is the last second of 1969.
TEST(JsonFormatDatetime, Cases) {
  struct Case {
    int64_t seconds;
    uint32_t nanos;
    const char* expected;
  };
  const Case cases[] = {
      {0, 0, "1970-01-01T00:00:00Z"},
      {-1, 0, "1969-12-31T23:59:59Z"},
      {951782400, 0, "2000-02-29T00:00:00Z"},
      {1709210096, 0, "2024-02-29T12:34:56Z"},
      {1556957350, 500000000, "2019-05-04T08:09:10.500Z"},
      {1556957350, 120000, "2019-05-04T08:09:10.000120Z"},
      {1556957350, 1, "2019-05-04T08:09:10.000000001Z"},
      {1556957350, 999999999, "2019-05-04T08:09:10.999999999Z"},
      {1556957350, 123456000, "2019-05-04T08:09:10.123456Z"},
      {-62135596800, 0, "0001-01-01T00:00:00Z"},
      {253402300799, 0, "9999-12-31T23:59:59Z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_datetime({c.seconds, c.nanos}), c.expected) << c.seconds;
  }
  // Extreme values stay well-formed instead of overflowing.
  EXPECT_FALSE(format_datetime({std::numeric_limits<int64_t>::min(), 0}).empty());
  // The largest second count together with the largest nanosecond part; only a non-empty result is
  // required, since no particular text is fixed for such years.
  EXPECT_FALSE(format_datetime({std::numeric_limits<int64_t>::max(), 999999999}).empty());
}

// Renders in compact form for tests that expect success. A failure is recorded with EXPECT_TRUE,
// because gtest's ASSERT macros need a function returning void, and an empty string is returned so
// that the error result is never dereferenced.
std::string compact(const Document& d) {
  auto result = to_json(d, true);
  EXPECT_TRUE(result.ok());
  return result.ok() ? *result : std::string();
}

// Compares the entire text, so adding, renaming or reordering a key breaks it. Unset optionals at
// this level, such as title, outline and declared_page_count, are written as null and not left
// out.
TEST(JsonToJson, EmptyDocument) {
  EXPECT_EQ(compact(Document{}),
            "{\"metadata\":{\"title\":null,\"author\":null,\"subject\":null,\"keywords\":null,"
            "\"creator\":null,\"producer\":null,\"created\":null,\"modified\":null,"
            "\"pdf_version\":\"\",\"page_count\":0,\"encrypted\":false,\"tagged\":false},"
            "\"pages\":[],\"outline\":null,\"extraction_quality\":{\"char_count\":0,"
            "\"word_count\":0,\"replacement_char_count\":0,\"encrypted\":false,"
            "\"is_scan_pdf\":false,\"suppressed_ocr_pages\":0,\"suppressed_text_runs\":0,"
            "\"undecodable_content_streams\":0,\"pages_incomplete\":false,"
            "\"declared_page_count\":null,\"unresolved_page_nodes\":0,"
            "\"skipped_object_count\":0,\"unsupported_image_count\":0,"
            "\"ai_fallback_count\":0},\"form_fields\":[]}");
}

// Page counters are written even when zero, while image_coverage is left out when it equals zero.
// Negative zero equals zero and is left out too; NaN does not, so its key stays, with null as the
// value.
TEST(JsonToJson, PageKeysAndOmissions) {
  struct Case {
    const char* name;
    Page page;
    const char* expected_page;
  };
  // The base page; the three variants below are copies that differ in image_coverage alone, so a
  // difference in output comes from that field.
  Page zero;
  zero.number = 1;
  zero.width = 612.0f;
  zero.height = 792.0f;
  Page neg_zero = zero;
  neg_zero.image_coverage = -0.0f;
  Page nan_cov = zero;
  nan_cov.image_coverage = kNaN;
  Page quarter = zero;
  quarter.image_coverage = 0.25f;
  const Case cases[] = {
      {"all counters zero", zero,
       "{\"number\":1,\"width\":612.0,\"height\":792.0,\"elements\":[],\"rotation\":0,"
       "\"suppressed_text_runs\":0,\"undecodable_content_streams\":0,"
       "\"unsupported_image_count\":0}"},
      {"negative zero coverage omitted", neg_zero,
       "{\"number\":1,\"width\":612.0,\"height\":792.0,\"elements\":[],\"rotation\":0,"
       "\"suppressed_text_runs\":0,\"undecodable_content_streams\":0,"
       "\"unsupported_image_count\":0}"},
      {"NaN coverage written as null", nan_cov,
       "{\"number\":1,\"width\":612.0,\"height\":792.0,\"elements\":[],\"rotation\":0,"
       "\"suppressed_text_runs\":0,\"undecodable_content_streams\":0,"
       "\"unsupported_image_count\":0,\"image_coverage\":null}"},
      {"quarter coverage", quarter,
       "{\"number\":1,\"width\":612.0,\"height\":792.0,\"elements\":[],\"rotation\":0,"
       "\"suppressed_text_runs\":0,\"undecodable_content_streams\":0,"
       "\"unsupported_image_count\":0,\"image_coverage\":0.25}"},
  };
  for (const auto& c : cases) {
    Document d;
    d.pages.push_back(c.page);
    const std::string json = compact(d);
    // The "]" directly after the page object is what proves an omission: an extra key at the end
    // of the page would stand before it and the search would fail.
    const std::string expected = std::string("\"pages\":[") + c.expected_page + "]";
    EXPECT_NE(json.find(expected), std::string::npos) << c.name << "\n" << json;
  }
}

TEST(JsonToJson, StringEscaping) {
  struct Case {
    // A std::string and not a char pointer, because one case contains a zero byte. That case
    // passes the length 3 explicitly; without it the text would end after "\x1f".
    std::string text;
    const char* expected;
  };
  const Case cases[] = {
      {"plain", "\"plain\""},
      {"q\"b\\s/", "\"q\\\"b\\\\s/\""},
      {"\b\t\n\f\r", "\"\\b\\t\\n\\f\\r\""},
      {std::string("\x01\x1f\x00", 3), "\"\\u0001\\u001f\\u0000\""},
      {"\x7f", "\"\x7f\""},
      {"\u2022 caf\u00e9 \U0001F600", "\"\u2022 caf\u00e9 \U0001F600\""},
  };
  for (const auto& c : cases) {
    Document d;
    d.metadata.pdf_version = c.text;
    const std::string json = compact(d);
    // The trailing comma marks the end of the value, so surplus characters after the closing quote
    // fail the match. It relies on pdf_version not being the last key of metadata.
    const std::string expected = std::string("\"pdf_version\":") + c.expected + ",";
    EXPECT_NE(json.find(expected), std::string::npos) << json;
  }
}

TEST(JsonToJson, InvalidUtf8IsARenderingError) {
  // In order: a byte that cannot occur in UTF-8, a two-byte sequence cut short, an overlong slash,
  // the surrogate U+D800, U+110000 just past the Unicode limit, and a three-byte sequence cut
  // short.
  const std::string bad[] = {"\xff",         "ab\xc3",           "\xc0\xaf",
                             "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xe2\x82"};
  for (const auto& text : bad) {
    for (bool compact_form : {true, false}) {
      Document d;
      // The bad bytes sit inside a form field's value, near the end of the document, so the
      // failure must travel out of nested output in both layouts.
      d.form_fields.push_back(FormField{"f", FieldType::Text, FieldText{text}, std::nullopt});
      auto result = to_json(d, compact_form);
      // error() is only meaningful on a failed result, so an unexpected success ends the test
      // here.
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error().variant(), Error::Variant::Rendering);
      // rfind with start position 0 can match only at the beginning, so this tests for a prefix
      // and leaves the rest of the message free.
      EXPECT_EQ(result.error().message().rfind("Rendering error: JSON serialization error: ", 0),
                0u)
          << result.error().message();
    }
  }
}

// The same object that a document carries under "extraction_quality", written alone. A set
// declared_page_count appears as the plain number 7, where the empty document shows null.
TEST(JsonQuality, CompactAlone) {
  ExtractionQuality q;
  q.char_count = 120;
  q.word_count = 20;
  q.encrypted = true;
  q.declared_page_count = 7;
  q.ai_fallback_count = 2;
  EXPECT_EQ(quality_to_json(q),
            "{\"char_count\":120,\"word_count\":20,\"replacement_char_count\":0,"
            "\"encrypted\":true,\"is_scan_pdf\":false,\"suppressed_ocr_pages\":0,"
            "\"suppressed_text_runs\":0,\"undecodable_content_streams\":0,"
            "\"pages_incomplete\":false,\"declared_page_count\":7,\"unresolved_page_nodes\":0,"
            "\"skipped_object_count\":0,\"unsupported_image_count\":0,\"ai_fallback_count\":2}");
}

// One document that holds every kind of block and inline item, every optional field both present
// and absent, and the float cases that need care.
Document golden_document() {
  Document d;
  d.metadata.title = "Quarterly \"Report\"";
  d.metadata.producer = "Writer 2.0";
  // Both timestamps share one second and differ in the fraction: created prints without one,
  // modified prints ".120" from 120000000 ns.
  d.metadata.created = UtcDateTime{1556957350, 0};
  d.metadata.modified = UtcDateTime{1556957350, 120000000};
  d.metadata.pdf_version = "1.7";
  d.metadata.page_count = 2;
  d.metadata.encrypted = true;

  Page p1;
  p1.number = 1;
  p1.width = 612.0f;
  p1.height = 792.0f;
  p1.rotation = 90;

  Paragraph heading;
  TextStyle styled;
  styled.bold = true;
  styled.italic = true;
  styled.underline = true;
  styled.strikethrough = true;
  styled.superscript = true;
  styled.subscript = true;
  styled.font_name = "Helvetica-Bold";
  styled.font_size = 12.5f;
  styled.color = "#ff0000";
  styled.background_color = "#ffffff";
  // This run must stay first in the paragraph: the parsing test reads its font_size at content
  // index 0.
  heading.content.emplace_back(TextRun{"Title", styled});
  heading.content.emplace_back(LineBreak{});
  heading.content.emplace_back(Link{"site", "https://example.com/a?b=1", "Example"});
  heading.content.emplace_back(Link{"bare", "mailto:x@example.com", std::nullopt});
  heading.content.emplace_back(InlineImage{"img1", "logo"});
  heading.content.emplace_back(InlineImage{"img2", std::nullopt});
  heading.style.heading_level = 1;
  heading.style.alignment = Alignment::Center;
  heading.style.indent_level = 2;
  heading.style.line_spacing = 1.2f;
  // Unlike a page's image_coverage, a negative zero here is written out, and the parsing test
  // checks that its sign survives.
  heading.style.space_before = -0.0f;
  // This and the next value lie on either side of the small-number switch: 0.000001 is written in
  // plain digits, 1.5e-7 with an exponent.
  heading.style.space_after = 0.000001f;
  heading.style.first_line_indent = 1.5e-7f;
  p1.elements.emplace_back(heading);

  Paragraph ordered = Paragraph::with_text("first");
  ordered.style.alignment = Alignment::Justify;
  ordered.style.list_info = ListInfo{OrderedList{3, NumberStyle::UpperRoman}, 1, 4};
  p1.elements.emplace_back(ordered);

  Paragraph bullet = Paragraph::with_text("point");
  bullet.style.alignment = Alignment::Right;
  // The marker is a single UTF-32 code point; in the JSON it becomes a UTF-8 string.
  bullet.style.list_info = ListInfo{UnorderedList{U'\u2022'}, 0, std::nullopt};
  p1.elements.emplace_back(bullet);

  Table table;
  TableCell header = TableCell::text("Head");
  // The header cell covers both columns of the two-cell row below it.
  header.colspan = 2;
  header.alignment = Alignment::Center;
  header.vertical_alignment = VerticalAlignment::Bottom;
  table.rows.push_back(TableRow{{header}, true});
  TableCell tall = TableCell::text("a");
  tall.content.push_back(Paragraph::with_text("b"));
  tall.rowspan = 2;
  tall.vertical_alignment = VerticalAlignment::Middle;
  table.rows.push_back(TableRow{{tall, TableCell::text("c")}, false});
  table.header_rows = 1;
  table.column_widths = std::vector<float>{0.1f, 1e13f};
  table.caption = "Table 1";
  p1.elements.emplace_back(table);
  Table bare;
  // The blocks are read back by position: captioned table 3, this default-built table 4, raw block
  // 10. Inserting a block earlier shifts the indexes used in the parsing test.
  p1.elements.emplace_back(bare);

  p1.elements.emplace_back(ImageBlock{"img1", "a chart", 640.0f, 480.0f, std::nullopt, 10.5f});
  ImageBlock plain_image;
  plain_image.resource_id = "img2";
  p1.elements.emplace_back(plain_image);
  p1.elements.emplace_back(HorizontalRule{});
  p1.elements.emplace_back(PageBreak{});
  p1.elements.emplace_back(SectionBreak{});
  p1.elements.emplace_back(RawBlock{"tab\there\x01"});

  Resource png;
  png.data = {1, 2, 3};
  png.mime_type = "image/png";
  png.filename = "img1.png";
  png.width = 640;
  png.height = 480;
  png.color_space = "DeviceRGB";
  png.bits_per_component = 8;
  png.page = 1;
  Resource other;
  // page is left unset here and set on the other resource, so the output shows the key both
  // present and absent.
  other.mime_type = "application/octet-stream";
  other.resource_type = ResourceType::Other;
  // Each entry is written as a two-element array of id and resource, in this order, which is why
  // the parsing test reads images[0][0] as "img1".
  p1.images = {{"img1", png}, {"img2", other}};
  p1.ocr_text_suppressed = true;
  p1.suppressed_text_runs = 3;
  p1.unreadable_fonts = {{"F1", UnreadableFontReason::CompositeUnresolved, 2},
                         {"F2", UnreadableFontReason::BinaryDensity, 1}};
  p1.undecodable_content_streams = 1;
  p1.text_op_count = 40;
  p1.image_op_count = 2;
  p1.form_op_count = 1;
  p1.unsupported_image_count = 1;
  p1.image_coverage = 0.25f;
  p1.rotated_text_runs = 5;
  p1.ruled_grids = 1;
  p1.ruled_tables = 1;
  p1.reading_regions = 3;
  p1.column_count = 2;
  p1.ambiguous_layout_regions = 1;
  d.pages.push_back(p1);

  Page p2;
  p2.number = 2;
  // The largest and the smallest positive float serve as page dimensions, with NaN as coverage, so
  // the extremes pass through the whole writer and not just format_f32.
  p2.width = std::numeric_limits<float>::max();
  p2.height = std::numeric_limits<float>::denorm_min();
  p2.image_coverage = kNaN;
  d.pages.push_back(p2);

  OutlineItem child{"Child", std::nullopt, 1, {}};
  // The child goes into this item's own child list, giving the outline a second level; it is found
  // again at items[0].children[0].
  OutlineItem top{"Top", 1, 0, {child}};
  d.outline = document::Outline{{top, OutlineItem{"Second", 2, 0, {}}}};

  d.extraction_quality.char_count = 1234;
  d.extraction_quality.word_count = 210;
  d.extraction_quality.replacement_char_count = 1;
  d.extraction_quality.encrypted = true;
  d.extraction_quality.pages_incomplete = true;
  // Three pages are declared while the document holds two, in keeping with pages_incomplete.
  d.extraction_quality.declared_page_count = 3;
  d.extraction_quality.skipped_object_count = 4;

  // Rows pair a value with a default in differing combinations, including an empty list and
  // nothing at all. The parsing test reads rows 0, 1 and 3 by index, so new rows belong at the
  // end.
  d.form_fields = {
      {"name", FieldType::Text, FieldText{"Ada\nLovelace"}, FieldText{""}},
      {"agree", FieldType::Checkbox, FieldBoolean{true}, std::nullopt},
      {"colour", FieldType::Dropdown, FieldChoice{"Red"}, FieldChoice{"Blue"}},
      {"tags", FieldType::ListBox, FieldChoices{{"a", "b"}}, FieldChoices{}},
      {"choice", FieldType::RadioButton, std::nullopt, FieldBoolean{false}},
      {"go", FieldType::PushButton, std::nullopt, std::nullopt},
      {"sig", FieldType::Signature, std::nullopt, std::nullopt},
  };
  return d;
}

TEST(JsonToJson, GoldenCompactAndPretty) {
  // A change to golden_document() or to the writer's format means that both fixture files must
  // change with it.
  const Document d = golden_document();
  const std::string expected_compact =
      tavlo_test::read_fixture_text("render/json/document.compact.json");
  const std::string expected_pretty =
      tavlo_test::read_fixture_text("render/json/document.pretty.json");
  // An empty fixture stops the test here, before a comparison that would print the whole document
  // as a difference.
  ASSERT_FALSE(expected_compact.empty());
  ASSERT_FALSE(expected_pretty.empty());
  auto compact_json = to_json(d, true);
  auto pretty_json = to_json(d, false);
  ASSERT_TRUE(compact_json.ok());
  ASSERT_TRUE(pretty_json.ok());
  EXPECT_EQ(*compact_json, expected_compact);
  EXPECT_EQ(*pretty_json, expected_pretty);
}

// Guards the meaning of the output where the golden test guards its spelling; both layouts go
// through the same checks and must yield the same values.
TEST(JsonToJson, ParsesBackToTheModelValues) {
  const Document d = golden_document();
  for (bool compact_form : {true, false}) {
    auto text = to_json(d, compact_form);
    ASSERT_TRUE(text.ok());
    // parse() throws on malformed text and at() on a missing key or index, and gtest reports
    // either exception as a failure of this test.
    const auto j = nlohmann::json::parse(*text);
    EXPECT_EQ(j.at("metadata").at("title"), *d.metadata.title);
    EXPECT_EQ(j.at("metadata").at("created"), "2019-05-04T08:09:10Z");
    EXPECT_EQ(j.at("metadata").at("modified"), "2019-05-04T08:09:10.120Z");
    const auto& p1 = j.at("pages").at(0);
    EXPECT_EQ(p1.at("width").get<float>(), 612.0f);
    EXPECT_EQ(p1.at("elements").size(), d.pages.at(0).elements.size());
    const auto& heading = p1.at("elements").at(0);
    EXPECT_EQ(heading.at("type"), "paragraph");
    EXPECT_EQ(heading.at("content").at(0).at("style").at("font_size").get<float>(), 12.5f);
    EXPECT_EQ(heading.at("style").at("line_spacing").get<float>(), 1.2f);
    // Equality cannot tell -0.0 from 0.0, so the sign bit is tested.
    EXPECT_TRUE(std::signbit(heading.at("style").at("space_before").get<float>()));
    EXPECT_EQ(heading.at("style").at("space_after").get<float>(), 0.000001f);
    EXPECT_EQ(heading.at("style").at("first_line_indent").get<float>(), 1.5e-7f);
    const auto& widths = p1.at("elements").at(3).at("column_widths");
    // The parser holds the number as a double, and 0.1 as a double differs from 0.1f. Converting
    // to float before comparing restores the value the model held.
    EXPECT_EQ(widths.at(0).get<float>(), 0.1f);
    EXPECT_EQ(widths.at(1).get<float>(), 1e13f);
    EXPECT_EQ(p1.at("elements").at(2).at("style").at("list_info").at("style").at("marker"),
              "\u2022");
    EXPECT_EQ(p1.at("elements").at(10).at("content"), "tab\there\x01");
    EXPECT_EQ(p1.at("images").at(0).at(0), "img1");
    // A resource without a page has no "page" key at all, in contrast to a form field's missing
    // default_value, which is present as null.
    EXPECT_FALSE(p1.at("images").at(1).at(1).contains("page"));
    const auto& p2 = j.at("pages").at(1);
    EXPECT_EQ(p2.at("width").get<float>(), std::numeric_limits<float>::max());
    // The text is "1e-45", which is nearer to the smallest float, about 1.4e-45, than to zero, so
    // the conversion lands on that float again.
    EXPECT_EQ(p2.at("height").get<float>(), std::numeric_limits<float>::denorm_min());
    EXPECT_TRUE(p2.at("image_coverage").is_null());
    EXPECT_EQ(j.at("outline").at("items").at(0).at("children").at(0).at("title"), "Child");
    // A field value is an object whose single key names its kind, here "Text", so a reader can
    // tell text from a choice or a list.
    EXPECT_EQ(j.at("form_fields").at(0).at("value").at("Text"), "Ada\nLovelace");
    EXPECT_EQ(j.at("form_fields").at(1).at("value").at("Boolean"), true);
    EXPECT_TRUE(j.at("form_fields").at(1).at("default_value").is_null());
    EXPECT_EQ(j.at("form_fields").at(3).at("value").at("Choices"),
              (std::vector<std::string>{"a", "b"}));
  }
}

}  // namespace
}  // namespace tavlo::render::json
