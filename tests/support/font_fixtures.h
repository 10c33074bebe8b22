// Test helper: loads a fixture PDF and finds the font dictionaries of its first page.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "tavlo/parser/raw/document.h"

namespace tavlo_test {

inline std::optional<tavlo::parser::raw::RawDocument> load_font_fixture(const std::string& name) {
  const auto bytes = read_file(fixture_path("font/" + name));
  if (!bytes) return std::nullopt;
  auto doc = tavlo::parser::raw::RawDocument::load_with_password(*bytes, std::nullopt);
  if (!doc) return std::nullopt;
  return std::move(*doc);
}

// The font dictionary named `resource` in the first page's /Resources /Font.
inline const tavlo::parser::raw::PdfDict* page_font(const tavlo::parser::raw::RawDocument& doc,
                                                    const std::string& resource) {
  auto pages = doc.scan_page_tree().pages;
  if (pages.empty()) return nullptr;
  const auto* page = doc.get(pages.begin()->second);
  if (!page || !page->dict_of()) return nullptr;
  const auto* resources = page->dict_of()->get("Resources");
  if (!resources) return nullptr;
  const auto* res = doc.resolve(*resources).dict_of();
  const auto* fonts = res ? res->get("Font") : nullptr;
  if (!fonts) return nullptr;
  const auto* font_dict = doc.resolve(*fonts).dict_of();
  const auto* font = font_dict ? font_dict->get(resource) : nullptr;
  return font ? doc.resolve(*font).as_dict() : nullptr;
}

// The first /DescendantFonts entry of a composite font.
inline const tavlo::parser::raw::PdfDict* descendant_of(const tavlo::parser::raw::RawDocument& doc,
                                                        const tavlo::parser::raw::PdfDict& font) {
  const auto* stored = font.get("DescendantFonts");
  const auto* array = stored ? doc.resolve(*stored).as_array() : nullptr;
  if (!array || array->items.empty()) return nullptr;
  return doc.resolve(array->items.front()).dict_of();
}

}  // namespace tavlo_test
