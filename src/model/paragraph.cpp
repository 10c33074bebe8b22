/*
 * Wraps a string in a paragraph of one default-styled run, even when empty.
 */
#include "tavlo/model/paragraph.h"

namespace tavlo::model {

Paragraph Paragraph::with_text(std::string text) {
  Paragraph p;
  p.content.emplace_back(TextRun{std::move(text), TextStyle{}});
  return p;
}

}  // namespace tavlo::model
