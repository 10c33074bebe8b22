// Keeping secrets out of the texts that are shown or logged: error messages quote what a server
// sent back, and a server may send back what it was sent (some gateways echo the request with
// its Authorization header).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace morvel_shared::secrets {

// What stands in a shown text where a secret was.
inline constexpr std::string_view kMask = "[redacted]";

// The text with every occurrence of `key` (unless it is empty) replaced by kMask, and then the
// credential after every "Bearer" (in any case, followed by spaces or tabs) as well. Linear in the
// length of the text.
std::string mask(std::string_view text, std::string_view key);

// How many bytes of the text a shown text keeps when it may keep at most `max_bytes`: the longest
// start that ends on a character boundary (a malformed sequence counts as one character).
size_t shown_prefix(std::string_view text, size_t max_bytes);

// The marker that follows a text cut after its first `shown` bytes, naming what was left out:
// "… (N more bytes)"; empty when nothing was.
std::string cut_marker(std::string_view text, size_t shown);

}  // namespace morvel_shared::secrets
