/*
 * Joins page texts into one plain text and writes metadata as YAML front matter with escaped
 * string values.
 */
#include "tavlo/model/document.h"

#include <fmt/format.h>

#include "morvel_shared/utf8.h"

namespace tavlo::model {

std::string Document::plain_text() const {
  std::string out;
  for (size_t i = 0; i < pages.size(); ++i) {
    // An empty page keeps its separator: pages "a", "" and "b" give four line feeds between a and
    // b.
    if (i > 0) out += "\n\n";
    out += pages[i].plain_text();
  }
  return out;
}

namespace document {

std::string escape_yaml(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // One pass over the input, so added backslashes are not escaped again.
  for (char ch : text) {
    switch (ch) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\n':
        out += "\\n";
        break;
      default:
        out += ch;
    }
  }
  return out;
}

}  // namespace document

std::string Metadata::to_yaml_frontmatter() const {
  std::string out = "---\n";
  if (title) out += "title: \"" + document::escape_yaml(*title) + "\"\n";
  if (author) out += "author: \"" + document::escape_yaml(*author) + "\"\n";
  // Trimming only decides whether the line appears; the untrimmed text is written.
  if (keywords && !morvel_shared::utf8::trim(*keywords).empty()) {
    out += "keywords: \"" + document::escape_yaml(*keywords) + "\"\n";
  }
  out += fmt::format("pages: {}\n", page_count);
  out += "---\n";
  return out;
}

}  // namespace tavlo::model
