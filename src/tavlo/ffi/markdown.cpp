// The document, or one page of it, as Markdown or plain text. Every call builds its own render
// options and renderer and only reads the handle.
#include "tavlo/render/markdown.h"

#include <atomic>
#include <memory>
#include <string>
#include <utility>

#include "fmt/format.h"
#include "morvel_shared/ffi.h"
#include "tavlo/ffi/document.h"
#include "tavlo/ffi/error.h"
#include "tavlo/ffi/export.h"
#include "tavlo/ffi/render_options.h"
#include "tavlo/render/options.h"
#include "tavlo/render/text.h"

namespace {

namespace ffi = morvel_shared::ffi;
using tavlo::model::Document;
using tavlo::model::Page;
using tavlo::render::markdown::MarkdownRenderer;
using tavlo::render::options::PageMarkerStyle;
using tavlo::render::options::RenderOptions;

// The bits of the Markdown flag word. 0x02 and 0x04 are accepted and change nothing.
constexpr uint32_t kFrontmatter = 0x01;
constexpr uint32_t kPageMarkers = 0x08;
constexpr uint32_t kRefine = 0x10;
constexpr uint32_t kNoEscaping = 0x20;
constexpr uint32_t kDefinedFlags = 0x3f;

using tavlo::ffi::document_text;
using tavlo::ffi::null_document;

ffi::FfiResult<RenderOptions> options_from_flags(uint32_t flags) {
  if ((flags & ~kDefinedFlags) != 0) {
    return ffi::invalid_argument(fmt::format("unknown flag bits {:#x} (this library defines {:#x})",
                                             flags & ~kDefinedFlags, kDefinedFlags));
  }
  RenderOptions options = tavlo::ffi::default_render_options();
  if (flags & kFrontmatter) options.include_frontmatter = true;
  if (flags & kPageMarkers) options.page_markers = PageMarkerStyle::Comment;
  if (flags & kRefine) options.refine = true;
  if (flags & kNoEscaping) options.escape_special_chars = false;
  return options;
}

// The selection is checked against the document first; the writer itself cannot fail. Page
// numbers are those `judged` across the whole document (null: across `document`).
ffi::FfiResult<char*> markdown_of(const Document& document, const RenderOptions& options,
                                  const tavlo::render::margins::PageNumbers* judged) {
  MarkdownRenderer renderer(options.clone());
  if (auto checked = options.pages.check_document(document); !checked) {
    return tavlo::ffi::ffi_err(checked.error());
  }
  auto markdown = renderer.render_internal(document, judged);
  if (!markdown) return tavlo::ffi::ffi_err(std::move(markdown).error());
  return ffi::into_c_string(*markdown);
}

// The page with this number (never a position); a negative number matches none.
ffi::FfiResult<const Page*> find_page(const Document& document, int32_t page) {
  for (const Page& candidate : document.pages) {
    if (page >= 0 && candidate.number == static_cast<uint32_t>(page)) return &candidate;
  }
  return ffi::ErrorPair{
      14, fmt::format("page {} out of range (document has {} pages)", page, document.pages.size())};
}

}  // namespace

extern "C" {

char* tavlo_to_markdown(const TavloDocument* doc, uint32_t flags) {
  return document_text(doc, [&](const Document& document) -> ffi::FfiResult<char*> {
    auto options = options_from_flags(flags);
    if (!options) return options.error();
    return markdown_of(document, *options, nullptr);
  });
}

char* tavlo_to_markdown_with_options(const TavloDocument* doc, const char* options_json) {
  return document_text(doc, [&](const Document& document) -> ffi::FfiResult<char*> {
    if (options_json == nullptr) {
      return markdown_of(document, tavlo::ffi::default_render_options(), nullptr);
    }
    auto text = ffi::c_str_utf8(options_json);
    if (!text) return text.error();
    auto options = tavlo::ffi::render_options_from_json(*text);
    if (!options) return options.error();
    return markdown_of(document, *options, nullptr);
  });
}

char* tavlo_to_text(const TavloDocument* doc) {
  return document_text(doc, [&](const Document& document) -> ffi::FfiResult<char*> {
    auto text = tavlo::render::text::to_text(document, tavlo::ffi::default_render_options());
    if (!text) return tavlo::ffi::ffi_err(std::move(text).error());
    return ffi::into_c_string(*text);
  });
}

char* tavlo_page_to_markdown(const TavloDocument* doc, int32_t page, uint32_t flags) {
  return document_text(doc, [&](const Document& document) -> ffi::FfiResult<char*> {
    // The page comes first: a missing page is reported even when the flags are also wrong.
    auto found = find_page(document, page);
    if (!found) return found.error();
    auto options = options_from_flags(flags);
    if (!options) return options.error();
    // Empty metadata, so front matter shows "pages: 0" and no form fields follow the page.
    Document one_page;
    one_page.pages.push_back(**found);
    return markdown_of(one_page, *options, &tavlo::ffi::page_numbers_of(*doc));
  });
}

char* tavlo_page_to_text(const TavloDocument* doc, int32_t page) {
  return document_text(doc, [&](const Document& document) -> ffi::FfiResult<char*> {
    auto found = find_page(document, page);
    if (!found) return found.error();
    // Neither cleaned nor trimmed: the page's text as the model holds it.
    return ffi::into_c_string((*found)->plain_text());
  });
}

}  // extern "C"
