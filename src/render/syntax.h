// Markdown syntax for model values: the escaper of special characters and styled text runs.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "tavlo/model/paragraph.h"

namespace tavlo::render::syntax {

// Backslash before every character that could start emphasis, a link, code or a table cell.
std::string escape_markdown(std::string_view text);

// Wraps the run in the markers of its style. `previous` and `next` are the characters directly
// around the run in the output (none at its edges); leading and trailing white space stays
// outside the markers.
std::string apply_text_style(std::string_view text, const model::TextStyle& style,
                             std::optional<char32_t> previous, std::optional<char32_t> next);

}  // namespace tavlo::render::syntax
