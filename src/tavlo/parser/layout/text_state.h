// The text pass's q/Q stack entry: the current font and the text state parameters. The text
// matrices are not part of it (q and Q never save them).
#pragma once

#include <optional>
#include <string>

#include "tavlo/parser/content/text_state.h"
#include "tavlo/parser/layout/text_span.h"
#include "tavlo/parser/raw/pdf_object.h"

namespace tavlo::parser::layout {

struct TextState {
  std::string font;  // resource name of the current font (the name operand of the last Tf)
  // The form whose resources that Tf named the font in (none: the page's). A form painted after
  // it that sets no font of its own shows its text in this font, as viewers do, not in whatever
  // its own resources call by the same name.
  std::optional<raw::ObjectId> font_owner;
  FontName base_font;  // base font name of the current font
  text_state::TextParams params;
  bool bold = false;  // the current font's declared flags
  bool italic = false;
  bool operator==(const TextState&) const = default;
};

}  // namespace tavlo::parser::layout
