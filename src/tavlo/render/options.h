// Settings of the Markdown and plain-text writers and of the clean-up pipeline, and the page
// selection shared by the writers and the page extraction pipeline.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "morvel_shared/ai/config.h"
#include "tavlo/error.h"
#include "tavlo/model/document.h"

namespace tavlo::render::options {

// Which pages a writer renders or the pipeline parses. Page numbers are the pages' own 1-based
// `number`s, not positions in the page list.
struct PageSelection {
  struct All {
    bool operator==(const All&) const = default;
  };
  // Inclusive at both ends.
  struct Range {
    uint32_t from = 0;
    uint32_t to = 0;
    bool operator==(const Range&) const = default;
  };
  // In the caller's order; duplicates allowed.
  struct Pages {
    std::vector<uint32_t> pages;
    bool operator==(const Pages&) const = default;
  };
  using Value = std::variant<All, Range, Pages>;
  Value value;

  static PageSelection all() { return {All{}}; }
  static PageSelection range(uint32_t from, uint32_t to) { return {Range{from, to}}; }
  static PageSelection pages(std::vector<uint32_t> numbers) { return {Pages{std::move(numbers)}}; }

  bool includes(uint32_t page_number) const;
  // Validates the selection against the page numbers that exist (in page order).
  Result<void> check(std::span<const uint32_t> existing) const;
  // `check` over the numbers of the document's pages.
  Result<void> check_document(const model::Document& document) const;

  bool operator==(const PageSelection&) const = default;
};

enum class PageMarkerStyle : uint8_t { None = 0, Comment = 1 };

// Ascii is written exactly like Markdown.
enum class TableFallback : uint8_t { Markdown = 0, Html = 1, Ascii = 2 };

// Each switch turns one step of the clean-up pipeline on.
struct CleanupOptions {
  bool normalize_unicode = false;
  bool normalize_bullets = false;
  bool remove_page_numbers = false;
  bool remove_toc_leaders = false;
  bool replace_ligatures = false;
  bool dehyphenate = false;
  bool remove_private_use = false;
  bool remove_replacement_chars = false;
  bool reflow_paragraphs = false;
  bool join_marker_lines = false;
  bool join_cjk_lines = false;
  bool collapse_spaces = false;
  bool keep_frontmatter = false;
  bool line_filter = false;
  uint8_t max_consecutive_newlines = 0;  // 0: runs of newlines are left as they are

  // The presets named after the JSON values that select them ("none" is no CleanupOptions).
  static CleanupOptions minimal();
  static CleanupOptions standard();
  static CleanupOptions aggressive();

  bool operator==(const CleanupOptions&) const = default;
};

struct AiRefineOptions {
  morvel_shared::ai::config::AiConfig config;
  std::optional<std::string> instructions;  // appended to the fixed refinement prompt
  bool operator==(const AiRefineOptions&) const = default;
};

// Whoever builds one keeps max_heading_level in 1..=6; the writers rely on it.
struct RenderOptions {
  // Written directly before the resource identifier of every image destination.
  std::string image_path_prefix;
  std::optional<AiRefineOptions> ai_refine;
  PageSelection pages = PageSelection::all();
  char32_t list_marker = U'-';  // marker of every unordered list item
  uint32_t line_width = 0;      // carried for the JSON option; no writer reads it
  bool include_frontmatter = false;
  bool preserve_line_breaks = false;
  bool escape_special_chars = true;
  bool refine = false;
  bool collect_stats = false;
  PageMarkerStyle page_markers = PageMarkerStyle::None;
  TableFallback table_fallback = TableFallback::Markdown;
  std::optional<CleanupOptions> cleanup = CleanupOptions::standard();
  uint8_t max_heading_level = 6;

  RenderOptions clone() const { return *this; }
  bool operator==(const RenderOptions&) const = default;
};

}  // namespace tavlo::render::options
