// Standard Base64 (RFC 4648 alphabet with "+" and "/", "=" padding, no line breaks).
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace morvel_shared::base64 {

// The encoded text, built in one buffer of exactly its final length.
std::string encode(std::span<const uint8_t> bytes);

}  // namespace morvel_shared::base64
