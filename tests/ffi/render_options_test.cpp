/*
 * Checks how JSON text becomes render options, mostly by comparing a whole parsed value with one
 * built by hand. The defaults are pinned field by field first, and the later tests start from
 * them, so a wrong default shows up there rather than as a puzzling mismatch elsewhere. Texts that
 * should parse go through one helper that reports the error and lets the test go on; the one text
 * that must be refused calls the reader directly.
 */
#include "tavlo/ffi/render_options.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace tavlo::ffi {
namespace {

using render::options::CleanupOptions;
using render::options::PageMarkerStyle;
using render::options::PageSelection;
using render::options::RenderOptions;
using render::options::TableFallback;

// Returns a value, so it cannot use ASSERT, which needs a void function. A failed parse is
// recorded with its text and message, and a value-initialised result keeps the caller running.
RenderOptions read(std::string_view text) {
  auto options = render_options_from_json(text);
  if (!options) {
    ADD_FAILURE() << text << " -> " << options.error().message;
    return {};
  }
  return *options;
}

TEST(RenderOptionsJson, DefaultsFromEveryEmptyForm) {
  const RenderOptions d = default_render_options();
  EXPECT_EQ(d.image_path_prefix, "");
  EXPECT_EQ(d.ai_refine, std::nullopt);
  EXPECT_EQ(d.pages, PageSelection::all());
  EXPECT_EQ(d.list_marker, U'-');
  EXPECT_EQ(d.line_width, 0u);
  EXPECT_FALSE(d.include_frontmatter);
  EXPECT_FALSE(d.preserve_line_breaks);
  EXPECT_TRUE(d.escape_special_chars);
  EXPECT_FALSE(d.refine);
  EXPECT_FALSE(d.collect_stats);
  EXPECT_EQ(d.page_markers, PageMarkerStyle::None);
  EXPECT_EQ(d.table_fallback, TableFallback::Markdown);
  EXPECT_EQ(d.cleanup, CleanupOptions::standard());
  EXPECT_EQ(d.max_heading_level, 6);

  EXPECT_EQ(read("{}"), d);
  // In the array form a null holds its position and means the default, just as a null under a key
  // does.
  EXPECT_EQ(read("[null,null,null,null,null,null,null,null,null,null,null,null,null]"), d);
  EXPECT_EQ(read(R"({"max_heading_level": null, "cleanup_preset": null, "ai_refine": null})"), d);
}

TEST(RenderOptionsJson, EveryKeyInBothForms) {
  // Starts from the defaults and changes what the JSON can set, so a field with no key in the
  // texts below, such as collect_stats, must keep its default.
  RenderOptions expected = default_render_options();
  expected.image_path_prefix = "img/";
  expected.table_fallback = TableFallback::Html;
  expected.max_heading_level = 3;
  expected.include_frontmatter = true;
  expected.preserve_line_breaks = true;
  expected.list_marker = U'\u2022';
  expected.escape_special_chars = false;
  expected.cleanup = CleanupOptions::minimal();
  expected.refine = true;
  expected.line_width = 80;
  expected.page_markers = PageMarkerStyle::Comment;
  // The range runs backwards on purpose: the reader must hand 5 and 3 on in that order without
  // refusing them.
  expected.pages = PageSelection::range(5, 3);
  render::options::AiRefineOptions refine;
  refine.config.base_url = "u";
  refine.config.api_key = "k";
  refine.config.model = "m";
  // The timeout, the attempts and the page filter appear in neither text below, so the reader
  // itself has to supply 120 seconds, 3 and false.
  refine.config.timeout = std::chrono::seconds(120);
  refine.config.max_attempts = 3;
  refine.config.low_confidence_pages_only = false;
  refine.instructions = "";
  expected.ai_refine = refine;

  // Keys may come in any order: model stands before base_url here, while the array form below
  // needs the address, key and model in fixed places.
  EXPECT_EQ(read(R"({"image_path_prefix": "img/", "table_fallback": "html",
    "max_heading_level": 3, "include_frontmatter": true, "preserve_line_breaks": true,
    "list_marker": "\u2022", "escape_special_chars": false, "cleanup_preset": "minimal",
    "refine": true, "line_width": 80, "page_markers": "comment",
    "pages": {"range": {"from": 5, "to": 3}},
    "ai_refine": {"model": "m", "api_key": "k", "base_url": "u", "instructions": ""}})"),
            expected);
  // An enum may also be written as an object with its name as the key and null as the value, and
  // the range as a plain pair.
  EXPECT_EQ(read(R"(["img/", {"html": null}, 3, true, true, "•", false, {"minimal": null}, true,
    80, {"comment": null}, {"range": [5, 3]}, ["u", "k", "m", ""]])"),
            expected);
}

