// Parsing with cmark-gfm, and the mapping from its source positions back to byte offsets.
#pragma once

#include <cmark-gfm.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "morvel_shared/refine/cmark_guard.h"

namespace morvel_shared::refine::cmark {

// One parsed tree and all the memory cmark-gfm took for it (cmark_guard.h): when memory runs out
// inside cmark, the call throws std::bad_alloc and the tree's memory is still released whole by
// the destructor. Reading the tree's structure (types, children, positions) goes to cmark
// directly; what can allocate goes through the members here.
class Document {
 public:
  Document(Document&&) = default;
  Document& operator=(Document&&) = default;
  ~Document();

  cmark_node* get() const { return root_; }

  // Each pass over a tree has an iterator of its own, freed with the iterator.
  struct IterDeleter {
    void operator()(cmark_iter* it) const { cmark_iter_free(it); }
  };
  using Iter = std::unique_ptr<cmark_iter, IterDeleter>;
  Iter iter(cmark_node* root) const;

  // The node's text fields, empty when the node has none. They live as long as the tree.
  std::string_view literal(cmark_node* node) const;
  std::string_view url(cmark_node* node) const;
  std::string_view title(cmark_node* node) const;
  std::string_view fence_info(cmark_node* node) const;
  void set_url(cmark_node* node, const char* url) const;

 private:
  friend Document parse(std::string_view markdown);
  struct ArenaDeleter {
    void operator()(morvel_cmark_arena* arena) const;
  };
  Document();
  using TextGetter = morvel_cmark_status (*)(morvel_cmark_arena*, cmark_node*, const char**);
  // One of the guarded text getters, its failure thrown.
  std::string_view text_of(TextGetter getter, cmark_node* node) const;

  std::unique_ptr<morvel_cmark_arena, ArenaDeleter> arena_;
  cmark_node* root_ = nullptr;
};

// Parses with source positions and the tables and strikethrough extensions. Throws
// std::length_error for text longer than cmark-gfm's buffers take.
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
