#include "morvel_shared/ai/error.h"

#include <fmt/format.h>

#include <string_view>

#include "morvel_shared/secrets.h"
#include "morvel_shared/utf8.h"

namespace morvel_shared::ai::error {
namespace {

// The start of the body as it may stand in one log line: cut at a character boundary after at
// most kShownBodyBytes bytes, line breaks and other control characters written as escapes, and
// the length of what was left out named.
std::string shown_body(std::string_view body) {
  std::string out;
  const size_t shown = secrets::shown_prefix(body, kShownBodyBytes);
  size_t i = 0;
  while (i < shown) {
    const utf8::Sequence seq = utf8::sequence_at(body, i);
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
  return out + secrets::cut_marker(body, shown);
}

}  // namespace

Error Error::masked(std::string_view key) && {
  std::visit(
      [&](auto& e) {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, Transport>) {
          e.failure = secrets::mask(e.failure, key);
        } else if constexpr (std::is_same_v<T, Status>) {
          e.body = secrets::mask(e.body, key);
        } else if constexpr (std::is_same_v<T, Schema>) {
          e.what = secrets::mask(e.what, key);
        } else if constexpr (std::is_same_v<T, Exhausted>) {
          e.last.failure = secrets::mask(e.last.failure, key);
        }
      },
      value_);
  return std::move(*this);
}

std::string Error::message() const {
  return std::visit(
      [](const auto& e) -> std::string {
        using T = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<T, Transport>) {
          return fmt::format("transport failure reaching the AI endpoint: {}",
                             secrets::mask(e.failure, {}));
        } else if constexpr (std::is_same_v<T, Status>) {
          // Masked before the cut, so that no start of a credential stands at its end.
          return fmt::format("AI endpoint responded with status {}: {}", e.status,
                             shown_body(secrets::mask(e.body, {})));
        } else if constexpr (std::is_same_v<T, Truncated>) {
          return "response was truncated (finish_reason=length) after all retries";
        } else if constexpr (std::is_same_v<T, Schema>) {
          return fmt::format("response did not match the expected schema: {}",
                             secrets::mask(e.what, {}));
        } else {
          return fmt::format("all {} attempt(s) failed; last error: {}", e.attempts,
                             Error::transport(e.last.failure).message());
        }
      },
      value_);
}

}  // namespace morvel_shared::ai::error
