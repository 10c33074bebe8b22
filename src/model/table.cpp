/*
 * Wraps a string in a cell holding one paragraph, built by Paragraph::with_text.
 */
#include "tavlo/model/table.h"

namespace tavlo::model {

TableCell TableCell::text(std::string text) {
  TableCell cell;
  cell.content.push_back(Paragraph::with_text(std::move(text)));
  return cell;
}

}  // namespace tavlo::model
