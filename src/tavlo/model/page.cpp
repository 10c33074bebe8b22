#include "tavlo/model/page.h"

namespace tavlo::model {

void Block::append_plain_text(std::string& buffer) const {
  if (const auto* paragraph = std::get_if<Paragraph>(&value)) {
    buffer += paragraph->plain_text();
  } else if (const auto* table = std::get_if<Table>(&value)) {
    buffer += table->plain_text();
  } else if (const auto* raw = std::get_if<RawBlock>(&value)) {
    buffer += raw->content;
  }
}

std::string Page::plain_text() const {
  // Raw blocks count for the character statistics (append_plain_text) but are not page text.
  std::string out;
  bool first = true;
  for (const Block& block : elements) {
    const auto* paragraph = std::get_if<Paragraph>(&block.value);
    const auto* table = std::get_if<Table>(&block.value);
    if (paragraph == nullptr && table == nullptr) continue;
    if (!first) out += "\n\n";
    first = false;
    out += paragraph != nullptr ? paragraph->plain_text() : table->plain_text();
  }
  return out;
}

}  // namespace tavlo::model
