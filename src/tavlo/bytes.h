// The borrowed byte view that the readers take their input as.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace tavlo {

using Bytes = std::span<const uint8_t>;

// The bytes as characters, for the text helpers that take a string_view.
inline std::string_view as_chars(Bytes bytes) {
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

}  // namespace tavlo
