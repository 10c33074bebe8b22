/*
 * Turns plain text into Markdown, one run at a time. Escaping and styling are separate steps that
 * do not call each other, so styled text comes back with its special characters as they were. Both
 * work on UTF-8 bytes and return a new string.
 */
#include "tavlo/render/syntax.h"

#include "morvel_shared/markdown.h"

namespace tavlo::render::syntax {

// The cases are all ASCII, so no byte of a multi-byte UTF-8 character matches one. "a|b" comes out
// as "a\|b".
std::string escape_markdown(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '*':
      case '[':
      case '\\':
      case ']':
      case '_':
      case '`':
      case '|':
        out += '\\';
        break;
      default:
        break;
    }
    out += c;
  }
  return out;
}

std::string apply_text_style(std::string_view text, const model::TextStyle& style,
                             std::optional<char32_t> previous, std::optional<char32_t> next) {
  const bool html = style.underline || style.superscript || style.subscript;
  const bool delimited = style.bold || style.italic || style.strikethrough;
  if (!html && !delimited) return std::string(text);
  // HTML tags need no flanking; only pure delimiter styles look at their neighbours.
  if (!(delimited && !html)) {
    previous.reset();
    next.reset();
  }
  const auto span = morvel_shared::markdown::emphasis_span(text, previous, next);
  if (!span) return std::string(text);

  std::string inner(text.substr(span->start, span->end - span->start));
  auto wrap = [&inner](std::string_view open, std::string_view close) {
    inner = std::string(open) + inner + std::string(close);
  };
  // Each wrap goes around the one before, so this order fixes the nesting: bold, italic and
  // underlined "x" becomes <u>***x***</u>.
  if (style.strikethrough) wrap("~~", "~~");
  if (style.italic) wrap("*", "*");
  if (style.bold) wrap("**", "**");
  if (style.superscript) wrap("<sup>", "</sup>");
  if (style.subscript) wrap("<sub>", "</sub>");
  if (style.underline) wrap("<u>", "</u>");

  std::string out(text.substr(0, span->start));
  out += inner;
  out += text.substr(span->end);
  return out;
}

}  // namespace tavlo::render::syntax
