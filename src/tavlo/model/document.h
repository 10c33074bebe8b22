// The result of one extraction: metadata, pages, outline, quality report and form fields.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tavlo/model/datetime.h"
#include "tavlo/model/form.h"
#include "tavlo/model/page.h"
#include "tavlo/model/quality.h"

namespace tavlo::model {

struct Metadata {
  std::optional<std::string> title;
  std::optional<std::string> author;
  std::optional<std::string> subject;
  std::optional<std::string> keywords;
  std::optional<std::string> creator;
  std::optional<std::string> producer;
  std::optional<UtcDateTime> created;
  std::optional<UtcDateTime> modified;
  std::string pdf_version;
  uint32_t page_count = 0;
  bool encrypted = false;
  bool tagged = false;

  // Deep copy of all twelve fields.
  Metadata clone() const { return *this; }
  // The YAML front matter of a Markdown rendering: title, author, keywords (when not blank) and
  // the page count between two "---" lines.
  std::string to_yaml_frontmatter() const;
  bool operator==(const Metadata&) const = default;
};

struct OutlineItem {
  std::string title;
  std::optional<uint32_t> page;  // 1-based target page, absent when unresolved
  uint8_t level = 0;             // 0 for top-level items
  std::vector<OutlineItem> children;
  bool operator==(const OutlineItem&) const = default;
};

namespace document {
// A value for a double-quoted YAML scalar: backslash, double quote and line feed escaped.
std::string escape_yaml(std::string_view text);

struct Outline {
  std::vector<OutlineItem> items;
  bool operator==(const Outline&) const = default;
};
}  // namespace document

struct Document {
  Metadata metadata;
  std::vector<Page> pages;
  std::optional<document::Outline> outline;
  ExtractionQuality extraction_quality;
  std::vector<FormField> form_fields;

  // Every page's plain text joined by a blank line.
  std::string plain_text() const;

  // Calls visit(page number, index, table) for each table block, pages and blocks in order; the
  // index counts the tables of one page from 1.
  template <class Visit>
  void tables(Visit&& visit) const {
    for (const Page& page : pages) {
      size_t index = 0;
      for (const Block& block : page.elements) {
        if (const auto* table = std::get_if<Table>(&block.value)) {
          visit(page.number, ++index, static_cast<const Table&>(*table));
        }
      }
    }
  }
  bool operator==(const Document&) const = default;
};

}  // namespace tavlo::model
