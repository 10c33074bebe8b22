// Test helper for font programs: the Type 1 cipher run forwards.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tavlo::testing {

// Encrypts `plain` as the inverse of parser::type1::decrypt, with `lead` leading bytes.
std::vector<uint8_t> encrypt(std::span<const uint8_t> plain, uint16_t key, size_t lead);

}  // namespace tavlo::testing
