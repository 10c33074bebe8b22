// Deterministic clean-up of rendered Markdown, without any network use: the front matter loses
// repeated entries, pipe tables get their missing delimiter rows and wide enough headers, link
// destinations get one spelling, headings get identifiers, and the text is written back in one
// CommonMark style.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace morvel_shared::refine {

// Never fails on any text: text it cannot handle comes back unchanged, and so does text whose
// blocks or inlines nest deeper than `max_nesting_depth` (the writer recurses once per level).
// Throws std::bad_alloc when memory runs out.
std::string refine(std::string_view markdown, size_t max_nesting_depth);

// The identifier a heading with this plain text gets before numbering: lower case, letters,
// digits, "-" and "_" kept, blanks turned into "-"; "section" when nothing is left.
std::string heading_base_id(std::string_view heading_text);

}  // namespace morvel_shared::refine
