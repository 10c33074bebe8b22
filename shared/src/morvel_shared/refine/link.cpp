/*
 * Rewrites link and image destinations in the parsed tree, so that whatever later reads the tree
 * sees the normalised form. Destinations recognised as URLs are returned before any character is
 * touched.
 */
#include "morvel_shared/refine/link.h"

#include "morvel_shared/refine/cmark.h"

namespace morvel_shared::refine::link {

namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// scheme = ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ) ":", two characters at least.
bool starts_with_scheme(std::string_view d) {
  if (d.empty() || !is_alpha(d[0])) return false;
  size_t i = 1;
  while (i < d.size() && (is_alpha(d[i]) || (d[i] >= '0' && d[i] <= '9') || d[i] == '+' ||
                          d[i] == '-' || d[i] == '.')) {
    ++i;
  }
  // `i` is the scheme's length: "mailto:x" stops at 6 and passes, "C:/x" stops at 1 and is treated
  // as a path.
  return i < d.size() && d[i] == ':' && i >= 2;
}

}  // namespace

std::string normalize(std::string_view destination) {
  if (destination.find("://") != std::string_view::npos || destination.starts_with("//") ||
      starts_with_scheme(destination)) {
    return std::string(destination);
  }
  std::string out;
  out.reserve(destination.size());
  for (char c : destination) {
    if (c == '\\') c = '/';
    // Comparing after the backslash is converted lets mixed runs collapse too: "a\/b" becomes
    // "a/b".
    if (c == '/' && !out.empty() && out.back() == '/') continue;
    out += c;
  }
  return out;
}

void rewrite_event(const cmark::Document& doc, cmark_node* node) {
  const cmark_node_type type = cmark_node_get_type(node);
  if (type != CMARK_NODE_LINK && type != CMARK_NODE_IMAGE) return;
  const std::string normalized = normalize(doc.url(node));
  doc.set_url(node, normalized.c_str());
}

}  // namespace morvel_shared::refine::link
