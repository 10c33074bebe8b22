#include "morvel_shared/refine/cmark.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>

#include <stdexcept>

namespace morvel_shared::refine::cmark {

Document parse(std::string_view markdown) {
  // The registration sets a global flag without a lock; several threads may render at once.
  static const bool registered = [] {
    cmark_gfm_core_extensions_ensure_registered();
    return true;
  }();
  (void)registered;
  std::unique_ptr<cmark_parser, void (*)(cmark_parser*)> parser(
      cmark_parser_new(CMARK_OPT_SOURCEPOS), cmark_parser_free);
  if (!parser) throw std::bad_alloc();
  for (const char* name : {"table", "strikethrough"}) {
    cmark_syntax_extension* ext = cmark_find_syntax_extension(name);
    if (ext == nullptr) throw std::runtime_error("cmark-gfm extension missing");
    cmark_parser_attach_syntax_extension(parser.get(), ext);
  }
  cmark_parser_feed(parser.get(), markdown.data(), markdown.size());
  Document doc(cmark_parser_finish(parser.get()));
  if (!doc) throw std::bad_alloc();
  return doc;
}

LineIndex::LineIndex(std::string_view text) : text_(text) {
  starts_.push_back(0);
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') starts_.push_back(i + 1);
  }
}

std::optional<size_t> LineIndex::line_start(int line) const {
  if (line < 1) return std::nullopt;
  const auto index = static_cast<size_t>(line - 1);
  if (index < starts_.size()) return starts_[index];
  if (index == starts_.size()) return text_.size();
  return std::nullopt;
}

std::optional<size_t> LineIndex::offset(int line, int column) const {
  const auto start = line_start(line);
  if (!start || column < 1) return std::nullopt;
  const size_t at = *start + static_cast<size_t>(column - 1);
  if (at >= text_.size()) return std::nullopt;
  return at;
}

bool is_type(cmark_node* node, std::string_view type_name) {
  const char* name = cmark_node_get_type_string(node);
  return name != nullptr && type_name == name;
}

}  // namespace morvel_shared::refine::cmark
