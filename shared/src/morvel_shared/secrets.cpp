#include "morvel_shared/secrets.h"

#include <fmt/format.h>

#include <algorithm>
#include <functional>

#include "morvel_shared/utf8.h"

namespace morvel_shared::secrets {
namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// The characters of a bearer credential (the token68 form of HTTP authentication).
bool is_token_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~' || c == '+' || c == '/';
}

std::string mask_key(std::string_view text, std::string_view key) {
  if (key.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  // Boyer-Moore keeps every search linear, whatever the text repeats of the key's start.
  const std::boyer_moore_searcher searcher(key.begin(), key.end());
  auto from = text.begin();
  for (;;) {
    const auto found = std::search(from, text.end(), searcher);
    out.append(from, found);
    if (found == text.end()) return out;
    out += kMask;
    from = found + static_cast<std::ptrdiff_t>(key.size());
  }
}

std::string mask_bearer(std::string_view text) {
  constexpr std::string_view kScheme = "bearer";
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const bool scheme =
        text.size() - i > kScheme.size() &&
        std::equal(kScheme.begin(), kScheme.end(), text.begin() + static_cast<std::ptrdiff_t>(i),
                   [](char want, char c) { return lower(c) == want; });
    if (!scheme) {
      out += text[i++];
      continue;
    }
    size_t j = i + kScheme.size();
    while (j < text.size() && (text[j] == ' ' || text[j] == '\t')) ++j;
    size_t end = j;
    while (end < text.size() && is_token_char(text[end])) ++end;
    while (end < text.size() && text[end] == '=') ++end;
    if (j == i + kScheme.size() || end == j) {
      // No credential follows: the word stays, and the scan goes on after it.
      out.append(text.substr(i, kScheme.size()));
      i += kScheme.size();
      continue;
    }
    out.append(text.substr(i, j - i));
    out += kMask;
    i = end;
  }
  return out;
}

}  // namespace

std::string mask(std::string_view text, std::string_view key) {
  return mask_bearer(mask_key(text, key));
}

size_t shown_prefix(std::string_view text, size_t max_bytes) {
  size_t i = 0;
  while (i < text.size()) {
    const size_t next = i + utf8::sequence_at(text, i).length;
    if (next > max_bytes) break;
    i = next;
  }
  return i;
}

std::string cut_marker(std::string_view text, size_t shown) {
  if (shown >= text.size()) return {};
  return fmt::format("\xE2\x80\xA6 ({} more bytes)", text.size() - shown);
}

}  // namespace morvel_shared::secrets
