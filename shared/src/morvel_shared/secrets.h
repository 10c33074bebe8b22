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
// credential after every "Bearer" or "api-key" as well. A server may echo either encoded, so both
// are looked for in the raw text and as it reads at each of a few levels of JSON string escapes,
// percent-encoding and numeric character references deep, in any mix: "\/", "\u002D", "%2f",
// "&#x2F;", "+" for a space. An escape that overlaps a name ("%2Bearer") hides it only one level
// down. A credential follows its name (in any case) after spaces, tabs, colons, equals signs,
// quotes or backquotes, and runs up to white space, a quote or a delimiter; the separators before
// it and a quote after it are read at whichever level they are escaped ("%5C%22" is a quote two
// levels down, and so is "%5C%27"). A credential that is or ends with a name ends at a separator
// as well, and is followed by one more: in a chain of names, the last one's value is masked.
// Linear in the length of the text, whatever the key's length (n log n when memory is short).
std::string mask(std::string_view text, std::string_view key);

// How many bytes of the text a shown text keeps when it may keep at most `max_bytes`: the longest
// start that ends on a character boundary (a malformed sequence counts as one character).
size_t shown_prefix(std::string_view text, size_t max_bytes);

// The marker that follows a text cut after its first `shown` bytes, naming what was left out:
// "… (N more bytes)"; empty when nothing was.
std::string cut_marker(std::string_view text, size_t shown);

}  // namespace morvel_shared::secrets
