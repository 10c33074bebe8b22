/*
 * Answers whether a page number falls in a selection, checks a selection against the pages that
 * exist, and builds the clean-up presets. The membership test reports no errors, so a selection of
 * absent pages simply matches nothing there; the check has to run beforehand to turn that into an
 * error. The presets share no state, but the standard one is derived from the aggressive one.
 */
#include "tavlo/render/options.h"

#include <fmt/format.h>

#include <algorithm>

namespace tavlo::render::options {

namespace {

// Merges several lambdas into one callable, so that std::visit picks the one matching the
// alternative held.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;

}  // namespace

// A reversed range such as 5-3 includes no page. A listed selection is scanned linearly on each
// call.
bool PageSelection::includes(uint32_t page_number) const {
  return std::visit(
      Overload{
          [](const All&) { return true; },
          [&](const Range& r) { return r.from <= page_number && page_number <= r.to; },
          [&](const Pages& p) {
            return std::find(p.pages.begin(), p.pages.end(), page_number) != p.pages.end();
          },
      },
      value);
}

// A range needs only one existing page inside it: 3-10 passes for pages 1 to 5, while 6-10 fails
// and reports page 6. A list is stricter, failing at its first number that does not exist.
// Selecting all pages passes even when there are none.
Result<void> PageSelection::check(std::span<const uint32_t> existing) const {
  const auto count = static_cast<uint32_t>(existing.size());
  if (const auto* r = std::get_if<Range>(&value)) {
    if (r->to < r->from) {
      return Error::invalid_page_range(fmt::format("{}-{} ends before it starts", r->from, r->to));
    }
    if (existing.empty()) return Error::page_out_of_range(r->from, 0);
    const bool any = std::any_of(existing.begin(), existing.end(),
                                 [&](uint32_t n) { return r->from <= n && n <= r->to; });
    if (!any) return Error::page_out_of_range(r->from, count);
    return {};
  }
  if (const auto* p = std::get_if<Pages>(&value)) {
    // Both lists come from outside (a caller's list, a file's page tree): sort once rather than
    // scan the pages for every listed number.
    std::vector<uint32_t> sorted(existing.begin(), existing.end());
    std::sort(sorted.begin(), sorted.end());
    for (uint32_t n : p->pages) {
      if (!std::binary_search(sorted.begin(), sorted.end(), n)) {
        return Error::page_out_of_range(n, count);
      }
    }
  }
  return {};
}

Result<void> PageSelection::check_document(const model::Document& document) const {
  std::vector<uint32_t> numbers;
  numbers.reserve(document.pages.size());
  for (const auto& page : document.pages) numbers.push_back(page.number);
  return check(numbers);
}

CleanupOptions CleanupOptions::minimal() {
  CleanupOptions o;
  o.normalize_unicode = true;
  o.collapse_spaces = true;
  o.keep_frontmatter = true;
  return o;
}

// A step switched on in aggressive() is on here too unless it is cleared below.
CleanupOptions CleanupOptions::standard() {
  CleanupOptions o = aggressive();
  o.remove_toc_leaders = false;
  o.remove_private_use = false;
  return o;
}

CleanupOptions CleanupOptions::aggressive() {
  CleanupOptions o;
  o.normalize_unicode = true;
  o.normalize_bullets = true;
  o.remove_page_numbers = true;
  o.remove_toc_leaders = true;
  o.replace_ligatures = true;
  o.dehyphenate = true;
  o.remove_private_use = true;
  o.remove_replacement_chars = true;
  o.reflow_paragraphs = true;
  o.join_marker_lines = true;
  o.join_cjk_lines = true;
  o.collapse_spaces = true;
  o.keep_frontmatter = true;
  o.line_filter = true;
  o.max_consecutive_newlines = 2;
  return o;
}

}  // namespace tavlo::render::options
