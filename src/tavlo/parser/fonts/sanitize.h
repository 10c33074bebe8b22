// Removal of control characters from text decoded out of a PDF, before anything downstream sees
// it.
#pragma once

#include <string>

namespace tavlo::parser::sanitize {

// Drops the C0 controls except tab, line feed and carriage return, DELETE and the C1 controls
// (U+0080..U+009F) from a UTF-8 text. The text is edited in its own storage; a text without such
// characters comes back untouched. Never fails.
std::string sanitize_extracted_text(std::string text);
// The same, in place: every text-showing operation's text passes here, mostly a few bytes long,
// and moving such a text in and out copied it twice.
void drop_controls(std::string& text);

}  // namespace tavlo::parser::sanitize
