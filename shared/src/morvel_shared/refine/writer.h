// Writes a cmark-gfm tree back as CommonMark in one fixed style: ATX headings with attribute
// blocks, "*" bullets, four-backtick fences, "*" and "**" emphasis, pipe tables. Text is escaped
// so that it reads back as the same text.
#pragma once

#include <cmark-gfm.h>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "morvel_shared/refine/cmark.h"

namespace morvel_shared::refine::writer {

// The attribute block written after a heading's text: "{ #id .class key=value }".
struct HeadingAttributes {
  std::optional<std::string> id;
  std::vector<std::string> classes;
  std::vector<std::pair<std::string, std::optional<std::string>>> attributes;
  bool operator==(const HeadingAttributes&) const = default;
};

// A reference-style link definition met while writing, in the order met.
struct ReferenceDefinition {
  std::string label;
  std::string destination;
  std::string title;
  bool operator==(const ReferenceDefinition&) const = default;
};

struct Input {
  const cmark::Document* document = nullptr;
  // The text the tree was parsed from and its line index: reference links and autolinks are
  // told apart from inline links by their source.
  std::string_view source;
  const cmark::LineIndex* lines = nullptr;
  // Attribute blocks of headings, keyed by heading node.
  const std::map<cmark_node*, HeadingAttributes>* headings = nullptr;
  // Deeper trees are not written.
  size_t max_nesting_depth = 0;
};

struct Output {
  std::string text;  // no final line feed
  std::vector<ReferenceDefinition> definitions;
};

// None when the tree nests deeper than the writer follows. The text is written into `buffer`
// (cleared first), so that a caller that hands back the text of an earlier call keeps its memory.
std::optional<Output> write(const Input& input, std::string buffer = {});

}  // namespace morvel_shared::refine::writer