TEST(RenderOptionsJson, EnumSpellings) {
  struct Case {
    const char* text;
    TableFallback fallback;
    // The "none" preset is expected as nullopt, not as a set of options with everything off.
    std::optional<CleanupOptions> cleanup;
    PageMarkerStyle markers;
  };
  const auto standard = CleanupOptions::standard();
  // Each row sets one key, and the other two columns hold defaults, which catches a key that
  // reaches the wrong field.
  const Case cases[] = {
      {R"({"table_fallback": "markdown"})", TableFallback::Markdown, standard,
       PageMarkerStyle::None},
      {R"({"table_fallback": "ascii"})", TableFallback::Ascii, standard, PageMarkerStyle::None},
      {R"({"table_fallback": {"html": null}})", TableFallback::Html, standard,
       PageMarkerStyle::None},
      {R"({"cleanup_preset": "none"})", TableFallback::Markdown, std::nullopt,
       PageMarkerStyle::None},
      {R"({"cleanup_preset": "standard"})", TableFallback::Markdown, standard,
       PageMarkerStyle::None},
      {R"({"cleanup_preset": {"aggressive": null}})", TableFallback::Markdown,
       CleanupOptions::aggressive(), PageMarkerStyle::None},
      {R"({"page_markers": "none"})", TableFallback::Markdown, standard, PageMarkerStyle::None},
      {R"({"page_markers": {"comment": null}})", TableFallback::Markdown, standard,
       PageMarkerStyle::Comment},
  };
  for (const auto& c : cases) {
    const RenderOptions o = read(c.text);
    EXPECT_EQ(o.table_fallback, c.fallback) << c.text;
    EXPECT_EQ(o.cleanup, c.cleanup) << c.text;
    EXPECT_EQ(o.page_markers, c.markers) << c.text;
  }
}

TEST(RenderOptionsJson, ListMarkerIsOneCodePointOfAnyLength) {
  EXPECT_EQ(read(R"({"list_marker": "*"})").list_marker, U'*');
  EXPECT_EQ(read(R"({"list_marker": "\u00e9"})").list_marker, U'\u00e9');
  // JSON writes this character as a surrogate pair, which must be joined: 0x10000 + (0x3D << 10) +
  // 0x200 = 0x1F600.
  EXPECT_EQ(read(R"({"list_marker": "\ud83d\ude00"})").list_marker, U'\U0001F600');
  // e + combining acute: two code points, one on screen.
  EXPECT_FALSE(render_options_from_json(R"({"list_marker": "e\u0301"})").ok());
}

TEST(RenderOptionsJson, AiRefineInstructionsMayBeAbsent) {
  const RenderOptions o = read(R"({"ai_refine": {"base_url": "", "api_key": "", "model": ""}})");
  // Stops the test before the dereferences below if the object was dropped.
  ASSERT_TRUE(o.ai_refine.has_value());
  EXPECT_EQ(o.ai_refine->instructions, std::nullopt);
  EXPECT_EQ(o.ai_refine->config.api_key, "");
  EXPECT_EQ(read(R"({"ai_refine": ["u", "k", "m", null]})").ai_refine->instructions, std::nullopt);
}

}  // namespace
}  // namespace tavlo::ffi
