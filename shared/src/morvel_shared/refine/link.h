// Link and image destinations in one spelling: forward slashes, no doubled separators.
#pragma once

#include <cmark-gfm.h>

#include <string>
#include <string_view>

#include "morvel_shared/refine/cmark.h"

namespace morvel_shared::refine::link {

// Relative paths get forward slashes and single separators. URLs with an authority ("://", or
// starting "//") and anything that starts with a URI scheme ("mailto:", "data:", ...) are left
// alone; a single letter before the colon is a Windows drive, not a scheme.
std::string normalize(std::string_view destination);

// Normalises the destination of a link or image node; other nodes are left alone.
void rewrite_event(const cmark::Document& doc, cmark_node* node);

}  // namespace morvel_shared::refine::link
