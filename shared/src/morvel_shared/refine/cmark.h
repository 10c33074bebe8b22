// Parsing with cmark-gfm, and the mapping from its source positions back to byte offsets.
#pragma once

#include <cmark-gfm.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace morvel_shared::refine::cmark {

struct NodeDeleter {
  void operator()(cmark_node* n) const { cmark_node_free(n); }
};
using Document = std::unique_ptr<cmark_node, NodeDeleter>;

// Parses with source positions and the tables and strikethrough extensions.
Document parse(std::string_view markdown);

// Byte offsets of the starts of the text's lines, for turning (line, column) into offsets.
class LineIndex {
 public:
  explicit LineIndex(std::string_view text);
  // Offset of the 1-based line and byte column; none when it lies outside the text.
  std::optional<size_t> offset(int line, int column) const;
  // Offset of the start of the 1-based line; the text's end for the line after the last.
  std::optional<size_t> line_start(int line) const;

 private:
  std::string_view text_;
  std::vector<size_t> starts_;
};

bool is_type(cmark_node* node, std::string_view type_name);

}  // namespace morvel_shared::refine::cmark
