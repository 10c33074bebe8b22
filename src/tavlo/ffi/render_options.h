// The render options JSON of tavlo_to_markdown_with_options: the JSON form as read, its
// conversion into RenderOptions, and the default render options the Markdown and text exports
// start from.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "morvel_shared/expected.h"
#include "morvel_shared/ffi.h"
#include "tavlo/ffi/json_reader.h"
#include "tavlo/ffi/parse_options.h"
#include "tavlo/render/options.h"

namespace tavlo::ffi {

enum class FfiTableFallback : uint8_t { Markdown, Html, Ascii };
enum class FfiCleanupPreset : uint8_t { None, Minimal, Standard, Aggressive };
enum class FfiPageMarkerStyle : uint8_t { None, Comment };

// The "ai_refine" object. The three texts are required; instructions may be absent or null.
struct FfiAiRefine {
  std::string base_url;
  std::string api_key;
  std::string model;
  std::optional<std::string> instructions;
  bool operator==(const FfiAiRefine&) const = default;
};

// The thirteen keys in declared order (the order of the array form); absent and null alike are
// nullopt.
struct FfiRenderOptions {
  std::optional<std::string> image_path_prefix;
  std::optional<FfiTableFallback> table_fallback;
  std::optional<uint8_t> max_heading_level;
  std::optional<bool> include_frontmatter;
  std::optional<bool> preserve_line_breaks;
  std::optional<std::string> list_marker;
  std::optional<bool> escape_special_chars;
  std::optional<FfiCleanupPreset> cleanup_preset;
  std::optional<bool> refine;
  std::optional<uint32_t> line_width;
  std::optional<FfiPageMarkerStyle> page_markers;
  std::optional<FfiPageSelection> pages;
  std::optional<FfiAiRefine> ai_refine;
  bool operator==(const FfiRenderOptions&) const = default;
};

// Reads the whole text as FfiRenderOptions; a failure is the reader's message with its position.
ReadResult<FfiRenderOptions> read_render_options(std::string_view text);

// What the Markdown exports start from, and use as they are when no options text is given.
render::options::RenderOptions default_render_options();

// RenderOptions from its JSON form: the defaults with the given keys applied in declared order.
// Fails on a max_heading_level outside 1-6 (checked first) or a list_marker that is not exactly
// one character.
morvel_shared::Expected<render::options::RenderOptions, std::string> try_from(
    FfiRenderOptions options);

// The options of tavlo_to_markdown_with_options, from a text already accepted as UTF-8: kind 100
// with "invalid options_json: {}" on a reading or conversion failure.
morvel_shared::ffi::FfiResult<render::options::RenderOptions> render_options_from_json(
    std::string_view text);

}  // namespace tavlo::ffi
