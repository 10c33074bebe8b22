/*
 * Carries the render options from JSON text to RenderOptions in two stages. read_render_options
 * records which keys were given and checks their JSON types, and try_from lays the given ones over
 * default_render_options and checks the rules JSON types cannot express, such as the heading
 * range. render_options_from_json runs both in that order, stops at the first failure and adds the
 * shared message prefix. An empty optional between the stages means "keep the default", so it must
 * stay distinct from a given false, 0 or "none".
 */
#include "tavlo/ffi/render_options.h"

#include <fmt/format.h>

#include <chrono>
#include <utility>

#include "morvel_shared/utf8.h"
#include "tavlo/ffi/parse_options.h"

namespace tavlo::ffi {

namespace {

using render::options::AiRefineOptions;
using render::options::CleanupOptions;
using render::options::PageMarkerStyle;
using render::options::RenderOptions;
using render::options::TableFallback;

// Positions here are the case numbers of the switch in read_render_options: "line_width" is the
// tenth name and so case 9. A key inserted in the middle shifts the cases after it, and shifts the
// array form for callers too.
constexpr std::string_view kRenderFields[] = {
    "image_path_prefix",
    "table_fallback",
    "max_heading_level",
    "include_frontmatter",
    "preserve_line_breaks",
    "list_marker",
    "escape_special_chars",
    "cleanup_preset",
    "refine",
    "line_width",
    "page_markers",
    "pages",
    "ai_refine",
};
// Order matters twice in read_ai_refine: position 1 is read as a secret, and the first three are
// the required ones. An optional text therefore has to come after "model".
constexpr std::string_view kAiRefineFields[] = {"base_url", "api_key", "model", "instructions"};
// These three lists follow the order of the enumerators in FfiTableFallback, FfiCleanupPreset and
// FfiPageMarkerStyle. The list is the only tie between a name and its value that read_unit_enum is
// given, so change a list and its enum together.
constexpr std::string_view kTableFallbacks[] = {"markdown", "html", "ascii"};
constexpr std::string_view kCleanupPresets[] = {"none", "minimal", "standard", "aggressive"};
constexpr std::string_view kPageMarkerStyles[] = {"none", "comment"};

ReadResult<std::optional<FfiAiRefine>> read_ai_refine(JsonReader& reader, Disclosure disclosure) {
  // One character is enough to choose the branch, since no object or array starts with 'n'.
  // parse_literal still checks the whole word, so "nope" fails there.
  if (reader.peek() == 'n') {
    if (auto null = reader.parse_literal("null"); !null) return std::move(null).error();
    return std::optional<FfiAiRefine>();
  }
  std::optional<std::string> texts[4];
  const JsonReader::StructShape shape{"struct FfiAiRefine", kAiRefineFields};
  auto read = reader.read_struct(shape, disclosure, [&](size_t field, Disclosure d) {
    // The key is a secret wherever it stands.
    return read_into(reader.optional_string(field == 1 ? Disclosure::Nothing : d), texts[field]);
  });
  if (!read) return std::move(read).error();
  // Stops before index 3 because instructions may be missing. The first gap in declared order is
  // the one reported: with only "model" given, the message names base_url.
  for (size_t i = 0; i < 3; ++i) {
    if (!texts[i]) return reader.error(fmt::format("missing field `{}`", kAiRefineFields[i]));
  }
  // The loop above has shown that the first three hold a value, so they can be dereferenced. The
  // fourth is moved as an optional and may be empty.
  return std::optional<FfiAiRefine>(FfiAiRefine{std::move(*texts[0]), std::move(*texts[1]),
                                                std::move(*texts[2]), std::move(texts[3])});
}

}  // namespace

ReadResult<FfiRenderOptions> read_render_options(std::string_view text) {
  JsonReader reader(text);
  FfiRenderOptions o;
  const JsonReader::StructShape shape{"struct FfiRenderOptions", kRenderFields};
  auto read = reader.read_struct(shape, Disclosure::Full, [&](size_t field, Disclosure d) {
    switch (field) {
      case 0:
        return read_into(reader.optional_string(d), o.image_path_prefix);
      case 1:
        return read_unit_enum(reader, kTableFallbacks, d, o.table_fallback);
      case 2: {
        // The bound makes the cast below lossless, but it is not the heading range: 300 fails
        // here, while 200 is read and then refused by try_from.
        auto value = reader.optional_unsigned(UINT8_MAX, "u8", d);
        if (!value) return ReadResult<void>(std::move(value).error());
        // The outer optional check matters: a null reads successfully with no value, and the field
        // then stays empty. line_width below works the same way.
        if (*value) o.max_heading_level = static_cast<uint8_t>(**value);
        return ReadResult<void>();
      }
      case 3:
        return read_into(reader.optional_bool(d), o.include_frontmatter);
      case 4:
        return read_into(reader.optional_bool(d), o.preserve_line_breaks);
      case 5:
        return read_into(reader.optional_string(d), o.list_marker);
      case 6:
        return read_into(reader.optional_bool(d), o.escape_special_chars);
      case 7:
        return read_unit_enum(reader, kCleanupPresets, d, o.cleanup_preset);
      case 8:
        return read_into(reader.optional_bool(d), o.refine);
      case 9: {
        auto value = reader.optional_unsigned(UINT32_MAX, "u32", d);
        if (!value) return ReadResult<void>(std::move(value).error());
        if (*value) o.line_width = static_cast<uint32_t>(**value);
        return ReadResult<void>();
      }
      case 10:
        return read_unit_enum(reader, kPageMarkerStyles, d, o.page_markers);
      case 11:
        return read_into(read_page_selection(reader, d), o.pages);
      // Stands for index 12, the last name in kRenderFields. A fourteenth key needs its own case,
      // or its value would be read as ai_refine.
      default:
        return read_into(read_ai_refine(reader, d), o.ai_refine);
    }
  });
  if (!read) return std::move(read).error();
  // A complete object followed by more text is still a failure, so the options are returned only
  // once the end of the text is confirmed.
  if (auto end = reader.end(); !end) return std::move(end).error();
  return o;
}

// Sets its values explicitly instead of leaning on the struct's own initial ones. collect_stats
// has no JSON key, so try_from leaves it false as set here.
RenderOptions default_render_options() {
  RenderOptions o;
  o.image_path_prefix.clear();
  o.ai_refine.reset();
  o.pages = render::options::PageSelection::all();
  o.list_marker = U'-';
  o.line_width = 0;
  o.include_frontmatter = false;
  o.preserve_line_breaks = false;
  o.escape_special_chars = true;
  o.refine = false;
  o.collect_stats = false;
  o.page_markers = PageMarkerStyle::None;
  o.table_fallback = TableFallback::Markdown;
  o.cleanup = CleanupOptions::standard();
  o.max_heading_level = 6;
  return o;
}

// Takes the options by value so that the strings and the page selection can be moved out. The
// first rule broken ends the conversion, and the partly filled result is dropped.
morvel_shared::Expected<RenderOptions, std::string> try_from(FfiRenderOptions options) {
  RenderOptions out = default_render_options();
  if (options.image_path_prefix) out.image_path_prefix = std::move(*options.image_path_prefix);
  if (options.table_fallback) {
    switch (*options.table_fallback) {
      case FfiTableFallback::Markdown:
        out.table_fallback = TableFallback::Markdown;
        break;
      case FfiTableFallback::Html:
        out.table_fallback = TableFallback::Html;
        break;
      case FfiTableFallback::Ascii:
        out.table_fallback = TableFallback::Ascii;
        break;
    }
  }
  if (options.max_heading_level) {
    const uint8_t level = *options.max_heading_level;
    if (level < 1 || level > 6) {
      // fmt prints a uint8_t as a number, so level 7 reads "got 7", not a control character.
      return fmt::format("max_heading_level must be 1-6, got {}", level);
    }
    out.max_heading_level = level;
  }
  if (options.include_frontmatter) out.include_frontmatter = *options.include_frontmatter;
  if (options.preserve_line_breaks) out.preserve_line_breaks = *options.preserve_line_breaks;
  if (options.list_marker) {
    const std::string& marker = *options.list_marker;
    size_t next = 0;
    // decode moves next past one code point, so the marker is a single character exactly when next
    // lands on its end. A three-byte bullet gives next 3 of size 3 and passes; "ab" gives 1 of 2
    // and is refused, as is a letter followed by a separate combining accent. Empty text never
    // reaches decode.
    const char32_t c = marker.empty() ? 0 : morvel_shared::utf8::decode(marker, next);
    if (marker.empty() || next != marker.size()) {
      // Quoted in the array form too: the reader shows strings there by their length only, lest a
      // missing element shift a secret into a shown place, but no secret can shift here (the
      // only one of these options sits inside ai_refine).
      return fmt::format("list_marker must be one character, got {}", quoted_text(marker));
    }
    out.list_marker = c;
  }
  if (options.escape_special_chars) out.escape_special_chars = *options.escape_special_chars;
  // "none" empties the cleanup optional, which differs from leaving the key out: that keeps the
  // standard preset from the defaults.
  if (options.cleanup_preset) {
    switch (*options.cleanup_preset) {
      case FfiCleanupPreset::None:
        out.cleanup.reset();
        break;
      case FfiCleanupPreset::Minimal:
        out.cleanup = CleanupOptions::minimal();
        break;
      case FfiCleanupPreset::Standard:
        out.cleanup = CleanupOptions::standard();
        break;
      case FfiCleanupPreset::Aggressive:
        out.cleanup = CleanupOptions::aggressive();
        break;
    }
  }
  if (options.refine) out.refine = *options.refine;
  if (options.line_width) out.line_width = *options.line_width;
  if (options.page_markers) {
    out.page_markers = *options.page_markers == FfiPageMarkerStyle::Comment
                           ? PageMarkerStyle::Comment
                           : PageMarkerStyle::None;
  }
  if (options.pages) out.pages = std::move(*options.pages).into_page_selection();
  if (options.ai_refine) {
    // Has to run before the moves below, which empty the two texts it judges. The key paths are
    // passed along with the values to tell which setting is meant.
    if (auto fault = ai_endpoint_fault("ai_refine.base_url", options.ai_refine->base_url,
                                       "ai_refine.api_key", options.ai_refine->api_key)) {
      return std::move(*fault);
    }
    AiRefineOptions refine;
    refine.config.base_url = std::move(options.ai_refine->base_url);
    refine.config.api_key = std::move(options.ai_refine->api_key);
    refine.config.model = std::move(options.ai_refine->model);
    // The JSON has no keys for the timeout, the attempts or the page filter, so a caller's
    // ai_refine gets 120 seconds, 3 attempts and no restriction to low-confidence pages.
    refine.config.timeout = std::chrono::seconds(120);
    refine.config.max_attempts = 3;
    refine.config.low_confidence_pages_only = false;
    refine.instructions = std::move(options.ai_refine->instructions);
    out.ai_refine = std::move(refine);
  }
  return out;
}

morvel_shared::ffi::FfiResult<RenderOptions> render_options_from_json(std::string_view text) {
  namespace shared = morvel_shared::ffi;
  auto read = read_render_options(text);
  if (!read) return shared::invalid_argument("invalid options_json: " + read.error().message);
  auto options = try_from(std::move(*read));
  if (!options) return shared::invalid_argument("invalid options_json: " + options.error());
  return std::move(*options);
}

}  // namespace tavlo::ffi
