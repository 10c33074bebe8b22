#include "tavlo/parser/fonts/sanitize.h"

#include <cstddef>
#include <cstdint>

namespace tavlo::parser::sanitize {

namespace {

// Number of bytes of the control character starting at `i`, or 0 when the character there is
// kept. C1 controls are the two-byte sequences C2 80..C2 9F; a C2 byte is always a lead byte,
// so this test cannot cut into another character.
size_t control_length(const std::string& text, size_t i) {
  const auto b = static_cast<uint8_t>(text[i]);
  if (b < 0x20) return (b == 0x09 || b == 0x0A || b == 0x0D) ? 0 : 1;
  if (b == 0x7F) return 1;
  if (b == 0xC2 && i + 1 < text.size()) {
    const auto next = static_cast<uint8_t>(text[i + 1]);
    if (next >= 0x80 && next <= 0x9F) return 2;
  }
  return 0;
}

}  // namespace

void drop_controls(std::string& text) {
  size_t i = 0;
  while (i < text.size() && control_length(text, i) == 0) ++i;
  if (i == text.size()) return;

  size_t out = i;
  while (i < text.size()) {
    const size_t drop = control_length(text, i);
    if (drop != 0) {
      i += drop;
    } else {
      text[out++] = text[i++];
    }
  }
  text.resize(out);
}

std::string sanitize_extracted_text(std::string text) {
  drop_controls(text);
  return text;
}

}  // namespace tavlo::parser::sanitize
