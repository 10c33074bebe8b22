// The Markdown writer: YAML front matter, page markers, the blocks of the selected pages, a
// closing section of form fields, then clean-up, trimming and the optional refinement passes.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "morvel_shared/ai/config.h"
#include "morvel_shared/expected.h"
#include "tavlo/error.h"
#include "tavlo/model/document.h"
#include "tavlo/render/margins.h"
#include "tavlo/render/options.h"

namespace tavlo::render::markdown {

// Why the AI pass failed: the display message of the AI client's error.
struct AiRefineFailure {
  std::string message;
};

// The two passes that may run over finished Markdown. They live in other modules (the
// deterministic refinement and the AI client); the writer reaches them only through these hooks,
// which the library wires once and tests replace with fakes.
struct RefinementHooks {
  // Deterministic refinement; never fails.
  std::function<std::string(std::string_view markdown)> refine;
  // AI clean-up: the revised Markdown, or the failure.
  std::function<morvel_shared::Expected<std::string, AiRefineFailure>(
      const morvel_shared::ai::config::AiConfig& config, std::string_view markdown,
      std::optional<std::string> instructions)>
      ai_refine;
};

// Replaces the hooks for every later rendering and returns the previous ones. By default the
// deterministic refinement is installed and the AI pass is not. Unset hooks leave the text as it
// is (refine) or count as a failure of the AI pass.
RefinementHooks set_refinement_hooks(RefinementHooks hooks);

class MarkdownRenderer {
 public:
  // What was written, counted only with the collect_stats option.
  struct Stats {
    uint32_t pages = 0;
    uint32_t paragraphs = 0;
    uint32_t tables = 0;
    uint32_t images = 0;
    uint32_t list_items = 0;
    uint32_t headings = 0;
    uint32_t horizontal_rules = 0;
    bool operator==(const Stats&) const = default;
  };

  explicit MarkdownRenderer(options::RenderOptions options) : options_(std::move(options)) {}

  // The Markdown of the pages the options select. The page selection is the caller's to check
  // first (PageSelection::check_document); writing itself does not fail.
  Result<std::string> render_internal(const model::Document& document);
  // The same, with the page numbers `judged` across the pages of the document that `document` was
  // taken from rather than across `document`'s own pages (null: across its own): one page written
  // alone loses the page number its document shows it to have, and keeps a lone number that its
  // document shows to be text.
  Result<std::string> render_internal(const model::Document& document,
                                      const margins::PageNumbers* judged);

  // Appends the inline items of one paragraph. `may_hold_tilde` false: no run or link text holds
  // a tilde, which spares looking for one.
  void render_inline_content(std::string& out, const std::vector<model::InlineContent>& items,
                             bool may_hold_tilde = true);

  const options::RenderOptions& options() const { return options_; }
  const Stats& stats() const { return stats_; }

 private:
  // `escape_lines` off writes a page number's line as it stands ("- 3 -"), for the clean-up to
  // take out.
  void render_block(std::string& out, const model::Block& block, bool escape_lines = true);
  // The inline items of a paragraph, a heading's (`heading`) or a list item's, their lines kept
  // from opening blocks of their own when escaping is on and `escape_lines`.
  void render_text(std::string& out, const std::vector<model::InlineContent>& items, bool heading,
                   bool escape_lines, bool may_hold_tilde);
  void count(uint32_t Stats::*counter) {
    if (options_.collect_stats) ++(stats_.*counter);
  }

  options::RenderOptions options_;
  Stats stats_;
};

}  // namespace tavlo::render::markdown
