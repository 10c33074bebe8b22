/*
 * Gathers the text of blocks and pages and drops spare capacity, choosing the work by each block's
 * variant alternative.
 */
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
  // Raw blocks count for the character statistics (Block::append_plain_text) but are not page
  // text.
  std::string out;
  // The shared template picks the blocks and places separators; the offsets it reports are not
  // needed here.
  append_plain_text(out, [](size_t, size_t) {});
  return out;
}

void shrink_to_fit(Page& page) {
  // Comes before the loop because reallocation would invalidate references to the blocks.
  page.elements.shrink_to_fit();
  for (Block& block : page.elements) {
    if (auto* paragraph = std::get_if<Paragraph>(&block.value)) {
      shrink_to_fit(*paragraph);
    } else if (auto* table = std::get_if<Table>(&block.value)) {
      shrink_to_fit(*table);
    } else if (auto* raw = std::get_if<RawBlock>(&block.value)) {
      raw->content.shrink_to_fit();
    }
  }
  page.images.shrink_to_fit();
  // Shrinking the vector leaves its elements' own buffers as they were, so these are shrunk one by
  // one.
  for (auto& [key, resource] : page.images) {
    key.shrink_to_fit();
    resource.data.shrink_to_fit();
  }
  page.unreadable_fonts.shrink_to_fit();
}

}  // namespace tavlo::model
