/*
 * Joins the pages' texts in order, an empty page still adding its separator.
 */
#include "tavlo/model/document.h"

namespace tavlo::model {

std::string Document::plain_text() const {
  std::string out;
  for (size_t i = 0; i < pages.size(); ++i) {
    if (i > 0) out += "\n\n";
    out += pages[i].plain_text();
  }
  return out;
}

}  // namespace tavlo::model
