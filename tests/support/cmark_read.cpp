/*
 * Parses Markdown into a cmark-gfm tree and walks it recursively in three ways: as an outline, as
 * plain text and as a list of links. Each public function parses afresh and owns its tree through
 * Doc, and the walkers append copies to a caller's string or vector, so results outlive the tree.
 * The outline comes from two functions that call each other: outline writes one node, children
 * joins what lies inside it.
 */
#include "support/cmark_read.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include <memory>
#include <stdexcept>

namespace tavlo_test {

namespace {

struct DocDeleter {
  void operator()(cmark_node* n) const { cmark_node_free(n); }
};
using Doc = std::unique_ptr<cmark_node, DocDeleter>;

Doc parse(std::string_view markdown) {
  // Has to come before the lookups below, which find only registered extensions.
  cmark_gfm_core_extensions_ensure_registered();
  cmark_parser* parser = cmark_parser_new(CMARK_OPT_DEFAULT);
  for (const char* name : {"table", "strikethrough", "autolink"}) {
    cmark_syntax_extension* ext = cmark_find_syntax_extension(name);
    if (ext == nullptr) throw std::runtime_error("cmark-gfm extension missing");
    cmark_parser_attach_syntax_extension(parser, ext);
  }
  cmark_parser_feed(parser, markdown.data(), markdown.size());
  // The finished tree belongs to the caller, so it stays valid once the parser is freed.
  Doc doc(cmark_parser_finish(parser));
  cmark_parser_free(parser);
  return doc;
}

std::string literal(cmark_node* n) {
  const char* s = cmark_node_get_literal(n);
  return s ? s : "";
}

void outline(cmark_node* n, std::string& out);

void children(cmark_node* n, std::string& out) {
  // Gathers neighbouring text and soft breaks, and is written out before any other child to keep
  // document order: "a **b** c" gives a strong{b} c.
  std::string pending_text;
  for (cmark_node* c = cmark_node_first_child(n); c; c = cmark_node_next(c)) {
    const std::string type = cmark_node_get_type_string(c);
    if (type == "text") {
      pending_text += literal(c);
      continue;
    }
    if (type == "softbreak") {
      pending_text += ' ';
      continue;
    }
    out += pending_text;
    pending_text.clear();
    outline(c, out);
  }
  out += pending_text;
}

void outline(cmark_node* n, std::string& out) {
  std::string type = cmark_node_get_type_string(n);
  if (type == "paragraph") type = "p";
  // Header and body rows read alike in the outline.
  if (type == "table_row" || type == "table_header") type = "row";
  if (type == "table_cell") type = "cell";
  if (type == "html_inline") type = "html";
  if (type == "heading") type += std::to_string(cmark_node_get_heading_level(n));
  out += type;
  if (type == "link" || type == "image") {
    out += '<';
    out += cmark_node_get_url(n) ? cmark_node_get_url(n) : "";
    const char* title = cmark_node_get_title(n);
    if (title && *title) {
      out += " \"";
      out += title;
      out += '"';
    }
    out += '>';
  }
  out += '{';
  // These nodes hold their content as a literal, not as children. Inline HTML is matched by its
  // new name, since `type` was shortened above.
  if (type == "code" || type == "html" || type == "code_block" || type == "html_block") {
    out += literal(n);
  } else {
    children(n, out);
  }
  out += '}';
}

void text_of(cmark_node* n, std::string& out) {
  const std::string type = cmark_node_get_type_string(n);
  if (type == "text" || type == "code" || type == "html_inline" || type == "code_block" ||
      type == "html_block") {
    out += literal(n);
  } else if (type == "softbreak" || type == "linebreak") {
    out += ' ';
  }
  for (cmark_node* c = cmark_node_first_child(n); c; c = cmark_node_next(c)) text_of(c, out);
  // Ends a block's line once, however deep the nesting: for a list item holding "a", the paragraph
  // adds the line feed, and the item and list around it find it there and add none. Blocks without
  // children get none here.
  if (cmark_node_first_child(n) && type != "document" && type != "text" &&
      (cmark_node_get_type(n) & CMARK_NODE_TYPE_MASK) == CMARK_NODE_TYPE_BLOCK) {
    if (out.empty() || out.back() != '\n') out += '\n';
  }
}

void links_of(cmark_node* n, std::vector<ReadLink>& out) {
  if (cmark_node_get_type(n) == CMARK_NODE_LINK) {
    const char* url = cmark_node_get_url(n);
    std::string text;
    text_of(n, text);
    out.push_back({url ? url : "", text});
    // The text inside was already gathered by text_of, and Markdown links do not nest, so the walk
    // stops here.
    return;
  }
  for (cmark_node* c = cmark_node_first_child(n); c; c = cmark_node_next(c)) links_of(c, out);
}

}  // namespace

std::vector<ReadLink> cmark_links(std::string_view markdown) {
  Doc doc = parse(markdown);
  std::vector<ReadLink> out;
  links_of(doc.get(), out);
  return out;
}

std::string cmark_outline(std::string_view markdown) {
  Doc doc = parse(markdown);
  std::string out;
  // Starts at the children, so the outline has no document{} around it.
  children(doc.get(), out);
  return out;
}

std::string cmark_text(std::string_view markdown) {
  Doc doc = parse(markdown);
  std::string out;
  text_of(doc.get(), out);
  return out;
}

}  // namespace tavlo_test
