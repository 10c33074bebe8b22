#include "morvel_shared/ai/error.h"

#include <fmt/format.h>

#include <string_view>

#include "morvel_shared/utf8.h"

namespace morvel_shared::ai::error {
namespace {

// The start of the body as it may stand in one log line: cut at a character boundary after at
// most kShownBodyBytes bytes, line breaks and other control characters written as escapes, and
// the length of what was left out named.
std::string shown_body(std::string_view body) {
  std::string out;
  size_t i = 0;
  while (i < body.size()) {
    const utf8::Sequence seq = utf8::sequence_at(body, i);
    if (i + seq.length > kShownBodyBytes) break;
    const auto c = static_cast<unsigned char>(body[i]);
    if (!seq.valid) {
      out += "\xEF\xBF\xBD";
    } else if (c < 0x20 || c == 0x7F) {
      switch (c) {
        case '\n':
          out += "\\n";
          break;
        case '\r':
          out += "\\r";
          break;
        case '\t':
          out += "\\t";
          break;
        default:
          out += fmt::format("\\u{{{:x}}}", c);
      }
    } else if (seq.length == 2 && c == 0xC2 &&
               static_cast<unsigned char>(body[i + 1]) <= 0x9F) {  // C1 controls
      out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(body[i + 1]));
    } else {
      out.append(body.substr(i, seq.length));
    }
    i += seq.length;
  }
  if (i < body.size()) out += fmt::format("… ({} more bytes)", body.size() - i);
  return out;
}

}  // namespace

std::string Error::message() const {
  return std::visit(
      [](const auto& e) -> std::string {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, Transport>) {
          return fmt::format("transport failure reaching the AI endpoint: {}", e.failure);
        } else if constexpr (std::is_same_v<T, Status>) {
          return fmt::format("AI endpoint responded with status {}: {}", e.status,
                             shown_body(e.body));
        } else if constexpr (std::is_same_v<T, Truncated>) {
          return "response was truncated (finish_reason=length) after all retries";
        } else if constexpr (std::is_same_v<T, Schema>) {
          return fmt::format("response did not match the expected schema: {}", e.what);
        } else {
          return fmt::format("all {} attempt(s) failed; last error: {}", e.attempts,
                             Error::transport(e.last.failure).message());
        }
      },
      value_);
}

}  // namespace morvel_shared::ai::error
