// The text pass's q/Q stack entry: the current font and the text state parameters. The text
// matrices are not part of it (q and Q never save them).
#pragma once

#include <string>

#include "tavlo/parser/content/text_state.h"
#include "tavlo/parser/layout/text_span.h"

namespace tavlo::parser::layout {

struct TextState {
  std::string font;    // resource name of the current font (the name operand of the last Tf)
  FontName base_font;  // base font name of the current font
  text_state::TextParams params;
  bool bold = false;  // the current font's declared flags
  bool italic = false;
  bool operator==(const TextState&) const = default;
};

}  // namespace tavlo::parser::layout
